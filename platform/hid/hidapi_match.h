// The devices of a hidapi enumeration that answer to a VID/PID exactly (hid_enumerate treats a 0
// as "any", so its list is always filtered).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct hid_device_info;

// Paths of the listed devices whose VID and PID are exactly these, in the list's order.
std::vector<std::string> MatchingHidapiPaths(const hid_device_info* list, uint16_t vid,
                                             uint16_t pid);
