#include "checks/CheckAhead.h"

#include <algorithm>
#include <chrono>

#include "checks/LocalFiles.h"
#include "platform/Files.h"
#include "platform/Utf.h"

namespace checks {

CCheckAhead::CCheckAhead(const filelist::CFileList& list, std::u16string folder, std::uint32_t first,
                         const std::atomic<bool>* running, const CEntryLooks& looks, const CStampRecord* record)
    : m_list(list),
      m_strFolder(std::move(folder)),
      m_pWorkerRunning(running),
      m_looks(looks),
      m_pRecord(record),
      m_nTurn(first),
      m_nReading(first) {
  m_thread = std::thread([this] { Read(); });
}

CCheckAhead::~CCheckAhead() {
  {
    const std::lock_guard<std::mutex> hold(m_mutex);
    m_bRunning = false;
  }
  m_changed.notify_all();
  m_thread.join();
}

bool CCheckAhead::MayRead(std::uint32_t index, std::uint32_t room) const {
  if (index < m_nTurn + 1) return true;  // the worker's own entry, or behind it (skipped)
  if (index - m_nTurn > room) return false;
  return m_nResultBytes < kMaxBytes;
}

void CCheckAhead::Read() {
  const auto count = static_cast<std::uint32_t>(m_list.m_vecFileInfo.size());
  for (;;) {
    std::uint32_t index = 0;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (m_bRunning.load() && !MayRead(std::max(m_nReading, m_nTurn), kMaxEntries)) {
        // Once held back, the reader goes on only when a good part of the way has room again, so
        // that it and the worker do not wake each other for every entry.
        m_bReaderWaiting = true;
        m_changed.wait(lock, [&] {
          return !m_bRunning.load() || MayRead(std::max(m_nReading, m_nTurn), kMaxEntries - kResumeEntries);
        });
        m_bReaderWaiting = false;
      }
      m_nReading = std::max(m_nReading, m_nTurn);
      if (!m_bRunning.load() || m_nReading >= count) break;
      index = m_nReading;
    }
    Result result;
    result.index = index;
    const filelist::FileInfo& info = m_list.m_vecFileInfo[index];
    // Names that could reach outside the install folder were not looked at: the worker refuses them.
    const FileLook* look = m_looks.Of(index);
    const platform::FileStamp* recorded =
        m_pRecord != nullptr && look != nullptr ? m_pRecord->Trusted(index) : nullptr;
    if (recorded != nullptr && look->kind == FileLook::Kind::File && look->error == platform::ERROR_SUCCESS &&
        look->size == recorded->size && look->changed == recorded->changed) {
      // Unchanged since its recorded check: its listed digest, without opening it.
      result.size = look->size;
      result.changed = look->changed;
      result.checksum = platform::WidenUtf8(info.CheckSum);
      result.byStamp = result.read = true;
      result.leftovers = !m_helpers.Beside(EntryLocalPath(m_strFolder, platform::WidenUtf8(info.Name))).empty();
      const std::lock_guard<std::mutex> hold(m_mutex);
      m_verified.push_back(StampEntry{index, *recorded});
    } else if (look != nullptr && look->kind == FileLook::Kind::File && look->size == info.Size) {
      // One open gives the size and stamp too; the file is read only when its size is the listed one,
      // and only up to that size (one that grew since is caught by its stamp in its turn).
      platform::CFileHandle file;
      platform::FileStamp stamp;
      const std::u16string localPath = EntryLocalPath(m_strFolder, platform::WidenUtf8(info.Name));
      if (file.Open(localPath, platform::OpenMode::ReadExisting, platform::Sharing::ReadShared,
                    &stamp) == platform::ERROR_SUCCESS &&
          stamp.size == info.Size) {
        result.size = stamp.size;
        result.changed = stamp.changed;
        if (stamp.size > kHashReadBlock) file.AdviseSequential();
        result.code = ChecksumOfOpenFile(file, stamp.size, &m_bRunning, m_block, result.checksum);
        result.read = result.code != CHECKSUM_STOPPED;
        if (result.read && result.code == platform::ERROR_SUCCESS && result.checksum == platform::WidenUtf8(info.CheckSum)) {
          // The stamp the file had as it was read goes to the next record.
          const std::lock_guard<std::mutex> hold(m_mutex);
          m_verified.push_back(StampEntry{index, stamp});
        }
        // A file of the listed size may be valid: whatever an earlier run left beside it is then
        // the worker's to remove.
        result.leftovers = !m_helpers.Beside(localPath).empty();
      }
    }
    bool wake = false;
    {
      const std::lock_guard<std::mutex> hold(m_mutex);
      if (index >= m_nTurn) {
        if (result.read) m_nResultBytes += result.size;
        m_results.push_back(std::move(result));
      }
      m_nReading = index + 1;
      wake = m_bWorkerWaiting;
    }
    if (wake) m_changed.notify_all();
  }
  {
    const std::lock_guard<std::mutex> hold(m_mutex);
    m_bDone = true;
  }
  m_changed.notify_all();
}

void CCheckAhead::Turn(std::uint32_t index) {
  bool wake = false;
  {
    const std::lock_guard<std::mutex> hold(m_mutex);
    m_nTurn = index;
    while (!m_results.empty() && m_results.front().index < index) {
      if (m_results.front().read) m_nResultBytes -= m_results.front().size;
      m_results.pop_front();
    }
    wake = m_bReaderWaiting && MayRead(std::max(m_nReading, m_nTurn), kMaxEntries - kResumeEntries);
  }
  if (wake) m_changed.notify_all();
}

std::vector<StampEntry> CCheckAhead::TakeVerified() {
  std::vector<StampEntry> verified;
  {
    const std::lock_guard<std::mutex> hold(m_mutex);
    verified = std::move(m_verified);
  }
  // The reader's entries come in list order, those the run placed in between: one entry once, the
  // latest word on it kept.
  std::stable_sort(verified.begin(), verified.end(),
                   [](const StampEntry& a, const StampEntry& b) { return a.index < b.index; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < verified.size(); ++i) {
    if (kept > 0 && verified[kept - 1].index == verified[i].index) verified[kept - 1] = verified[i];
    else verified[kept++] = verified[i];
  }
  verified.resize(kept);
  return verified;
}

void CCheckAhead::Record(std::uint32_t index, const platform::FileStamp& stamp) {
  const std::lock_guard<std::mutex> hold(m_mutex);
  m_verified.push_back(StampEntry{index, stamp});
}

bool CCheckAhead::Take(std::uint32_t index, std::uint64_t size, std::uint64_t changed, std::u16string& checksum,
                       platform::ErrorCode& code, bool* byStamp) {
  Turn(index);
  std::unique_lock<std::mutex> lock(m_mutex);
  // Waits while the reader is at this entry; one still behind it skips to it.
  while (m_nReading <= index && !m_bDone) {
    if (m_pWorkerRunning != nullptr && !m_pWorkerRunning->load()) return false;
    m_bWorkerWaiting = true;
    m_changed.wait_for(lock, std::chrono::milliseconds(50));
    m_bWorkerWaiting = false;
  }
  for (const Result& result : m_results) {
    if (result.index != index) continue;
    if (!result.read || result.size != size || result.changed != changed) return false;
    checksum = result.checksum;
    code = result.code;
    if (byStamp != nullptr) *byStamp = result.byStamp;
    return true;
  }
  return false;
}

bool CCheckAhead::Leftovers(std::uint32_t index) {
  const std::lock_guard<std::mutex> hold(m_mutex);
  for (const Result& result : m_results)
    if (result.index == index) return result.read && result.leftovers;
  return false;
}

}  // namespace checks
