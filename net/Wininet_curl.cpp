// The session layer over the process's one transport loop of libcurl (net/CurlLoop.h): a pull
// adapter. The loop's write callback appends to the request's own buffer and pauses the transfer when
// it is full, so memory stays bounded; the session's reads take from that buffer.
#include "net/Wininet.h"

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

#include "core/Log.h"
#include "net/Bandwidth.h"
#include "net/CurlErrors.h"
#include "net/CurlLoop.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Utf.h"

namespace net {

using namespace platform;

namespace {

// How often a wait looks at the stop flag and the silence clock.
constexpr int kPollMs = 20;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The system's authorities and the one more the process was given, as one PEM bundle; empty when
// none was given (the library's own default then holds). Written once, before any request.
std::string& Authorities() {
  static std::string bundle;
  return bundle;
}

// The same bundle as a file the library can name: it reads a named bundle once and keeps the parsed
// store for every connection after, where a bundle handed over in memory is parsed again for each
// new connection (a few milliseconds of the CPU each). A file in memory, gone with the process.
class CAuthorityFile {
 public:
  ~CAuthorityFile() { Close(); }
  // Writes the bundle to a new file; false when the system offers no such file.
  bool Write(const std::string& bundle) {
    // A new name each time, the old file closed only after: the library's kept store is for the
    // name it read, and a number given back at once would be the old name.
    const int fd = ::memfd_create("valdris-authorities", MFD_CLOEXEC);
    Close();
    if (fd < 0) return false;
    m_fd = fd;
    for (std::size_t at = 0; at < bundle.size();) {
      const ssize_t n = ::write(m_fd, bundle.data() + at, bundle.size() - at);
      if (n <= 0) {
        Close();
        return false;
      }
      at += static_cast<std::size_t>(n);
    }
    m_strPath = "/proc/self/fd/" + std::to_string(m_fd);
    return true;
  }
  const std::string& Path() const { return m_strPath; }

 private:
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_strPath.clear();
  }
  int m_fd = -1;
  std::string m_strPath;
};

CAuthorityFile& AuthorityFile() {
  static CAuthorityFile file;
  return file;
}

// The system's bundle of authorities as the library finds it by default; empty when it names none.
const std::string& SystemBundlePath() {
  static const std::string path = [] {
    std::string found;
    if (CURL* probe = curl_easy_init()) {
      char* named = nullptr;
      if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &named) == CURLE_OK && named != nullptr) found = named;
      curl_easy_cleanup(probe);
    }
    std::uint64_t size = 0;
    if (found.empty() || platform::GetFileSizeOf(platform::WidenUtf8(found), size) != platform::ERROR_SUCCESS ||
        size == 0)
      found.clear();
    return found;
  }();
  return path;
}

struct CurlEasyDeleter {
  void operator()(void* easy) const { curl_easy_cleanup(static_cast<CURL*>(easy)); }
};

// What the session fixes for every request it opens.
struct Session {
  std::string userAgent;
  std::uint32_t timeoutMs = kDefaultTimeoutMs;
};

} // namespace

// A session is a thin synchronous layer over the process's transport loop: its request is a transfer
// on the loop, and the calls wait on the transfer's state.
struct CWininet::Impl {
  Impl() { GlobalInit(); }
  ~Impl() { CloseRequest(); }
  bool Open(std::u16string_view userAgent);
  bool OpenRequest(std::u16string_view url, std::u16string_view headers, bool sentEarly);
  void CloseRequest();
  // Sets up the request and hands it to the loop; nothing is waited for.
  bool StartRequest(std::u16string_view url, std::u16string_view headers, bool early = false);
  bool Read(void* buffer, std::size_t size, std::uint32_t& bytesRead);
  // Waits with the transfer's lock held until `ready` holds or the transfer ended; false on a stop
  // request or when the server kept silent for the time-out.
  template <typename Ready>
  bool Await(std::unique_lock<std::mutex>& lock, Ready ready);
  bool Fail(platform::ErrorCode code) {
    m_dwLastError = code;
    return false;
  }
  // The open request's answer, once its headers are in; null before.
  curl::Transfer* Answered() const;

