#pragma once
// A small window that says what the start-up is doing while its work runs on a thread, with a
// Cancel button. It shows only when the work takes longer than a moment, so a quick start-up
// shows nothing before the main window.
#include <cstdint>
#include <functional>
#include <string_view>

#include "winui/GdiHandles.h"

namespace winapp {

constexpr std::uint32_t kStartupWaitShowAfterMs = 300;

// Runs `work` on a thread while the thread's messages go on; Cancel (or closing the window) calls
// `cancel` once and waits for the work to end. False when the player cancelled. The box, when it
// showed, goes to `shown` rather than away: destroyed now, it would hand the foreground to another
// program's window, and the next of ours (a question, the main window) would open behind it. The
// caller destroys it once that next window is in front.
bool RunWithStartupWait(std::u16string_view status, const std::function<void()>& work,
                        const std::function<void()>& cancel, winui::UniqueWindow& shown);

} // namespace winapp
