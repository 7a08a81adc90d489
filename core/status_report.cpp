/*
 * Maps bridge statuses to names and menu name lines, prints the menu's red blocks, and routes each
 * reported failure through the session. ReportLibraryError builds a BridgeError for
 * ReportBridgeError, which stores and counts it, then hands it to the session's sink or, with none
 * set, to PrintBridgeError. DescribeBridgeError turns the same record into one line of text.
 */
#include "core/status_report.h"

#include <cstdio>

#include "core/screen.h"
#include "core/session.h"

namespace {

// Every status the interface defines by name; line is the menu's name line for the statuses
// its blocks name (others print no second line).
struct NamedStatus {
  HID_SMBUS_STATUS status;
  const char* name;
  const char* line;
};

// Searched in order. A status not listed gives nullptr from both lookups, and a nullptr line means
// the menu prints no name line for that status.
constexpr NamedStatus kStatusNames[] = {
    {HID_SMBUS_SUCCESS, "HID_SMBUS_SUCCESS", nullptr},
    {HID_SMBUS_DEVICE_NOT_FOUND, "HID_SMBUS_DEVICE_NOT_FOUND", " HID_SMBUS_DEVICE_NOT_FOUND\n"},
    {HID_SMBUS_INVALID_HANDLE, "HID_SMBUS_INVALID_HANDLE", nullptr},
    {HID_SMBUS_INVALID_DEVICE_OBJECT, "HID_SMBUS_INVALID_DEVICE_OBJECT",
     " HID_SMBUS_INVALID_DEVICE_OBJECT\n"},
    {HID_SMBUS_INVALID_PARAMETER, "HID_SMBUS_INVALID_PARAMETER", " HID_SMBUS_INVALID_PARAMETER\n"},
    {HID_SMBUS_INVALID_REQUEST_LENGTH, "HID_SMBUS_INVALID_REQUEST_LENGTH",
     " HID_SMBUS_INVALID_REQUEST_LENGTH\n"},
    {HID_SMBUS_READ_ERROR, "HID_SMBUS_READ_ERROR", " HID_SMBUS_READ_ERROR\n"},
    {HID_SMBUS_WRITE_ERROR, "HID_SMBUS_WRITE_ERROR", nullptr},
    {HID_SMBUS_READ_TIMED_OUT, "HID_SMBUS_READ_TIMED_OUT", " HID_SMBUS_READ_TIMED_OUT\n"},
    {HID_SMBUS_WRITE_TIMED_OUT, "HID_SMBUS_WRITE_TIMED_OUT", nullptr},
    {HID_SMBUS_DEVICE_IO_FAILED, "HID_SMBUS_DEVICE_IO_FAILED", " HID_SMBUS_DEVICE_IO_FAILED\n"},
    {HID_SMBUS_DEVICE_ACCESS_ERROR, "HID_SMBUS_DEVICE_ACCESS_ERROR",
     " HID_SMBUS_DEVICE_ACCESS_ERROR\n"},
    {HID_SMBUS_DEVICE_NOT_SUPPORTED, "HID_SMBUS_DEVICE_NOT_SUPPORTED",
     " HID_SMBUS_DEVICE_NOT_SUPPORTED\n"},
    {HID_SMBUS_UNKNOWN_ERROR, "HID_SMBUS_UNKNOWN_ERROR", nullptr},
};

const NamedStatus* FindStatus(HID_SMBUS_STATUS status) {
  for (const NamedStatus& entry : kStatusNames)
    if (entry.status == status) return &entry;
  return nullptr;
}

}  // namespace

const char* StatusNameLine(HID_SMBUS_STATUS status) {
  const NamedStatus* entry = FindStatus(status);
  return entry == nullptr ? nullptr : entry->line;
}

const char* StatusName(HID_SMBUS_STATUS status) {
  const NamedStatus* entry = FindStatus(status);
  return entry == nullptr ? nullptr : entry->name;
}