  std::unique_ptr<Session> m_hSession;
  std::shared_ptr<curl::CLoop> m_loop;
  std::shared_ptr<curl::Transfer> m_hRequest;
  platform::ErrorCode m_dwLastError = 0;
  std::uint32_t m_dwTimeoutMs = kDefaultTimeoutMs;
  const std::atomic<bool>* m_pbRunning = nullptr;
  CSilence m_silence;  // since the last byte or header line
  std::uint64_t m_nSeenActivity = 0;
  Tick m_tick = &platform::TickCount32;
  bool m_bSentEarly = false;  // the open request went out before its caller opened it
  bool m_bOwnConnection = false;  // never a stream beside others on a shared connection
  bool m_bDecoding = false;       // compressed codings offered and decoded
  CBandwidth* m_pBandwidth = nullptr;
};

bool CWininet::Impl::Open(std::u16string_view userAgent) {
  CloseRequest();
  if (!m_loop) {
    m_loop = curl::CLoop::Acquire(m_bOwnConnection);
    if (!m_loop) return Fail(ERROR_INTERNET_OUT_OF_HANDLES);
  }
  auto session = std::make_unique<Session>();
  session->userAgent = NarrowUtf8(userAgent);
  session->timeoutMs = m_dwTimeoutMs;
  m_hSession = std::move(session);
  return true;
}

void CWininet::Impl::CloseRequest() {
  if (m_hRequest) m_loop->Abandon(m_hRequest);
  m_hRequest.reset();
  m_bSentEarly = false;
}

curl::Transfer* CWininet::Impl::Answered() const {
  if (!m_hRequest) return nullptr;
  const std::lock_guard<std::mutex> lock(m_hRequest->mutex);
  return m_hRequest->headersDone ? m_hRequest.get() : nullptr;
}

