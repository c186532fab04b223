/*
 * A process-wide registry maps handles to message targets under one mutex, and a post calls the
 * target's OnPost while holding that lock. CMessageQueue registers itself when constructed and
 * unregisters when destroyed. It queues posted records for a thread that blocks in Wait, and a
 * condition variable wakes that thread.
 */
#include "download/Messages.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <unordered_map>

namespace download {

namespace {

// The registry of live targets. Posting holds its lock while handing the record over, so once a
// target is unregistered nothing can still be on its way into it.
struct Registry {
  std::mutex mutex;
  std::unordered_map<TargetHandle, IMessageTarget*> targets;
  // Counting starts at 1 because handle 0 names no target.
  TargetHandle next = 1;
};

Registry& TheRegistry() {
  // A function-local static is built on first use, and its initialisation is thread-safe.
  static Registry registry;
  return registry;
}

} // namespace

std::unique_ptr<DownloadResult> MakeResultRecord(bool success, std::u16string_view message,
                                                 std::u16string_view detail) {
  std::unique_ptr<DownloadResult> record;
  // Only the allocation and the detail copy can throw bad_alloc, so both stay inside the try and
  // lead to a null result.
  try {
    record = std::make_unique<DownloadResult>();
    record->strDetail = detail;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  record->bSuccess = success;
  // Example: a 300-unit message copies 255 units and puts the zero at index 255, the array's last
  // slot.
  const std::size_t n = std::min<std::size_t>(message.size(), 255);
  std::copy_n(message.data(), n, record->szMessage);
  record->szMessage[n] = u'\0';
  return record;
}

TargetHandle RegisterMessageTarget(IMessageTarget* target) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  TargetHandle handle = r.next++;
  // When the counter wraps, the value 0 is skipped so that no live target ever gets the "none"
  // handle.
  if (handle == 0) handle = r.next++;
  r.targets[handle] = target;
  return handle;
}

void UnregisterMessageTarget(TargetHandle handle) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.targets.erase(handle);
}

bool IsTargetAlive(TargetHandle handle) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.targets.count(handle) != 0;
}

bool PostToTarget(TargetHandle handle, std::uint32_t message, std::unique_ptr<MessageRecord> record) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto found = r.targets.find(handle);
  if (found == r.targets.end()) return false;
  // The registry lock is held during OnPost, so a target's OnPost must not post, register or
  // unregister, or it would wait on the same non-recursive mutex.
  found->second->OnPost(message, std::move(record));
  return true;
}

// The handle exists for the object's whole life, so posts can reach it as soon as it is
// constructed.
CMessageQueue::CMessageQueue() : m_hWnd(RegisterMessageTarget(this)) {}

CMessageQueue::~CMessageQueue() { UnregisterMessageTarget(m_hWnd); }

void CMessageQueue::OnPost(std::uint32_t message, std::unique_ptr<MessageRecord> record) {
  bool wasEmpty = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    wasEmpty = m_queue.empty();
    m_queue.push_back(Message{message, std::move(record)});
  }
  // A reader that found messages waiting takes this one too before it waits again.
  if (wasEmpty) m_ready.notify_one();
}

bool CMessageQueue::Empty() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_queue.empty();
}

bool CMessageQueue::Wait(Message& out, std::uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The predicate guards against spurious wakeups. A timeout with the queue still empty returns
  // false and leaves out untouched.
  if (!m_ready.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_queue.empty(); }))
    return false;
  out = std::move(m_queue.front());
  m_queue.pop_front();
  return true;
}

} // namespace download
