// The one reporter every failed library call and bus transfer goes through. It keeps the
// failure in GaugeSession (lastError) and hands it to the session's sink: the menu's sink
// prints the red blocks where they happen; another front end may turn them into messages of
// its own.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/hidsmbus.h"

// What the failing call was doing on the bus.
enum class Transfer : uint8_t {
  None,   // not a gauge transfer: start-up or link configuration
  Read,   // a read of command `command` from the gauge
  Write,  // a write whose first byte is `command`
};

// One failure, as the reporter hands it on.
struct BridgeError {
  // The menu's header line: a printf format with one "%02X"-style directive for the status.
  const char* header = "";
  // The library call that failed, by its name; "" for a transfer the bridge reported as
  // failed on the bus.
  const char* call = "";
  HID_SMBUS_STATUS status = HID_SMBUS_SUCCESS;  // the call's status; 0 for a bus error
  bool showName = false;  // the menu prints the status's name line under the header
  bool leaveRed = false;  // the menu leaves colour 12 set after the block
  // The bridge reported the transfer as failed on the bus (status byte S0 = 3), and, when it
  // said why, its detailed status S1 (HID_SMBUS_S1_ERROR_*); -1 when it did not.
  bool busError = false;
  int detail = -1;
  Transfer transfer = Transfer::None;
  uint8_t gaugeAddress = 0;
  uint8_t command = 0;
};

// Where the reports go. report == nullptr prints the menu's blocks (PrintBridgeError).
struct ErrorSink {
  void (*report)(const BridgeError& error, void* context) = nullptr;
  void* context = nullptr;
};

// Keeps error in session.lastError and hands it to session.errorSink.
void ReportBridgeError(const BridgeError& error);

// The menu's sink: colour 12, the header with the status (for a bus error the block of
// dashes around " [0x03] HID_SMBUS_S0_ERROR"), the name line when showName, then colour 15
// unless leaveRed.
void PrintBridgeError(const BridgeError& error, void* context = nullptr);

// A failed library call outside a gauge transfer: the name line is shown when status is
// among named and has one.
void ReportLibraryError(const char* header, HID_SMBUS_STATUS status,
                        std::initializer_list<HID_SMBUS_STATUS> named, bool leaveRed = false);

// " HID_SMBUS_...\n" for the statuses that have a name line in the menu, nullptr for others.
const char* StatusNameLine(HID_SMBUS_STATUS status);

// "HID_SMBUS_READ_TIMED_OUT" and the like for every status the interface defines; nullptr
// for others.
const char* StatusName(HID_SMBUS_STATUS status);

// The bridge's detailed reason for a failed transfer in words ("address not acknowledged",
// "bus timeout", "arbitration lost", ...); nullptr for a value it does not define.
const char* BusErrorReason(int detail);

// One line, no line break, saying what failed for a front end other than the menu: the
// transfer, the call and its status by name, or the bus error and its reason. For example
// "read of command 0x0D: HidSmbus_GetReadResponse failed with 0x12 (HID_SMBUS_READ_TIMED_OUT)"
// or "write of command 0x0F: bus error, address not acknowledged".
std::string DescribeBridgeError(const BridgeError& error);
