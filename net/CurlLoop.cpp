#include "net/CurlLoop.h"

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <strings.h>

#include "core/Text.h"
#include "net/Bandwidth.h"

namespace net::curl {

namespace {

// X509_V_ERR_HOSTNAME_MISMATCH: the name the certificate was made for is not the server's.
constexpr long kHostnameMismatch = 62;
// The loop looks at its commands at least this often even when no socket stirs.
constexpr int kIdlePollMs = 1000;
// While transfers run it looks more often: over HTTP/2 the library can have taken in a stream's
// bytes along with another's and then show no socket stirring for them, so such a stream waited
// for the next look (a second, now and then near a run's end, with libcurl 7.88).
constexpr int kBusyPollMs = 50;

bool IsFollowedRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

const char* ProtocolName(long version) {
  switch (version) {
    case CURL_HTTP_VERSION_1_0: return "HTTP/1.0";
    case CURL_HTTP_VERSION_2_0: return "HTTP/2";
    case CURL_HTTP_VERSION_3: return "HTTP/3";
    default: return "HTTP/1.1";
  }
}

} // namespace

std::shared_ptr<CLoop> CLoop::Acquire(bool ownConnections) {
  static std::mutex mutex;
  static std::weak_ptr<CLoop> shared[2];
  const std::lock_guard<std::mutex> lock(mutex);
  std::weak_ptr<CLoop>& kept = shared[ownConnections ? 1 : 0];
  std::shared_ptr<CLoop> loop = kept.lock();
  if (!loop) {
    loop.reset(new CLoop());  // the constructor is private: make_shared cannot reach it
    if (loop->m_multi == nullptr) return nullptr;
    kept = loop;
  }
  return loop;
}

CLoop::CLoop() {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return;
  // Requests to one host wait for a connection that can carry them beside others rather than open
  // new ones; nginx allows 128 streams a connection, the library's own limit is 100.
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  m_multi = multi;
  m_thread = std::thread([this] { Run(); });
}

CLoop::~CLoop() {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_bEnd = true;
  }
  if (m_multi == nullptr) return;
  curl_multi_wakeup(static_cast<CURLM*>(m_multi));
  if (m_thread.joinable()) m_thread.join();
  for (const std::shared_ptr<Transfer>& transfer : m_transfers) {
    curl_multi_remove_handle(static_cast<CURLM*>(m_multi), static_cast<CURL*>(transfer->easy));
    Free(*transfer);
  }
  for (Command& command : m_commands)
    if (command.kind == Command::Kind::Start) Free(*command.transfer);
  curl_multi_cleanup(static_cast<CURLM*>(m_multi));
}

void CLoop::Free(Transfer& transfer) {
  curl_easy_cleanup(static_cast<CURL*>(transfer.easy));
  transfer.easy = nullptr;
  curl_slist_free_all(static_cast<curl_slist*>(transfer.headerList));
  transfer.headerList = nullptr;
}

bool CLoop::Start(const std::shared_ptr<Transfer>& transfer) {
  auto* easy = static_cast<CURL*>(transfer->easy);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CLoop::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CLoop::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
  transfer->loop = this;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bEnd) return false;
    m_commands.push_back({Command::Kind::Start, transfer});
  }
  curl_multi_wakeup(static_cast<CURLM*>(m_multi));
  return true;
}

void CLoop::Resume(const std::shared_ptr<Transfer>& transfer) { Post({Command::Kind::Resume, transfer}); }

void CLoop::Abandon(const std::shared_ptr<Transfer>& transfer) { Post({Command::Kind::Abandon, transfer}); }

void CLoop::AllowConnectionsPerHost(long count) {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (count <= m_nHostLimit) return;
    m_nHostLimit = count;
  }
  Post({Command::Kind::Limit, nullptr, count});
}

void CLoop::Post(Command command) {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_commands.push_back(std::move(command));
  }
  curl_multi_wakeup(static_cast<CURLM*>(m_multi));
}