// Only these S1 codes have words, so detail -1 and any undefined value give nullptr and no reason
// is added.
const char* BusErrorReason(int detail) {
  switch (detail) {
    case HID_SMBUS_S1_ERROR_TIMEOUT_NACK:
      return "address not acknowledged";
    case HID_SMBUS_S1_ERROR_TIMEOUT_BUS_NOT_FREE:
      return "bus timeout";
    case HID_SMBUS_S1_ERROR_ARB_LOST:
      return "arbitration lost";
    case HID_SMBUS_S1_ERROR_READ_INCOMPLETE:
      return "read incomplete";
    case HID_SMBUS_S1_ERROR_WRITE_INCOMPLETE:
      return "write incomplete";
    case HID_SMBUS_S1_ERROR_SUCCESS_AFTER_RETRY:
      return "succeeded after retries";
    default:
      return nullptr;
  }
}

void PrintBridgeError(const BridgeError& error, void*) {
  SetColour(kRed);
  if (error.busError) {
    // The menu's block names the status byte alone, whatever the bridge said of the reason.
    Print("%s\n", Dashes(37));
    Print(" [0x03] HID_SMBUS_S0_ERROR\n");
    Print("%s\n", Dashes(37));
  } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The status goes in as unsigned for the header's one %02X-style directive; status 0x12 prints
    // as 12.
    Print(error.header, static_cast<unsigned>(error.status));
#pragma GCC diagnostic pop
    // The name line needs both the caller's request and an entry in the table.
    if (error.showName && StatusNameLine(error.status) != nullptr) {
      Print("%s", StatusNameLine(error.status));
    }
  }
  // Without leaveRed the colour goes back to plain, so the output that follows is not red.
  if (!error.leaveRed) SetColour(kPlain);
}

void ReportBridgeError(const BridgeError& error) {
  // Stored and counted before the sink runs, so a sink already sees the updated lastError and
  // errorCount.
  session.lastError = error;
  ++session.errorCount;
  if (session.errorSink.report != nullptr) {
    session.errorSink.report(error, session.errorSink.context);
  } else {
    PrintBridgeError(error);
  }
}

void ReportLibraryError(const char* header, HID_SMBUS_STATUS status,
                        std::initializer_list<HID_SMBUS_STATUS> named, bool leaveRed) {
  BridgeError error;
  error.header = header;
  error.status = status;
  error.leaveRed = leaveRed;
  // showName is set when status matches any listed entry; an empty list never shows the name line.
  for (HID_SMBUS_STATUS s : named) {
    if (s == status) error.showName = true;
  }
  ReportBridgeError(error);
}

std::string DescribeBridgeError(const BridgeError& error) {
  char text[160];
  std::string line;
  // Transfer::None adds no prefix, so start-up and link failures begin with the call or header
  // text.
  if (error.transfer != Transfer::None) {
    std::snprintf(text, sizeof text,
                  "%s of command 0x%02X: ", error.transfer == Transfer::Read ? "read" : "write",
                  static_cast<unsigned>(error.command));
    line += text;
  }
  // A bus error has no library status, so the line ends at "bus error" or its reason.
  if (error.busError) {
    const char* reason = BusErrorReason(error.detail);
    line += "bus error";
    if (reason != nullptr) line += std::string(", ") + reason;
    return line;
  }
  const char* name = StatusName(error.status);
  if (error.call[0] != '\0') {
    std::snprintf(text, sizeof text, "%s failed with 0x%02X", error.call,
                  static_cast<unsigned>(error.status));
  } else {
    // Calls reported by their menu header alone: the header's words, trimmed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, error.header, static_cast<unsigned>(error.status));
#pragma GCC diagnostic pop
  }
  std::string what = text;
  // Strips leading and trailing spaces and newlines: for " [0x12] X\n" first is 1 and last is 8,
  // keeping "[0x12] X". Text made only of those characters becomes empty.
  size_t first = what.find_first_not_of(" \n");
  size_t last = what.find_last_not_of(" \n");
  what = first == std::string::npos ? std::string() : what.substr(first, last - first + 1);
  line += what;
  if (name != nullptr) line += std::string(" (") + name + ")";
  return line;
}
