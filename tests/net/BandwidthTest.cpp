#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "net/Bandwidth.h"

namespace {

// A clock the test moves by hand.
struct ManualClock {
  std::uint32_t now = 0;
  net::Tick Tick() {
    return [this] { return now; };
  }
};

TEST(Bandwidth, WaitsKeepToTheCap) {
  const struct {
    const char* name;
    std::uint32_t start;
    // Each step: the clock moves on by this much, then these bytes arrive; the wait expected.
    std::vector<std::uint32_t> advance;
    std::vector<std::uint64_t> bytes;
    std::vector<std::uint32_t> waits;
  } rows[] = {
      {"bytes at the cap's pace wait their due time", 0, {0, 100, 100}, {100, 100, 100}, {100, 100, 100}},
      {"bytes read at once queue up", 0, {0, 0, 0}, {500, 500, 250}, {500, 1000, 1250}},
      {"a pause saves up no more than the burst", 0, {0, 1000}, {100, 100}, {100, 50}},
      {"a reader late by less than the burst owes the rest", 0, {0, 130}, {100, 100}, {100, 70}},
      {"a wrapping tick", 0xFFFFFFC0u, {0, 100, 100}, {100, 100, 100}, {100, 100, 100}},
      {"a debt under the least wait runs up first", 0, {0, 0, 0}, {5, 4, 2}, {0, 0, 11}},
  };
  for (const auto& row : rows) {
    ManualClock clock{row.start};
    net::CBandwidth bandwidth(1000, clock.Tick());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < row.bytes.size(); ++i) {
      clock.now += row.advance[i];
      EXPECT_EQ(bandwidth.Arrived(row.bytes[i]), row.waits[i]) << row.name << ", step " << i;
      total += row.bytes[i];
    }
    EXPECT_EQ(bandwidth.Total(), total) << row.name;
  }
}

// Readers that wait what they are told, and longer, as sleeping threads do (a millisecond more, or
// whole ticks of 16 ms on a system whose sleep is coarse), get the cap within a percent over a few
// seconds: the debt is kept in fractions of a millisecond, and what a long sleep lost is made up.
TEST(Bandwidth, TheRateHoldsWhateverTheReadsAndTheOversleeping) {
  const auto fine = [](std::uint32_t wait, std::uint32_t step) { return wait + step % 2; };
  const auto coarse = [](std::uint32_t wait, std::uint32_t) { return (wait + 15) / 16 * 16; };
  for (const auto& sleep : {std::function<std::uint32_t(std::uint32_t, std::uint32_t)>(fine),
                            std::function<std::uint32_t(std::uint32_t, std::uint32_t)>(coarse)}) {
    for (const std::uint64_t cap : {std::uint64_t{20} << 20, std::uint64_t{500} << 10, std::uint64_t{1} << 30}) {
      ManualClock clock;
      net::CBandwidth bandwidth(cap, clock.Tick());
      std::uint64_t received = 0;
      std::uint32_t step = 0;
      while (clock.now < 5000) {
        const std::uint64_t piece = step++ % 3 == 0 ? 8192 : 1460;  // reads of what the socket had
        received += piece;
        const std::uint32_t wait = bandwidth.Arrived(piece);
        if (wait > 0) clock.now += sleep(wait, step);
      }
      const double rate = static_cast<double>(received) * 1000.0 / clock.now;
      EXPECT_NEAR(rate / static_cast<double>(cap), 1.0, 0.01) << cap;
    }
  }
}

TEST(Bandwidth, WithoutACapItCountsOnlyAndAStopEndsAWait) {
  net::CBandwidth counter;
  EXPECT_EQ(counter.Arrived(1 << 30), 0u);
  EXPECT_EQ(counter.Total(), 1u << 30);

  // A wait of about a day ends as soon as the flag is cleared.
  net::CBandwidth slow(1);
  std::atomic<bool> running{true};
  std::thread stopper([&running] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    running = false;
  });
  slow.Take(100000, &running);
  stopper.join();
  EXPECT_EQ(slow.Total(), 100000u);
}

}  // namespace
