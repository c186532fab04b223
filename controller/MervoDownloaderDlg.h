#pragma once
// The main window's controller: the start-up sequence, the download control with its states and
// progress display, the install folder and the setup launch. It knows no toolkit: it talks to the
// window through IMainView and receives the window's events through its handlers.
#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "controller/FolderSurvey.h"
#include "controller/MainView.h"
#include "controller/Services.h"
#include "download/DownloadThread.h"
#include "download/Messages.h"
#include "download/ProgressModel.h"
#include "filelist/FileList.h"
#include "window/WindowTables.h"

namespace controller {

constexpr int TIMER_ELAPSED = 5001;
constexpr std::uint32_t kElapsedTimerMs = 1000;
// Start's look at the folder: taken in place when it answers this soon, else polled for.
constexpr int TIMER_SURVEY = 5002;
constexpr std::uint32_t kSurveyInPlaceMs = 100;
constexpr std::uint32_t kSurveyPollMs = 50;
inline constexpr std::u16string_view kSetupFileName = u"VALDRIS_Setup.exe";
inline constexpr std::u16string_view kWindowTitle = u"Downloader For VALDRIS";
// The name of the lock that lets one copy run per user session.
inline constexpr const char* kMutexName = "DOWNLOADER_FOR_VALDRIS_MUTEX";

class CMervoDownloaderDlg {
 public:
  CMervoDownloaderDlg(IMainView& view, Services services);
  virtual ~CMervoDownloaderDlg();
  CMervoDownloaderDlg(const CMervoDownloaderDlg&) = delete;
  CMervoDownloaderDlg& operator=(const CMervoDownloaderDlg&) = delete;

  // The start-up: true when the window is ready to be shown; false after a failure was shown.
  bool OnInitDialog();
  bool DownloadFileList();
  bool CheckVersion();
  void InitLabels();
  // Shows the folder's free space, asked off the window's thread (the start-up's wait meanwhile).
  void ShowFreeSpace(const std::u16string& folder);
  void InitInstallFolder();

  void OnBnClickedStart();
  void OnBnClickedStop();
  void OnBnClickedClose();
  void OnBnClickedChangePath();
  void OnBnClickedRun();
  void OnStnClickedForum();
  void OnStnClickedRegister();
  void OnTimer(int id);
  void OnDownloadProgress(std::unique_ptr<download::DownloadProgress> record);
  void OnDownloadResult(std::unique_ptr<download::DownloadResult> record);
  void OnDestroy();
  // The system ends the session (a log-off, a shutdown): a run stops in order, its part kept and its
  // log's last line written, and the window ends without a question.
  void OnEndSession();

  // Observations for tests and the demo.
  const std::u16string& InstallFolder() const { return m_strInstallFolder; }
  RunState State() const { return m_state; }
  bool IsTimerRunning() const { return m_bTimerRunning; }
  bool IsEnded() const { return m_bEnded; }
  bool IsDownloading() const { return m_bDownloading; }
  const download::CDownloadThread* Worker() const { return m_pDownloadThread.get(); }
  // The list: the window's own until the worker is made, then the worker's, held once.
  const filelist::CFileList& FileList() const { return m_pDownloadThread ? m_pDownloadThread->FileList() : m_FileList; }

 protected:
  // The one worker of the window; may throw std::bad_alloc, which ends the program with a message.
  virtual std::unique_ptr<download::CDownloadThread> CreateWorker();

 private:
  // Every handler runs on the window's thread, the one that made the controller (debug builds check).
  void AssertOnWindowThread() const {
    assert(std::this_thread::get_id() == m_windowThread && "controller handlers run on the window's thread");
  }
  void SetInstallFolder(const std::u16string& folder);
  void SetState(RunState state);
  void StartTimer();
  void StopTimer();
  void EndDialog();
  // Start's steps once the folder was looked at.
  void ContinueStart();

  IMainView& m_view;
  const std::thread::id m_windowThread = std::this_thread::get_id();
  Services m_services;
  bool m_bEnded = false;
  bool m_bTimerRunning = false;
  RunState m_state = RunState::Ready;

  std::unique_ptr<download::CDownloadThread> m_pDownloadThread;
  filelist::CFileList m_FileList;
  // How the list's server answered: the run's first hint of its distance and protocol.
  download::ListAnswer m_ListAnswer;
  std::unique_ptr<download::CProgressModel> m_pProgress;
  std::unique_ptr<CFolderSurvey> m_pSurvey;  // while Start waits for the look at the folder
  std::u16string m_strInstallFolder;
  std::int32_t m_nElapsedHour = 0;
  std::int32_t m_nElapsedMinute = 0;
  std::int32_t m_nElapsedSecond = 0;
  bool m_bDownloading = false;
  bool m_bStoppedByUser = false;
};

} // namespace controller
