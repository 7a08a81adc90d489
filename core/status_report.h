// The red block every failed library call prints: a header naming the call with the status,
// the status name on a second line where the call site knows it, then back to white.
#pragma once

#include <initializer_list>

#include "platform/hidsmbus.h"

// " HID_SMBUS_...\n" for the statuses that have a name line, nullptr for others.
const char* StatusNameLine(HID_SMBUS_STATUS status);

// Colour 12, header (a printf format with one "%02X"-style directive for the status), the
// name line when status is among named, then colour 15 unless leaveRed.
void ReportLibraryError(const char* header, HID_SMBUS_STATUS status,
                        std::initializer_list<HID_SMBUS_STATUS> named, bool leaveRed = false);