void CLoop::Take(Command& command) {
  auto* multi = static_cast<CURLM*>(m_multi);
  Transfer* const transfer = command.transfer.get();  // none for a limit
  const auto on = std::find(m_transfers.begin(), m_transfers.end(), command.transfer);
  switch (command.kind) {
    case Command::Kind::Limit:
      curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, command.limit);
      break;
    case Command::Kind::Start:
      if (curl_multi_add_handle(multi, static_cast<CURL*>(transfer->easy)) == CURLM_OK) {
        m_transfers.push_back(command.transfer);
      } else {
        const std::lock_guard<std::mutex> lock(transfer->mutex);
        transfer->done = true;
        transfer->result = CURLE_OUT_OF_MEMORY;
        transfer->changed.notify_all();
      }
      break;
    case Command::Kind::Resume:
      // A transfer that ended meanwhile is no longer the loop's; one the pace holds goes on with the
      // others once their wait is over.
      if (on != m_transfers.end() && !transfer->held) curl_easy_pause(static_cast<CURL*>(transfer->easy), CURLPAUSE_CONT);
      break;
    case Command::Kind::Abandon:
      if (on != m_transfers.end()) {
        curl_multi_remove_handle(multi, static_cast<CURL*>(transfer->easy));
        Free(*transfer);
        m_transfers.erase(on);
      }
      break;
  }
}

void CLoop::Finish(void* easy, int result) {
  auto* handle = static_cast<CURL*>(easy);
  Transfer* raw = nullptr;
  curl_easy_getinfo(handle, CURLINFO_PRIVATE, &raw);
  const auto on = std::find_if(m_transfers.begin(), m_transfers.end(),
                               [raw](const std::shared_ptr<Transfer>& t) { return t.get() == raw; });
  if (on == m_transfers.end()) return;
  const std::shared_ptr<Transfer> transfer = *on;
  long certificate = 0;
  if (result == CURLE_PEER_FAILED_VERIFICATION) {
    curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &certificate);
    // The library checks the name itself after the chain, and says so only in its words.
    if (std::strstr(transfer->errorText, "subject name") != nullptr) certificate = kHostnameMismatch;
  }
  curl_multi_remove_handle(static_cast<CURLM*>(m_multi), handle);
  Free(*transfer);
  m_transfers.erase(on);
  const std::lock_guard<std::mutex> lock(transfer->mutex);
  transfer->done = true;
  transfer->result = result;
  transfer->certificateResult = certificate;
  transfer->changed.notify_all();
}

void CLoop::Run() {
  auto* multi = static_cast<CURLM*>(m_multi);
  std::vector<Command> commands;
  for (;;) {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      if (m_bEnd) return;
      commands.swap(m_commands);
    }
    for (Command& command : commands) Take(command);
    commands.clear();
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued))
      if (message->msg == CURLMSG_DONE) Finish(message->easy_handle, message->data.result);
    const std::chrono::milliseconds wait = Pace();
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
}

void CLoop::Hold(CBandwidth* bandwidth, std::uint32_t ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  auto [at, added] = m_holds.emplace(bandwidth, until);
  if (!added && at->second < until) at->second = until;
}

std::chrono::milliseconds CLoop::Pace() {
  std::chrono::milliseconds wait(m_transfers.empty() ? kIdlePollMs : kBusyPollMs);
  // Without a cap reached nothing is held: the transfers are not looked at.
  if (m_holds.empty() && !m_bAnyHeld) return wait;
  const auto now = std::chrono::steady_clock::now();
  for (auto at = m_holds.begin(); at != m_holds.end();) {
    if (at->second <= now) {
      at = m_holds.erase(at);
    } else {
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(at->second - now));
      ++at;
    }
  }
  m_bAnyHeld = false;
  for (const std::shared_ptr<Transfer>& transfer : m_transfers) {
    const bool hold =
        transfer->bodyBegun && transfer->bandwidth != nullptr && m_holds.count(transfer->bandwidth) > 0;
    m_bAnyHeld = m_bAnyHeld || hold;
    if (hold == transfer->held) continue;
    transfer->held = hold;
    if (hold) {
      curl_easy_pause(static_cast<CURL*>(transfer->easy), CURLPAUSE_RECV);
      continue;
    }
    // A transfer whose reader has not made room yet waits for the reader.
    bool full = false;
    {
      const std::lock_guard<std::mutex> lock(transfer->mutex);
      full = transfer->paused;
    }
    // Letting it go may hand it bytes held back at once (and hold the run again).
    if (!full) curl_easy_pause(static_cast<CURL*>(transfer->easy), CURLPAUSE_CONT);
  }
  return wait;
}

