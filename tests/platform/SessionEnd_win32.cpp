// A log-off or a shutdown as Windows tells a terminal program that has windows: by messages to its
// hidden window, which let the session end only once the program has stopped in order.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Console.h"

#include <windows.h>

namespace {

using platform::CStopRequests;

TEST(SessionEnd, TheHiddenWindowStopsTheRunAndHoldsTheEndUntilItStopped) {
  std::atomic<bool> running{true};
  std::optional<CStopRequests> requests(std::in_place, &running);
  const HWND window = FindWindowW(CStopRequests::kSessionWindowClass, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE) << "the session may end";
  EXPECT_TRUE(running.load()) << "asking is no stop";

  std::mutex mutex;
  std::vector<std::string> order;
  const auto note = [&](const char* what) {
    const std::lock_guard<std::mutex> lock(mutex);
    order.emplace_back(what);
  };
  std::thread system([&] {
    SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    note("the session ends");
  });
  while (running.load()) std::this_thread::yield();
  note("stopped in order");
  requests.reset();
  system.join();
  EXPECT_EQ(order, (std::vector<std::string>{"stopped in order", "the session ends"}));
  EXPECT_EQ(FindWindowW(CStopRequests::kSessionWindowClass, nullptr), nullptr) << "the window ends with the program";
}

} // namespace
