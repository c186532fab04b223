/*
 * Runs start-up work on a worker thread while the calling thread keeps pumping its own messages,
 * behind a modeless wait box that is created hidden and shown only once the work has taken
 * kStartupWaitShowAfterMs. WaitState is shared by the dialog procedure, which finds it through
 * DWLP_USER, and by the loop, which reads its cancelled flag.
 */
#include "winapp/StartupWait.h"

#include <atomic>
#include <string>
#include <thread>

#include "core/StringTable.h"
#include "winapp/Dialogs.h"

#include <windows.h>
#include <commctrl.h>

#include "winapp/Resources.h"

namespace winapp {

namespace {

struct WaitState {
  std::function<void()> cancel;
  bool cancelled = false;
};

// The Cancel button and closing the box both cancel; the first request disables the button and
// calls cancel, and later requests are only swallowed. Before WM_INITDIALOG, and after the pointer
// is cleared, state is null and messages get default handling.
INT_PTR CALLBACK WaitProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    return TRUE;
  }
  auto* state = reinterpret_cast<WaitState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  const bool cancelAsked = (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) || message == WM_CLOSE;
  if (!state || !cancelAsked) return FALSE;
  if (!state->cancelled) {
    state->cancelled = true;
    EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
    state->cancel();
  }
  return TRUE;
}

} // namespace

bool RunWithStartupWait(std::u16string_view status, const std::function<void()>& work,
                        const std::function<void()>& cancel, winui::UniqueWindow& shown) {
  WaitState state{cancel};
  const HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_STARTUP_WAIT), nullptr,
                                         &WaitProc, reinterpret_cast<LPARAM>(&state));
  if (dialog) {
    const std::u16string text(status);
    SetWindowTextW(dialog, ProgramName().c_str());
    SetDlgItemTextW(dialog, IDC_STARTUP_STATUS, reinterpret_cast<const wchar_t*>(text.c_str()));
    const std::u16string cancelName = core::LoadUiString(core::IDS_NAME_CANCEL);
    SetDlgItemTextW(dialog, IDCANCEL, reinterpret_cast<const wchar_t*>(cancelName.c_str()));
    SendDlgItemMessageW(dialog, IDC_STARTUP_BAR, PBM_SETMARQUEE, TRUE, 30);
  }
  std::atomic<bool> done{false};
  // The lambda captures work and done by reference, so the join below must come before either
  // leaves scope.
  std::thread worker([&] {
    work();
    done = true;
  });
  const DWORD started = GetTickCount();
  while (!done) {
    // The wait ends on new input or after 20 ms, so done is checked at least that often even when
    // no messages arrive.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (dialog && IsDialogMessageW(dialog, &message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // The unsigned tick difference stays correct when GetTickCount wraps around. A box that was
    // already cancelled is never shown.
    if (dialog && !state.cancelled && !IsWindowVisible(dialog) && GetTickCount() - started >= kStartupWaitShowAfterMs)
      ShowWindow(dialog, SW_SHOW);
  }
  worker.join();
  winui::UniqueWindow box(dialog);
  // A box that never showed, or was cancelled, is destroyed by box when the function returns.
  if (box && IsWindowVisible(dialog) && !state.cancelled) {
    // The box stays up, with nothing left to cancel, until the next window is in front.
    SetWindowLongPtrW(dialog, DWLP_USER, 0);
    EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
    shown = std::move(box);
  }
  // This is false after a cancel, even when the work ran to its end.
  return !state.cancelled;
}

} // namespace winapp
