/*
 * Hashes a file on a helper thread while another thread writes it, or hashes a small file directly
 * from the bytes the writer hands over. Begin names the file and raises a generation counter.
 * Advance raises the byte count the helper may read. Finish fixes the final size and blocks until
 * the helper posts its result, and Abandon raises the generation so the helper drops the file.
 * Path, counts, generation and result are shared under m_mutex: m_wake wakes the helper and m_done
 * wakes Finish, while files begun with BeginHere never reach the helper.
 */
#include "checks/ConcurrentChecksum.h"

#include <algorithm>
#include <vector>

#include "checks/LocalFiles.h"
#include "checks/Md5.h"
#include "platform/Files.h"

namespace checks {

using namespace platform;

namespace {

// The writer wakes the helper only once this much more is in the file.
constexpr std::uint64_t kNotifyStep = 256 * 1024;

} // namespace

// m_thread is declared after every other member, so the mutex, the condition variables and the
// flags exist before Loop starts.
CConcurrentChecksum::CConcurrentChecksum(const std::atomic<bool>* running)
    : m_pbRunning(running), m_thread(&CConcurrentChecksum::Loop, this) {}

CConcurrentChecksum::~CConcurrentChecksum() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bQuit = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

void CConcurrentChecksum::Begin(std::u16string path, std::uint64_t available) {
  m_here.reset();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_path = std::move(path);
    m_nAvailable = m_nNotified = available;
    m_nTarget = UINT64_MAX;
    m_bActive = true;
    m_bFinished = false;
    // A new generation is what the loop waits for; a loop still hashing an earlier file sees the
    // change and drops that file.
    ++m_nGeneration;
  }
  m_wake.notify_all();
}

void CConcurrentChecksum::Advance(std::uint64_t available) {
  bool notify = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nAvailable = available;
    // After Begin(path, 0), Advance(102400) stays quiet, while Advance(307200) wakes the helper
    // and records 307200; Finish later wakes it for whatever remains.
    if (available - m_nNotified >= kNotifyStep) {
      m_nNotified = available;
      notify = true;
    }
  }
  if (notify) m_wake.notify_all();
}

void CConcurrentChecksum::BeginHere() {
  // Abandoning first leaves the helper holding no file while this one is hashed here.
  Abandon();
  m_here.emplace();
  m_nHereBytes = 0;
  m_bHereFailed = !m_here->Ok();
}

void CConcurrentChecksum::Take(const void* data, std::size_t size) {
  if (!m_here || m_bHereFailed) return;
  m_bHereFailed = !m_here->Update(data, size);
  m_nHereBytes += size;
}

ErrorCode CConcurrentChecksum::Finish(std::uint64_t size, std::u16string& checksum) {
  if (m_here) {
    checksum.clear();
    // After BeginHere and Take calls totalling 3000 bytes, Finish(4096) gives ERROR_HANDLE_EOF and
    // an empty checksum.
    ErrorCode result = ERROR_SUCCESS;
    if (m_bHereFailed) result = ERROR_GEN_FAILURE;
    else if (m_nHereBytes != size) result = ERROR_HANDLE_EOF;  // not what the file holds
    else if (m_pbRunning != nullptr && !m_pbRunning->load()) result = CHECKSUM_STOPPED;
    else if ((checksum = m_here->Finish()).empty()) result = ERROR_GEN_FAILURE;
    m_here.reset();
    return result;
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  // Neither a file in progress nor a result waiting, as after a completed Finish or an Abandon, so
  // there is nothing to wait for.
  if (!m_bActive && !m_bFinished) return ERROR_INVALID_HANDLE;
  m_nTarget = size;
  // Raising the count to the final size lets the helper read the last bytes even when Advance
  // never announced them.
  m_nAvailable = std::max(m_nAvailable, size);
  m_wake.notify_all();
  m_done.wait(lock, [this] { return m_bFinished; });
  // Cleared so that a result is handed out once; a further Finish without a Begin gets
  // ERROR_INVALID_HANDLE.
  m_bFinished = false;
  checksum = std::move(m_strResult);
  return m_nResult;
}

void CConcurrentChecksum::Abandon() {
  m_here.reset();
  std::unique_lock<std::mutex> lock(m_mutex);
  // With no file active, a result the loop posted but no Finish took is discarded here.
  if (!m_bActive) {
    m_bFinished = false;
    return;
  }
  ++m_nGeneration;  // the loop sees the change and drops the file
  m_bActive = false;
  m_wake.notify_all();
}

void CConcurrentChecksum::Loop() {
  std::vector<unsigned char> block(kHashReadBlock);
  std::unique_lock<std::mutex> lock(m_mutex);
  std::uint64_t handled = 0;  // the generation last taken up
  for (;;) {
    m_wake.wait(lock, [&] { return m_bQuit || (m_bActive && m_nGeneration != handled); });
    if (m_bQuit) return;
    // Marking the generation as handled keeps the loop from taking up the same Begin again once
    // its result is posted.
    const std::uint64_t generation = handled = m_nGeneration;
    const std::u16string path = m_path;
    lock.unlock();

    CFileHandle file;
    ErrorCode result =
        RetryWhileHeld(FileStep::Open, [&] { return file.Open(path, OpenMode::ReadExisting); }, m_pbRunning);
    CMd5 md5;
    if (result == ERROR_SUCCESS && !md5.Ok()) result = ERROR_NOT_ENOUGH_MEMORY;
    std::uint64_t hashed = 0;
    while (result == ERROR_SUCCESS) {
      lock.lock();
      m_wake.wait(lock, [&] {
        return m_bQuit || m_nGeneration != generation || m_nAvailable > hashed || hashed >= m_nTarget;
      });
      const bool stale = m_bQuit || m_nGeneration != generation;
      const bool complete = hashed >= m_nTarget;
      // Capped at the final size, so bytes past it are never hashed.
      const std::uint64_t available = std::min(m_nAvailable, m_nTarget);
      lock.unlock();
      if (stale || complete) break;
      // Hash what is there, watching the stop flag every 1024 bytes.
      while (hashed < available && result == ERROR_SUCCESS) {
        std::size_t got = 0;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kHashReadBlock, available - hashed));
        result = file.ReadAt(block.data(), want, hashed, got);
        if (result == ERROR_SUCCESS && got == 0) result = ERROR_HANDLE_EOF;  // shorter than announced
        if (result == ERROR_SUCCESS) result = HashWatchingStop(md5, block.data(), got, m_pbRunning);
        hashed += got;
      }
    }
    std::u16string text;
    if (result == ERROR_SUCCESS) text = md5.Finish();

    lock.lock();
    // The result belongs to the Finish call of this generation; a file dropped meanwhile gets none.
    m_wake.wait(lock, [&] { return m_bQuit || m_nGeneration != generation || m_nTarget != UINT64_MAX; });
    if (m_bQuit) return;
    // A Begin or Abandon came first: this result is dropped and the loop waits for the next
    // generation.
    if (m_nGeneration != generation) continue;
    if (result == ERROR_SUCCESS && text.empty()) result = ERROR_GEN_FAILURE;
    m_nResult = result;
    m_strResult = std::move(text);
    m_bActive = false;
    m_bFinished = true;
    m_done.notify_all();
  }
}

} // namespace checks
