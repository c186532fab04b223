#include "net/Bandwidth.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/Clock.h"

namespace net {

CBandwidth::CBandwidth(std::uint64_t bytesPerSecond, Tick tick)
    : m_nBytesPerSecond(bytesPerSecond), m_tick(tick ? std::move(tick) : Tick(&platform::TickCount32)) {}

void CBandwidth::SetCap(std::uint64_t bytesPerSecond) {
  const std::lock_guard<std::mutex> hold(m_lock);
  m_nBytesPerSecond = bytesPerSecond;
  m_dDueMs = m_dElapsedMs;
}

std::uint32_t CBandwidth::Arrived(std::uint64_t bytes) {
  m_nTotal += bytes;
  if (m_nBytesPerSecond.load() == 0 || bytes == 0) return 0;
  const std::lock_guard<std::mutex> hold(m_lock);
  const std::uint64_t cap = m_nBytesPerSecond.load();
  if (cap == 0) return 0;
  const std::uint32_t now = m_tick();
  if (!m_bStarted) {
    m_bStarted = true;
    m_dwLastTick = now;
  }
  // The tick wraps: only its steps are added up.
  m_dElapsedMs += static_cast<std::uint32_t>(now - m_dwLastTick);
  m_dwLastTick = now;
  // Time not used since the last bytes is saved up to the burst, no more.
  m_dDueMs = std::max(m_dDueMs, m_dElapsedMs - kBurstMs) +
             static_cast<double>(bytes) * 1000.0 / static_cast<double>(cap);
  // Short debts are let run up to kLeastWaitMs: a reader that slept after every piece would be held to
  // a piece per tick of the system's sleep (coarse on some systems), far below the cap.
  const double wait = m_dDueMs - m_dElapsedMs;
  return wait >= kLeastWaitMs ? static_cast<std::uint32_t>(std::lround(wait)) : 0;
}

void CBandwidth::Take(std::uint64_t bytes, const std::atomic<bool>* running) {
  constexpr std::uint32_t kStepMs = 50;
  std::uint32_t wait = Arrived(bytes);
  while (wait > 0 && (running == nullptr || running->load())) {
    const std::uint32_t step = std::min(wait, kStepMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(step));
    wait -= step;
  }
}

}  // namespace net
