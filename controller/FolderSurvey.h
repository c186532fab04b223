#pragma once
// A look at the install folder before a run, off the window's thread: whether its drive is there, the
// bytes the list still needs there (a walk over every entry: 100,000 files take a second) and its
// free space. The window stays responsive while a large install or a slow drive is looked at.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "filelist/FileList.h"

namespace controller {

class CFolderSurvey {
 public:
  struct Answer {
    std::u16string missingDrive;  // the folder's drive this program cannot see, if so
    std::uint64_t missing = 0;    // what the list still needs in the folder
    std::uint64_t freeSpace = 0;  // asked only when something is missing
  };

  // Starts at once; the list must outlive the survey.
  CFolderSurvey(const filelist::CFileList& list, std::u16string folder,
                std::function<std::uint64_t(std::u16string_view)> freeSpace);
  // Ends the walk early and waits for it.
  ~CFolderSurvey();
  CFolderSurvey(const CFolderSurvey&) = delete;
  CFolderSurvey& operator=(const CFolderSurvey&) = delete;

  // True once answered, waiting up to `ms` for it.
  bool WaitFor(std::uint32_t ms);
  // The answer; only once WaitFor said true.
  const Answer& Result() const { return m_answer; }
  const std::u16string& Folder() const { return m_folder; }

 private:
  const std::u16string m_folder;
  std::atomic<bool> m_running{true};
  std::mutex m_mutex;  // guards m_bDone; m_answer is written before it is set, read after
  std::condition_variable m_done;
  bool m_bDone = false;
  Answer m_answer;
  std::thread m_thread;
};

} // namespace controller
