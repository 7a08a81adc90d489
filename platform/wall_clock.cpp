/*
 * Reads the calendar clock and turns a millisecond time stamp into local ISO 8601 text with
 * milliseconds and the UTC offset.
 */
#include "platform/wall_clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace wall {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string Iso8601(int64_t unixMs) {
  int64_t seconds = unixMs / 1000;
  int millis = static_cast<int>(unixMs % 1000);
  // C++ division truncates toward zero, so a time before 1970 is borrowed from the seconds: -250
  // ms gives seconds -1 and millis 750.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  const time_t when = static_cast<time_t>(seconds);
  struct tm local = {};
  struct tm utc = {};
#ifdef _WIN32
  localtime_s(&local, &when);
  gmtime_s(&utc, &when);
#else
  localtime_r(&when, &local);
  gmtime_r(&when, &utc);
#endif
  // The offset is the local calendar time minus UTC, both read as if they were UTC.
  utc.tm_isdst = 0;
  struct tm localAsUtc = local;
  localAsUtc.tm_isdst = 0;
  // mktime reads both as local time, so their difference is local minus UTC; local 07:05 against
  // UTC 06:05 gives 3600 s, written "+01:00".
  const long offset = static_cast<long>(std::difftime(std::mktime(&localAsUtc), std::mktime(&utc)));
  // Only the size in minutes is kept here, wrapped below one day; the sign is printed apart from
  // it.
  const int offsetMinutes = static_cast<int>((offset < 0 ? -offset : offset) / 60 % (24 * 60));
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, millis, offset < 0 ? '-' : '+', offsetMinutes / 60,
                offsetMinutes % 60);
  return text;
}

}  // namespace wall