std::size_t CLoop::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  auto* easy = static_cast<CURL*>(transfer->easy);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.size() > 5 && strncasecmp(line.data(), "HTTP/", 5) == 0) {
    // A new answer's status line: its headers start afresh.
    transfer->blockHeaders.clear();
    transfer->blockHasLocation = false;
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    std::string name(core::TrimBlanks(line.substr(0, colon)));
    if (strcasecmp(name.c_str(), "location") == 0) transfer->blockHasLocation = true;
    transfer->blockHeaders.emplace_back(std::move(name), core::TrimBlanks(line.substr(colon + 1)));
  }
  const std::lock_guard<std::mutex> lock(transfer->mutex);
  ++transfer->activity;
  if (line == "\r\n" || line == "\n") {
    // The end of one header block: a 1xx block or a redirect that will be followed is not final.
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    const bool followed = IsFollowedRedirect(code) && transfer->blockHasLocation;
    // Trailers after the body end a block too: the answer's own headers stay.
    if (code >= 200 && !followed && !transfer->headersDone) {
      curl_off_t contentLength = -1;
      curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
      char* url = nullptr;
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
      long version = 0;
      curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
      transfer->status = static_cast<std::int32_t>(code);
      transfer->contentLength = contentLength;
      transfer->answeredBy = url != nullptr ? url : "";
      transfer->protocol = ProtocolName(version);
      transfer->headers = std::move(transfer->blockHeaders);
      transfer->headersDone = true;
      transfer->changed.notify_all();
    }
    transfer->blockHeaders.clear();
    transfer->blockHasLocation = false;
  }
  return length;
}

std::size_t CLoop::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  const std::size_t length = size * count;
  transfer->bodyBegun = true;
  const std::lock_guard<std::mutex> lock(transfer->mutex);
  // Nothing more is wanted: the transfer waits (unread, uncounted) until its reader gives it up.
  if (transfer->accepted >= transfer->limit) return CURL_WRITEFUNC_PAUSE;
  // The run is ahead of its cap: nothing comes in until its wait is over.
  if (transfer->bandwidth != nullptr && transfer->loop->m_holds.count(transfer->bandwidth) > 0) {
    transfer->held = true;
    transfer->loop->m_bAnyHeld = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (transfer->early || transfer->Buffered() >= Transfer::kHighWater) {
    transfer->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (transfer->bodyRead > 0 && transfer->bodyRead == transfer->body.size()) {
    transfer->body.clear();
    transfer->bodyRead = 0;
  } else if (transfer->bodyRead >= Transfer::kHighWater) {
    transfer->body.erase(0, transfer->bodyRead);
    transfer->bodyRead = 0;
  }
  // Bytes past what the reader will read are dropped, not kept nor counted.
  const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(length, transfer->limit - transfer->accepted));
  // Only a reader that found nothing to read waits for more.
  const bool waited = transfer->Buffered() == 0;
  transfer->body.append(data, taken);
  transfer->accepted += taken;
  ++transfer->activity;
  if (waited) transfer->changed.notify_all();
  // Only an accepted answer's bytes are the run's: an error page is nobody's file.
  if (transfer->bandwidth != nullptr && transfer->status / 100 == 2) {
    if (const std::uint32_t wait = transfer->bandwidth->Arrived(taken); wait > 0) transfer->loop->Hold(transfer->bandwidth, wait);
  }
  return length;
}

} // namespace net::curl
