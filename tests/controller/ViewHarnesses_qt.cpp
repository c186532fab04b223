// On Linux the tables run against the Qt window too: the real skinned window, painted offscreen,
// read back through its controls (texts and bars as they show with the next frame).
#include <QApplication>

#include "controller/Services.h"
#include "controller/ViewHarness.h"
#include "platform/Utf.h"
#include "qtapp/MainWindow.h"
#include "skin/ProgressBarState.h"
#include "trust/ListTrust.h"

namespace testsupport {

namespace {

using namespace controller;
using namespace window;

// Serves as the window's own message box and folder browser, so each dialog the real window opens
// lands in the harness's scripted Answer and Browse instead of on screen.
class QtWindowView : public ViewHarness, qtapp::IMessageBox, qtapp::IFolderBrowser {
 public:
  // The window takes this object twice, once as its message box and once as its folder browser,
  // and default services built from the list URL and publisher host fixed at build time, with the
  // built-in trust policy.
  QtWindowView()
      : m_window(*this, *this,
                 DefaultServices({platform::WidenUtf8(VALDRIS_FILELIST_URL), platform::WidenUtf8(VALDRIS_PUBLISHER_HOST),
                                  trust::BuiltInTrustPolicy()})) {
    // Ending is caught from the window's ended signal; the connection lasts as long as the window,
    // which this object owns.
    QObject::connect(&m_window, &qtapp::CMainWindow::ended, [this] { m_bEnded = true; });
  }
  IMainView& View() override { return m_window; }
  std::u16string TextOf(int id) override { return m_window.Text(id); }
  ColourRef ColourOf(int id) override { return m_window.Label(id)->TextColor(); }
  bool IsEnabled(int id) override { return m_window.Control(id)->isEnabled(); }
  int BarOf(int id) override { return m_window.BarPosition(id); }
  bool TimerRunning() override { return m_window.IsTimerRunning(); }
  // Counts as prepared once the window shows kWindowTitle as its title.
  bool Prepared() override { return m_window.windowTitle().toStdU16String() == kWindowTitle; }
  bool Ended() override { return m_bEnded; }

  bool Show(QWidget*, const std::u16string& text, BoxKind kind) override { return Answer(text, kind); }
  bool Browse(QWidget*, const std::u16string& initial, const std::u16string&, std::u16string& chosen) override {
    return ViewHarness::Browse(initial, chosen);
  }

 private:
  // Declared ahead of m_window, so it is built before the window and outlives it, and a late ended
  // signal still writes a live field.
  bool m_bEnded = false;
  qtapp::CMainWindow m_window;
};

} // namespace

// The tables run once per kind listed here.
std::vector<std::string> ViewKinds() { return {"recording", "qt"}; }

std::unique_ptr<ViewHarness> MakeView(const std::string& kind) {
  // Any kind other than "qt" gets the recording view.
  if (kind == "qt") return std::make_unique<QtWindowView>();
  return MakeRecordingView();
}

} // namespace testsupport
