// GaugeSession: the one record the whole program works on. Every screen reads and writes
// its fields directly; nothing else of the program keeps state between calls.
#pragma once

#include <cstdint>

#include "core/status_report.h"
#include "platform/hidsmbus.h"

enum GaugeMode : int32_t {
  ModeNormal = 0,
  ModeBootRom9000 = 1,
  ModeBootRom80xx = 2,
  ModeCalibration = 3,
};

constexpr int kTransferBufferSize = 99;
constexpr int kTargetAddressMax = 16;

struct GaugeSession {
  // Bridge and link settings.
  uint16_t vendorId = 0x10C4;
  uint16_t productId = 0xEA90;
  uint32_t deviceCount = 0;
  HID_SMBUS_DEVICE deviceHandle = nullptr;
  // Every library call clears it and then stores its own status in it: two steps that look
  // like one too many, kept at every call site as one pattern, so that while a call runs it
  // never holds an earlier call's status. Mode detection also leaves its probe words in it.
  HID_SMBUS_STATUS lastStatus = 0;
  uint32_t bitRate = 50000;
  uint8_t bridgeAddress = 0x02;
  HID_SMBUS_BOOL autoReadRespond = 0;
  uint16_t writeTimeout = 900;
  uint16_t readTimeout = 900;
  HID_SMBUS_BOOL sclLowTimeout = 0;
  uint16_t transferRetries = 10;
  int32_t forceReadResponse = 1;
  // The bridge's device version, learnt once at start-up; 0 when it could not be read.
  // Version 1 has no repeated start: a read's command reaches the gauge as a write of its own.
  uint8_t bridgeVersion = 0;

  // Transfer state.
  uint8_t gaugeAddress = 0x16;
  uint8_t readCommand[kTargetAddressMax] = {};
  uint8_t targetAddressSize = 0;
  int32_t readLength = 0;
  uint8_t readBuffer[kTransferBufferSize] = {};
  uint8_t writeLength = 2;
  uint8_t writeBuffer[kTransferBufferSize] = {};

  // Detection results.
  GaugeMode gaugeMode = ModeNormal;
  int32_t bootRomVersion = 0;
  int32_t wordValue = 0;
  uint32_t dataFlashSize = 0;
  int32_t programFlashReadable = 0;
  int32_t manufacturerMatch = 0;
  // 1 when the last detection pass could not read the gauge's probes: its mode is a guess.
  int32_t gaugeNotRead = 0;

  // Where failed library calls and transfers are reported (the menu's blocks by default),
  // the last failure reported and how many were.
  ErrorSink errorSink;
  BridgeError lastError;
  uint32_t errorCount = 0;

  // Console input state.
  int32_t inputFlushCounter = 0;
  int32_t lastKey = 0;
};

extern GaugeSession session;

// Gives every field its initial value again (tests only; the program never resets it).
void ResetGaugeSession();
