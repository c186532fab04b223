#include "platform/Clock.h"

#include <windows.h>
#include <mmsystem.h>

namespace platform {

CFineTimer::CFineTimer() { timeBeginPeriod(1); }
CFineTimer::~CFineTimer() { timeEndPeriod(1); }

std::uint32_t TickCount32() {
  // Time asleep does not count (the interrupt time without the suspensions): after a laptop wakes,
  // a transfer is not found silent for the hours it slept, and speeds are of time awake.
  ULONGLONG awake = 0;
  QueryUnbiasedInterruptTime(&awake);
  return static_cast<std::uint32_t>(awake / 10000);
}

LocalTime GetLocalTimeNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  LocalTime t;
  t.year = now.wYear;
  t.month = now.wMonth;
  t.day = now.wDay;
  t.hour = now.wHour;
  t.minute = now.wMinute;
  t.second = now.wSecond;
  t.millisecond = now.wMilliseconds;
  return t;
}

} // namespace platform
