#include "core/status_report.h"

#include "core/screen.h"

const char* StatusNameLine(HID_SMBUS_STATUS status) {
  switch (status) {
    case HID_SMBUS_DEVICE_NOT_FOUND:
      return " HID_SMBUS_DEVICE_NOT_FOUND\n";
    case HID_SMBUS_INVALID_DEVICE_OBJECT:
      return " HID_SMBUS_INVALID_DEVICE_OBJECT\n";
    case HID_SMBUS_INVALID_PARAMETER:
      return " HID_SMBUS_INVALID_PARAMETER\n";
    case HID_SMBUS_INVALID_REQUEST_LENGTH:
      return " HID_SMBUS_INVALID_REQUEST_LENGTH\n";
    case HID_SMBUS_READ_ERROR:
      return " HID_SMBUS_READ_ERROR\n";
    case HID_SMBUS_READ_TIMED_OUT:
      return " HID_SMBUS_READ_TIMED_OUT\n";
    case HID_SMBUS_DEVICE_IO_FAILED:
      return " HID_SMBUS_DEVICE_IO_FAILED\n";
    case HID_SMBUS_DEVICE_ACCESS_ERROR:
      return " HID_SMBUS_DEVICE_ACCESS_ERROR\n";
    case HID_SMBUS_DEVICE_NOT_SUPPORTED:
      return " HID_SMBUS_DEVICE_NOT_SUPPORTED\n";
    default:
      return nullptr;
  }
}

void ReportLibraryError(const char* header, HID_SMBUS_STATUS status,
                        std::initializer_list<HID_SMBUS_STATUS> named, bool leaveRed) {
  SetColour(12);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  Print(header, static_cast<unsigned>(status));
#pragma GCC diagnostic pop
  for (HID_SMBUS_STATUS s : named) {
    if (s == status && StatusNameLine(status) != nullptr) {
      Print("%s", StatusNameLine(status));
      break;
    }
  }
  if (!leaveRed) SetColour(15);
}
