// Which attached device answers to the VID/PID the user entered. Every transport asks this one
// question, so a 0 means the same everywhere: the value 0, never "any device" (hidapi's own
// enumeration takes 0 as a wildcard and would hand a keyboard our feature reports).
#pragma once

#include <cstdint>

constexpr bool HidDeviceMatches(uint16_t vid, uint16_t pid, uint16_t deviceVid,
                                uint16_t devicePid) {
  return deviceVid == vid && devicePid == pid;
}
