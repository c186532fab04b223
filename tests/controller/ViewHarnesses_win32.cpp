// On Windows the tables run against the native window too: the real dialog with its skinned
// controls, read back through the controls themselves.
#include "controller/ViewHarness.h"

#include <vector>

#include "controller/Services.h"
#include "platform/Utf.h"
#include "trust/ListTrust.h"
#include "winapp/MainWindow.h"
#include "winui/WindowText.h"

#include <windows.h>
#include <commctrl.h>

namespace testsupport {

namespace {

using namespace controller;
using namespace window;

// The common controls, as the program's start prepares them, before any window is made.
const bool kCommonControls = [] {
  // The first field is the structure's size; ICC_WIN95_CLASSES registers the progress bar among
  // other classes. Being a namespace-scope initializer, it runs before any test makes a window.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  return InitCommonControlsEx(&controls) != FALSE;
}();

class Win32WindowView : public ViewHarness {
 public:
  // The dialog callbacks ignore the owner window and the title and pass the rest to the harness's
  // scripted Answer and Browse.
  Win32WindowView()
      : m_window(winapp::WinDialogs{[this](HWND, std::u16string_view text, BoxKind kind) { return Answer(text, kind); },
                                    [this](HWND, std::u16string_view initial, std::u16string_view,
                                           std::u16string& chosen) { return Browse(initial, chosen); }},
                 DefaultServices({platform::WidenUtf8(VALDRIS_FILELIST_URL), platform::WidenUtf8(VALDRIS_PUBLISHER_HOST),
                                  trust::BuiltInTrustPolicy()})) {
    // Creates the dialog so that its controls exist and GetDlgItem can find them by id.
    m_window.CreateView();
  }
  IMainView& View() override { return m_window; }
  // Reads back what the control shows, not what the controller last asked for.
  std::u16string TextOf(int id) override { return winui::WindowText(GetDlgItem(m_window.Hwnd(), id)); }
  window::ColourRef ColourOf(int id) override {
    const winui::CTransparentStatic* label = m_window.Label(id);
    // An id with no skinned label reads as colour 0.
    return label ? label->TextColor() : 0;
  }
  bool IsEnabled(int id) override { return IsWindowEnabled(GetDlgItem(m_window.Hwnd(), id)) != FALSE; }
  // PBM_GETPOS answers with the bar's current position in the result value, narrowed to int.
  int BarOf(int id) override { return static_cast<int>(SendDlgItemMessageW(m_window.Hwnd(), id, PBM_GETPOS, 0, 0)); }
  // Only the elapsed time's timer is reported, as in the recording view.
  bool TimerRunning() override { return m_window.IsTimerRunning(TIMER_ELAPSED); }
  bool Prepared() override { return winui::WindowText(m_window.Hwnd()) == kWindowTitle; }
  bool Ended() override { return m_window.IsEnded(); }

 private:
  winapp::CMainWindow m_window;
};

} // namespace

// The tables run once per kind listed here.
std::vector<std::string> ViewKinds() { return {"recording", "win32"}; }

std::unique_ptr<ViewHarness> MakeView(const std::string& kind) {
  // Any kind other than "win32" gets the recording view.
  if (kind == "win32") return std::make_unique<Win32WindowView>();
  return MakeRecordingView();
}

} // namespace testsupport
