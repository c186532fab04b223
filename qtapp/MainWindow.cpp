/*
 * Implements the Qt window as the controller's view. Label texts and bar positions the controller
 * sets wait in pending maps and reach the controls together in frames, at most one per kFrameMs.
 * Text and BarPosition read through those pending values, and a state change or a message box
 * first flushes whatever is waiting. Worker records arrive on the worker's thread through OnPost,
 * queue in a mutex-guarded inbox and reach the controller on the window's thread when the posted
 * inbox event is handled. Button clicks, label clicks and timers with ids are forwarded to the
 * controller's handlers.
 */
#include "qtapp/MainWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include "qtapp/AboutDlg.h"
#include "qtapp/StartupWait.h"

namespace qtapp {

using namespace controller;
using namespace window;

namespace {

// Tells the window's thread that records wait in its inbox.
class CInboxEvent : public QEvent {
 public:
  static QEvent::Type Type() {
    // Registered once per process through the function-local static, so OnPost and event compare
    // against the same type.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  CInboxEvent() : QEvent(Type()) {}
};

QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// A display's pace: about 60 frames a second.
constexpr int kFrameMs = 16;

} // namespace

CMainWindow::CMainWindow(IMessageBox& box, IFolderBrowser& browser, Services services, QDBusConnection desktopBus)
    : m_box(box), m_browser(browser), m_desktop(std::move(desktopBus)) {
  m_hTarget = download::RegisterMessageTarget(this);
  m_pDlg = std::make_unique<CMervoDownloaderDlg>(*this, std::move(services));
  m_frameTimer.setSingleShot(true);
  connect(&m_frameTimer, &QTimer::timeout, this, &CMainWindow::DrawFrame);
  // The window's close buttons and any refused close arrive here; closeEvent accepts a close only
  // after EndDialog has called AllowClose.
  connect(this, &CSkinnedWindow::closeRequested, this, [this] { m_pDlg->OnBnClickedClose(); });
  connect(this, &CSkinnedWindow::aboutRequested, this, &CMainWindow::ShowAbout);
  // Binds a button's clicked signal to a member function of the controller, called through m_pDlg
  // when the click happens.
  const auto onClick = [this](int id, void (CMervoDownloaderDlg::*handler)()) {
    connect(Button(id), &QAbstractButton::clicked, this, [this, handler] { (m_pDlg.get()->*handler)(); });
  };
  onClick(IDC_BUTTON_START, &CMervoDownloaderDlg::OnBnClickedStart);
  onClick(IDC_BUTTON_STOP, &CMervoDownloaderDlg::OnBnClickedStop);
  onClick(IDC_BUTTON_CHANGE_PATH, &CMervoDownloaderDlg::OnBnClickedChangePath);
  onClick(IDC_BUTTON_RUN, &CMervoDownloaderDlg::OnBnClickedRun);
  connect(Label(IDC_STATIC_FORUM), &qtui::CTransparentStatic::clicked, this, [this] { m_pDlg->OnStnClickedForum(); });
  connect(Label(IDC_STATIC_REGISTER), &qtui::CTransparentStatic::clicked, this,
          [this] { m_pDlg->OnStnClickedRegister(); });
}

CMainWindow::~CMainWindow() {
  // The controller goes first: its end stops the worker, which may still post until then.
  m_pDlg.reset();
  download::UnregisterMessageTarget(m_hTarget);
}

std::u16string CMainWindow::Text(int id) const {
  const auto pending = m_pendingTexts.find(id);
  // A pending value wins, so the controller reads back what it just set even before the frame is
  // drawn.
  return pending != m_pendingTexts.end() ? pending->second : Label(id)->GetWindowText().toStdU16String();
}

int CMainWindow::BarPosition(int id) const {
  const auto pending = m_pendingBars.find(id);
  return pending != m_pendingBars.end() ? pending->second
                                        : static_cast<int>(Bar(id)->SendMessage(skin::kBarGetPos));
}

void CMainWindow::SetText(int id, std::u16string_view text) {
  m_pendingTexts[id] = std::u16string(text);
  ScheduleFrame();
}

void CMainWindow::ScheduleFrame() {
  if (m_frameTimer.isActive()) return;
  // Before the first frame the elapsed timer is invalid and counts as a full frame, so the first
  // change draws at once. Example: if the last frame was 10 ms ago, the timer is started for 6 ms,
  // and later changes only update the maps.
  const qint64 since = m_sinceFrame.isValid() ? m_sinceFrame.elapsed() : kFrameMs;
  if (since >= kFrameMs) DrawFrame();
  else m_frameTimer.start(static_cast<int>(kFrameMs - since));
}

void CMainWindow::DrawPendingFrame() {
  // With nothing waiting no frame is drawn, so Frames counts only frames that applied changes.
  if (!m_pendingTexts.empty() || !m_pendingBars.empty()) DrawFrame();
}

void CMainWindow::DrawFrame() {
  for (const auto& [id, text] : m_pendingTexts) SetLabelText(id, ToQString(text));
  for (const auto& [id, position] : m_pendingBars) {
    Bar(id)->SendMessage(qtui::kBarSetPos, static_cast<std::uintptr_t>(position));
    // Only the total bar's position is passed to the desktop integration.
    if (id == IDC_PROGRESS_TOTAL) m_desktop.SetPercent(position);
  }
  m_pendingTexts.clear();
  m_pendingBars.clear();
  // Restarting here makes the next ScheduleFrame measure from this frame.
  m_sinceFrame.start();
  ++m_nFrames;
}

void CMainWindow::SetTextColor(int id, ColourRef colour) { Label(id)->SetTextColor(colour); }

void CMainWindow::EnableControl(int id, bool enabled) {
  // A new state shows together with the figures that led to it.
  DrawPendingFrame();
  QWidget* control = Control(id);
  // Focus is checked before setEnabled changes the control's state.
  const bool hadFocus = !enabled && focusWidget() == control;
  control->setEnabled(enabled);
  // Focus never stays on a disabled button, nor jumps past the one that takes its place.
  if (hadFocus) {
    const int next = skin::NearestEnabledButton(
        id, [this](int other) { return Control(other)->isEnabled() && !Control(other)->isHidden(); });
    // A result of 0 means no enabled, visible button was found, and focus is left where Qt puts
    // it.
    if (next != 0) Control(next)->setFocus(Qt::OtherFocusReason);
  }
}

void CMainWindow::SetBarPosition(int id, int position) {
  m_pendingBars[id] = position;
  ScheduleFrame();
}

bool CMainWindow::WaitForStartup(std::u16string_view status, const std::function<void()>& work,
                                 const std::function<void()>& cancel) {
  CStartupWait wait(QString::fromStdU16String(std::u16string(status)));
  return wait.Run(work, cancel);
}

bool CMainWindow::ShowMessage(std::u16string_view text, BoxKind kind) {
  DrawPendingFrame();
  return m_box.Show(this, std::u16string(text), kind);
}

bool CMainWindow::BrowseForFolder(std::u16string_view initial, std::u16string_view requiredSize,
                                  std::u16string& chosen) {
  return m_browser.Browse(this, std::u16string(initial), std::u16string(requiredSize), chosen);
}

void CMainWindow::StartTimer(int id, std::uint32_t milliseconds) {
  // operator[] makes an empty slot the first time an id is used. Each id gets one timer that is
  // connected once, and a later start reuses it with the new interval.
  std::unique_ptr<QTimer>& timer = m_timers[id];
  if (!timer) {
    timer = std::make_unique<QTimer>();
    connect(timer.get(), &QTimer::timeout, this, [this, id] { m_pDlg->OnTimer(id); });
  }
  timer->start(static_cast<int>(milliseconds));
}

void CMainWindow::StopTimer(int id) {
  // Stopping an id that was never started does nothing.
  if (const auto found = m_timers.find(id); found != m_timers.end()) found->second->stop();
}

void CMainWindow::PrepareWindow() {
  InitProgressBars();
  InitButtons();
  InitBackground();
  setWindowTitle(ToQString(kWindowTitle));
  // Centres the window on the primary screen's available area. With no screen the window stays
  // where it is.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void CMainWindow::ShowRunState(RunState state) {
  m_desktop.SetState(state);
  // The notification is sent only when the run is complete and the window is not active.
  if (state == RunState::Complete && !isActiveWindow()) m_desktop.NotifyReady();
}

void CMainWindow::EndDialog() {
  // Close is allowed first; otherwise closeEvent would refuse it and emit closeRequested again.
  AllowClose();
  close();
  emit ended();
}

void CMainWindow::ShowAbout() {
  CAboutDlg about(this);
  about.exec();
}

void CMainWindow::OnPost(std::uint32_t message, std::unique_ptr<download::MessageRecord> record) {
  // Records queue in the inbox; only the first of a batch wakes the window's thread, which then
  // takes them all, in order. Qt frees the event; a window that is gone drops the inbox with it.
  bool wake = false;
  {
    const std::lock_guard<std::mutex> lock(m_inboxMutex);
    // event empties the inbox under this same lock, so an inbox that already holds records always
    // has an event on the way.
    wake = m_inbox.empty();
    m_inbox.push_back({message, std::move(record)});
  }
  if (wake) QCoreApplication::postEvent(this, std::make_unique<CInboxEvent>().release());
}

bool CMainWindow::event(QEvent* event) {
  if (event->type() != CInboxEvent::Type()) return CSkinnedWindow::event(event);
  std::deque<Posted> batch;
  {
    const std::lock_guard<std::mutex> lock(m_inboxMutex);
    // Swapping under the lock lets dispatch run without holding it. Records posted meanwhile start
    // a new batch with an event of their own.
    batch.swap(m_inbox);
  }
  for (Posted& posted : batch) {
    download::DispatchRecord(
        posted.message, std::move(posted.record),
        [this](std::unique_ptr<download::DownloadProgress> record) { m_pDlg->OnDownloadProgress(std::move(record)); },
        [this](std::unique_ptr<download::DownloadResult> record) { m_pDlg->OnDownloadResult(std::move(record)); });
  }
  // The inbox event is consumed here and never reaches the base class.
  return true;
}

} // namespace qtapp
