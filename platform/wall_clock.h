// The calendar time, for the time stamps of logs. Intervals are measured on the program's clock
// (clock.h); this one only says when a run started.
#pragma once

#include <cstdint>
#include <string>

namespace wall {

// Milliseconds since 1970-01-01 00:00 UTC.
int64_t NowMs();

// ISO 8601 in local time with its offset and milliseconds: "2026-12-13T06:05:00.250+01:00".
std::string Iso8601(int64_t unixMs);

}  // namespace wall
