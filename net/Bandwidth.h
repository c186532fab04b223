#pragma once
// The bytes a run's connections receive, counted in one place and, when the player caps the run's
// speed, paced there: every connection's reader takes its bytes from one budget, so the cap holds
// for the whole run whatever the number of connections, servers or segments.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "net/Wininet.h"

namespace net {

class CBandwidth {
 public:
  // bytesPerSecond 0: counted, never paced. The tick measures the pace (injected by tests).
  explicit CBandwidth(std::uint64_t bytesPerSecond = 0, Tick tick = nullptr);

  // Counts bytes that have arrived and returns how long (milliseconds) their reader waits before it
  // reads on, so that the run keeps to its cap. Any thread.
  std::uint32_t Arrived(std::uint64_t bytes);
  // Counts bytes and waits out their pace, in short steps that watch the stop flag (may be null).
  void Take(std::uint64_t bytes, const std::atomic<bool>* running);
  // Bytes received by every connection so far.
  std::uint64_t Total() const { return m_nTotal.load(); }
  std::uint64_t Cap() const { return m_nBytesPerSecond.load(); }
  // A new cap from now on (0: none), any thread: the pace starts afresh, owing nothing.
  void SetCap(std::uint64_t bytesPerSecond);

  // The budget a pause may save up: after a pause the readers catch up this much at full speed, so
  // short waits elsewhere (a checksum, the next request) do not lower the average.
  static constexpr double kBurstMs = 50;
  // A debt shorter than this is not waited for yet: the next pieces add to it. Well under the burst,
  // so a sleep that lasts longer than asked is made up by the pieces after it.
  static constexpr double kLeastWaitMs = 10;

 private:
  std::atomic<std::uint64_t> m_nBytesPerSecond;
  const Tick m_tick;
  std::atomic<std::uint64_t> m_nTotal{0};
  std::mutex m_lock;
  bool m_bStarted = false;
  std::uint32_t m_dwLastTick = 0;
  // Milliseconds since the first bytes, and when the bytes taken so far are due at the cap's pace.
  double m_dElapsedMs = 0;
  double m_dDueMs = 0;
};

}  // namespace net
