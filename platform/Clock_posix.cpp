/*
 * Reads the system clocks for the portable clock calls: the tick is CLOCK_MONOTONIC in
 * milliseconds, and the local time is CLOCK_REALTIME split by localtime_r into calendar fields,
 * plus the second's milliseconds.
 */
#include "platform/Clock.h"

#include <ctime>

namespace platform {

std::uint32_t TickCount32() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  // Keeps the low 32 bits, so the tick wraps after 2^32 ms, about 49.7 days.
  return static_cast<std::uint32_t>(ms);
}

LocalTime GetLocalTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  const time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &parts);
  LocalTime t;
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon + 1;
  t.day = parts.tm_mday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  t.second = parts.tm_sec;
  t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return t;
}

// The system's clocks are fine already.
CFineTimer::CFineTimer() = default;
CFineTimer::~CFineTimer() = default;

} // namespace platform