bool CWininet::Impl::StartRequest(std::u16string_view url, std::u16string_view headers, bool early) {
  CloseRequest();
  if (!m_hSession) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  if (!m_loop) {
    m_loop = curl::CLoop::Acquire(m_bOwnConnection);
    if (!m_loop) return Fail(ERROR_INTERNET_OUT_OF_HANDLES);
  }
  const std::string target = NarrowUtf8(url);
  const bool secure = strncasecmp(target.c_str(), "https://", 8) == 0;
  if (strncasecmp(target.c_str(), "http://", 7) != 0 && !secure) return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  std::unique_ptr<void, CurlEasyDeleter> handle(curl_easy_init());
  if (!handle) return Fail(ERROR_INTERNET_OUT_OF_HANDLES);
  auto transfer = std::make_shared<curl::Transfer>();
  auto* easy = static_cast<CURL*>(handle.get());

  // Extra header lines as the caller gives them, then the no-cache pragma.
  curl_slist* list = nullptr;
  const std::string headerText = NarrowUtf8(headers);
  std::size_t start = 0;
  while (start < headerText.size()) {
    std::size_t end = headerText.find("\r\n", start);
    if (end == std::string::npos) end = headerText.size();
    if (end > start) list = curl_slist_append(list, headerText.substr(start, end - start).c_str());
    start = end + 2;
  }
  list = curl_slist_append(list, "Pragma: no-cache");
  list = curl_slist_append(list, "Cache-Control: no-cache");
  transfer->headerList = list;

  static_assert(sizeof(transfer->errorText) >= CURL_ERROR_SIZE);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorText);
  curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, m_hSession->userAgent.c_str());
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_hSession->timeoutMs));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A request closed while its name is still being resolved must not wait for the resolver: the
  // lookup thread is left to finish on its own, so a stop is never held up by a slow DNS answer.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  // Under a cap the library hands over about 10 ms of the cap's bytes at a time, so that the pace,
  // which pauses the transfers once bytes put the run ahead, lets little more through than the cap.
  long receiveBuffer = curl::Transfer::kReceiveBuffer;
  if (m_pBandwidth != nullptr && m_pBandwidth->Cap() > 0)
    receiveBuffer = static_cast<long>(std::clamp<std::uint64_t>(m_pBandwidth->Cap() / 100, 1024, receiveBuffer));
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receiveBuffer);
  // HTTP/2 where the server offers it over TLS; a request then waits for a connection of the pool
  // that can carry it beside others rather than opening one more. Plain HTTP stays HTTP/1.1, where
  // such a wait would only hold requests back, and so does a session that wants a connection of its
  // own (the library never puts an HTTP/1.1 request on an HTTP/2 connection).
  if (secure && !m_bOwnConnection) {
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }
  // A bundle named as a file is parsed once per loop and its store kept for every connection after,
  // but only without a folder of authorities beside it: with one (the system's default) every new
  // connection parses the whole bundle again, milliseconds of the CPU each. The system's bundle
  // holds what its folder holds, so the folder is left out wherever a bundle is named.
  if (const std::string& named = AuthorityFile().Path(); !named.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, named.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  } else if (const std::string& authorities = Authorities(); !authorities.empty()) {
    curl_blob blob{const_cast<char*>(authorities.data()), authorities.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  } else if (!SystemBundlePath().empty()) {
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  // Every coding the library was built to decode is offered (gzip, and zstd or brotli where built in).
  if (m_bDecoding) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  transfer->bandwidth = m_pBandwidth;
  transfer->early = early;
  transfer->easy = handle.release();
  if (!m_loop->Start(transfer)) {
    curl_easy_cleanup(static_cast<CURL*>(transfer->easy));
    curl_slist_free_all(list);
    return Fail(ERROR_INTERNET_INTERNAL_ERROR);
  }
  m_hRequest = std::move(transfer);
  m_nSeenActivity = 0;
  m_silence.Restart(m_tick());
  return true;
}

template <typename Ready>
bool CWininet::Impl::Await(std::unique_lock<std::mutex>& lock, Ready ready) {
  curl::Transfer& transfer = *m_hRequest;
  while (!ready() && !transfer.done) {
    transfer.changed.wait_for(lock, std::chrono::milliseconds(kPollMs));
    if (ready() || transfer.done) break;
    if (m_pbRunning != nullptr && !m_pbRunning->load()) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
    // The clock is the owner's: it is read on this thread only.
    if (transfer.activity != m_nSeenActivity) {
      m_nSeenActivity = transfer.activity;
      m_silence.Restart(m_tick());
    } else if (m_silence.Look(m_tick()) >= m_dwTimeoutMs) {
      return Fail(ERROR_INTERNET_TIMEOUT);
    }
  }
  return true;
}

bool CWininet::Impl::OpenRequest(std::u16string_view url, std::u16string_view headers, bool sentEarly) {
  const bool early = sentEarly && m_bSentEarly;
  if (!early && !StartRequest(url, headers)) return false;
  m_bSentEarly = false;
  // The wait for the answer starts now, whenever the request went out.
  m_silence.Restart(m_tick());
  std::unique_lock<std::mutex> lock(m_hRequest->mutex);
  m_nSeenActivity = m_hRequest->activity;
  if (m_hRequest->early) {
    // Taken up: its body may come now.
    m_hRequest->early = false;
    if (m_hRequest->paused) {
      m_hRequest->paused = false;
      m_loop->Resume(m_hRequest);
    }
  }
  if (!Await(lock, [this] { return m_hRequest->headersDone; })) return false;
  if (m_hRequest->headersDone) return true;
  // An early request that failed before its answer is sent again, so it fails only as a fresh one would.
  if (early) {
    lock.unlock();
    return OpenRequest(url, headers, false);
  }
  return Fail(m_hRequest->result == CURLE_OK ? ERROR_HTTP_INVALID_SERVER_RESPONSE
                                             : ErrorFromCurl(m_hRequest->result, m_hRequest->certificateResult));
}

bool CWininet::Impl::Read(void* buffer, std::size_t size, std::uint32_t& bytesRead) {
  bytesRead = 0;
  if (!m_hRequest) {
    Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    core::theLog.Write(core::LOG_ERROR, u"InternetReadFile - (%ld)", m_dwLastError);
    return false;
  }
  curl::Transfer& transfer = *m_hRequest;
  std::unique_lock<std::mutex> lock(transfer.mutex);
  if (transfer.Buffered() == 0 && !transfer.done) {
    if (!Await(lock, [&transfer] { return transfer.Buffered() > 0; })) {
      // A wait ended by the owner's stop request is no failure of the network.
      if (m_dwLastError != ERROR_INTERNET_OPERATION_CANCELLED)
        core::theLog.Write(core::LOG_ERROR, u"InternetQueryDataAvailable - (%ld)", m_dwLastError);
      return false;
    }
  }
  if (transfer.Buffered() == 0) {
    if (transfer.result == CURLE_OK) return true;  // the end of the body
    Fail(ErrorFromCurl(transfer.result, transfer.certificateResult));
    core::theLog.Write(core::LOG_ERROR, u"InternetQueryDataAvailable - (%ld)", m_dwLastError);
    return false;
  }
  const std::size_t n = std::min({transfer.Buffered(), size, HTTP_BUFFER_SIZE});
  std::memcpy(buffer, transfer.body.data() + transfer.bodyRead, n);
  transfer.bodyRead += n;
  bytesRead = static_cast<std::uint32_t>(n);
  if (transfer.paused && transfer.Buffered() < curl::Transfer::kHighWater / 2) {
    // Room again: let the held data in. The no-data clock starts afresh, since the pause was ours.
    transfer.paused = false;
    m_silence.Restart(m_tick());
    lock.unlock();
    m_loop->Resume(m_hRequest);
  }
  return true;
}

CWininet::CWininet() : m_impl(std::make_unique<Impl>()) {}
CWininet::~CWininet() = default;
bool CWininet::Open(std::u16string_view userAgent) { return m_impl->Open(userAgent); }
bool CWininet::OpenRequest(std::u16string_view url, std::u16string_view headers, bool sentEarly) {
  return m_impl->OpenRequest(url, headers, sentEarly);
}
bool CWininet::SendEarly(std::u16string_view url, std::u16string_view headers) {
  // Handed to the loop, the request goes out at once; the server answers while the caller is busy.
  if (!m_impl->StartRequest(url, headers, true)) {
    m_impl->CloseRequest();
    return false;
  }
  m_impl->m_bSentEarly = true;
  return true;
}
void CWininet::CloseRequest() { m_impl->CloseRequest(); }
std::uint64_t CWininet::UnreadBytes() const {
  if (!m_impl->m_hRequest) return 0;
  const std::lock_guard<std::mutex> lock(m_impl->m_hRequest->mutex);
  return m_impl->m_hRequest->Buffered();
}
void CWininet::CloseSession() {
  m_impl->CloseRequest();
  m_impl->m_hSession.reset();
}
bool CWininet::QueryStatusCode(std::int32_t& code) {
  const curl::Transfer* answer = m_impl->Answered();
  if (answer == nullptr) return m_impl->Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  code = answer->status;  // set once, before headersDone
  return true;
}
bool CWininet::QueryContentLength(std::uint64_t& length) {
  const curl::Transfer* answer = m_impl->Answered();
  if (answer == nullptr) return m_impl->Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  if (answer->contentLength < 0) return m_impl->Fail(ERROR_HTTP_HEADER_NOT_FOUND);
  length = static_cast<std::uint64_t>(answer->contentLength);
  return true;
}

bool CWininet::QueryHeader(std::string_view name, std::string& value) {
  value.clear();
  const curl::Transfer* answer = m_impl->Answered();
  if (answer == nullptr) return m_impl->Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  // Header names are case-insensitive; the first of several is the one.
  for (const auto& [key, text] : answer->headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      value = text;
      return true;
    }
  }
  return m_impl->Fail(ERROR_HTTP_HEADER_NOT_FOUND);
}
std::u16string CWininet::AnsweredBy() const {
  const curl::Transfer* answer = m_impl->Answered();
  return answer != nullptr ? platform::WidenUtf8(answer->answeredBy) : std::u16string();
}
std::u16string CWininet::ProtocolUsed() const {
  const curl::Transfer* answer = m_impl->Answered();
  return answer != nullptr ? platform::WidenUtf8(answer->protocol) : std::u16string();
}
bool CWininet::Read(void* buffer, std::size_t size, std::uint32_t& bytesRead) {
  return m_impl->Read(buffer, size, bytesRead);
}
void CWininet::SetTimeout(std::uint32_t milliseconds) { m_impl->m_dwTimeoutMs = milliseconds; }

