/*
 * Runs the survey on a thread started by the constructor. That thread fills a local Answer, then
 * publishes it and sets m_bDone under the mutex, which WaitFor waits on. The destructor clears
 * m_running, letting the walk stop early, then joins.
 */
#include "controller/FolderSurvey.h"

#include <chrono>

#include "download/DownloadThread.h"
#include "platform/Files.h"

namespace controller {

CFolderSurvey::CFolderSurvey(const filelist::CFileList& list, std::u16string folder,
                             std::function<std::uint64_t(std::u16string_view)> freeSpace)
    : m_folder(std::move(folder)) {
  m_thread = std::thread([this, &list, freeSpace = std::move(freeSpace)] {
    Answer answer;
    answer.missingDrive = platform::MissingVolumeOf(m_folder);
    if (answer.missingDrive.empty()) {
      answer.missing = download::MissingBytesFrom(list, m_folder, 0, &m_running).front();
      // Free space is asked only when bytes are missing and the survey was not cancelled.
      if (answer.missing > 0 && m_running.load()) answer.freeSpace = freeSpace(m_folder);
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = std::move(answer);
    m_bDone = true;
    m_done.notify_all();
  });
}

CFolderSurvey::~CFolderSurvey() {
  m_running = false;
  m_thread.join();
}

bool CFolderSurvey::WaitFor(std::uint32_t ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bDone; });
}

} // namespace controller
