#pragma once
// The run's one transport loop over libcurl: one multi handle, driven by one thread, carries every
// request of the process's sessions. Requests to one host share its connections: over HTTP/2 many
// requests ride one connection at once (up to the server's stream limit), over HTTP/1.1 each
// request takes a connection of the pool or opens one. A session hands its request over as a
// transfer and waits on the transfer's state; the loop's callbacks fill that state and wake it.
// Only the loop's thread touches a request's handle once it is handed over, and frees it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace net {
class CBandwidth;
}

namespace net::curl {

class CLoop;

// One request's state, shared by the session that waits on it and the loop that fills it.
struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Set up by the session before the hand-over; the loop owns them after it and frees them.
  void* easy = nullptr;        // CURL
  void* headerList = nullptr;  // curl_slist
  char errorText[256] = {};    // the library's words for a failure (CURL_ERROR_SIZE)
  // Where the body's bytes are counted as they arrive, and paced: while the run is ahead of its cap
  // the loop pauses every transfer that counts there. Null: neither.
  CBandwidth* bandwidth = nullptr;

  // Beyond this much unread body the transfer is paused, so memory stays bounded however fast the
  // server sends and however slow the reader is; it goes on once the reader took half of it. With
  // the library's largest piece (kReceiveBuffer) on top, the loop is never more than the scheduler's
  // least split ahead of a reader: a range cut short wastes nothing that arrived.
  static constexpr std::size_t kHighWater = 64 * 1024;
  static constexpr long kReceiveBuffer = 64 * 1024;

  // Everything below is guarded by mutex, and changes are told through changed.
  std::mutex mutex;
  std::condition_variable changed;
  bool headersDone = false;   // the final answer's headers are in
  bool done = false;          // the transfer ended (result says how)
  int result = 0;             // CURLcode once done
  long certificateResult = 0; // the certificate's verification result when it failed
  std::int32_t status = 0;
  std::int64_t contentLength = -1;
  std::string answeredBy;     // the address that gave the final answer
  std::string protocol;       // "HTTP/1.1", "HTTP/2"
  std::vector<std::pair<std::string, std::string>> headers;  // of the final answer
  std::string body;
  std::size_t bodyRead = 0;
  std::uint64_t accepted = 0;       // body bytes taken into `body` so far
  std::uint64_t limit = UINT64_MAX; // body bytes the reader may read at most; the rest is dropped
  bool paused = false;        // the loop held the body back: the reader resumes it
  // Sent ahead of its reader: its body waits (in the socket) until the reader takes the request up,
  // so an early request given up costs no bytes.
  bool early = false;
  std::uint64_t activity = 0; // counts every header line and piece of body, for the silence clock

  std::size_t Buffered() const { return body.size() - bodyRead; }

  // Loop only: the header block being read, the loop itself, and whether the pace holds it.
  std::vector<std::pair<std::string, std::string>> blockHeaders;
  bool blockHasLocation = false;
  CLoop* loop = nullptr;
  bool held = false;
  bool bodyBegun = false;  // the pace holds only a body's bytes, never a connection's setup
};

class CLoop {
 public:
  // The loop every session shares; it is made for the first session and ends with the last one, so a
  // run's requests (the list, files, pieces, a patch's ranges) all go through one. Sessions that want
  // connections of their own share a second one: its pool never holds a connection of streams (the
  // library would put a request that asks for HTTP/1.1 on such a connection, and break it).
  static std::shared_ptr<CLoop> Acquire(bool ownConnections = false);
  ~CLoop();
  CLoop(const CLoop&) = delete;
  CLoop& operator=(const CLoop&) = delete;

  // Hands a request over; false when the loop could not take it (its handle is then the caller's).
  bool Start(const std::shared_ptr<Transfer>& transfer);
  // The reader made room: the transfer may go on.
  void Resume(const std::shared_ptr<Transfer>& transfer);
  // Nobody reads the transfer any more: the loop ends it (its connection closes unless it was read
  // to its end, an HTTP/2 stream is reset) and frees it.
  void Abandon(const std::shared_ptr<Transfer>& transfer);
  // At most this many connections to one host at once (never fewer than allowed already); requests
  // beyond them wait for one. Unlimited until asked.
  void AllowConnectionsPerHost(long count);

 private:
  CLoop();
  struct Command {
    enum class Kind { Start, Resume, Abandon, Limit } kind;
    std::shared_ptr<Transfer> transfer;
    long limit = 0;
  };
  void Post(Command command);
  void Run();
  void Take(Command& command);
  // A transfer ended: its last words are taken, its handle leaves the multi handle and is freed.
  void Finish(void* easy, int result);
  void Free(Transfer& transfer);

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* transfer);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* transfer);
  // The run that counts at bandwidth is ahead of its cap: its transfers pause for ms (loop thread).
  void Hold(CBandwidth* bandwidth, std::uint32_t ms);
  // Pauses the transfers whose run is ahead of its cap and lets go those whose wait is over; how
  // long until the next one is over (loop thread).
  std::chrono::milliseconds Pace();

  void* m_multi = nullptr;  // CURLM, the loop thread's alone after construction
  std::mutex m_mutex;
  std::vector<Command> m_commands;  // guarded by m_mutex
  bool m_bEnd = false;              // guarded by m_mutex
  long m_nHostLimit = 0;            // guarded by m_mutex; 0: none
  // The transfers on the multi handle, and until when each paced run waits (loop thread only).
  std::vector<std::shared_ptr<Transfer>> m_transfers;
  std::map<CBandwidth*, std::chrono::steady_clock::time_point> m_holds;
  bool m_bAnyHeld = false;  // some transfer is paused by the pace
  std::thread m_thread;
};

} // namespace net::curl