void CWininet::SetClock(Tick tick) { m_impl->m_tick = std::move(tick); }

void CWininet::SetDecoding(bool decode) { m_impl->m_bDecoding = decode; }
bool CWininet::IsCoded() {
  if (!m_impl->m_bDecoding) return false;
  const platform::ErrorCode kept = m_impl->m_dwLastError;
  std::string coding;
  const bool coded = QueryHeader("Content-Encoding", coding) && !IsIdentityCoding(coding);
  m_impl->m_dwLastError = kept;
  return coded;
}

void CWininet::AllowConnectionsPerServer(unsigned shared, unsigned own) {
  // Each pool is held to its share: a server that closes its HTTP/2 connections every few requests
  // makes the library open new ones while the old drain, up to whatever it may.
  if (shared > 0)
    if (const std::shared_ptr<curl::CLoop> loop = curl::CLoop::Acquire(false))
      loop->AllowConnectionsPerHost(static_cast<long>(shared));
  if (own > 0)
    if (const std::shared_ptr<curl::CLoop> loop = curl::CLoop::Acquire(true))
      loop->AllowConnectionsPerHost(static_cast<long>(own));
}
void CWininet::LimitBody(std::uint64_t more) {
  if (!m_impl->m_hRequest) return;
  curl::Transfer& transfer = *m_impl->m_hRequest;
  const std::lock_guard<std::mutex> lock(transfer.mutex);
  // The reader stands at what was taken less what it has not read yet.
  const std::uint64_t at = transfer.accepted - transfer.Buffered();
  transfer.limit = std::min(transfer.limit, at + more);
}
bool CWininet::SetBandwidth(CBandwidth* bandwidth) {
  m_impl->m_pBandwidth = bandwidth;
  return true;
}
void CWininet::SetOwnConnection(bool own) {
  if (own == m_impl->m_bOwnConnection) return;
  // The other loop's pool from the next request on.
  m_impl->CloseRequest();
  m_impl->m_loop.reset();
  m_impl->m_bOwnConnection = own;
}

bool CWininet::TrustOneMoreAuthority(const std::string& pem, std::string& problem) {
  if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    problem = "not a certificate in PEM form";
    return false;
  }
  GlobalInit();
  // A second one (a build's and the command line's) joins the first.
  if (!Authorities().empty()) {
    Authorities() += pem + "\n";
    AuthorityFile().Write(Authorities());
    return true;
  }
  // The system's bundle, where the library finds it by default, then the one more: a request given
  // a bundle of its own looks no further.
  std::string bundle;
  constexpr std::uint64_t kLargestBundle = 64u << 20;
  if (const std::string& path = SystemBundlePath(); !path.empty() && !ReadSmallFile(WidenUtf8(path), kLargestBundle, bundle))
    bundle.clear();
  Authorities() = bundle + "\n" + pem + "\n";
  AuthorityFile().Write(Authorities());
  return true;
}
void CWininet::SetRunningFlag(const std::atomic<bool>* running) { m_impl->m_pbRunning = running; }
platform::ErrorCode CWininet::LastError() const { return m_impl->m_dwLastError; }

} // namespace net
