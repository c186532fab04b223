#pragma once
// The HTTP session layer. A request is opened by the owning CHttpClient; the caller then asks for the
// status and length and reads the body in pieces of at most HTTP_BUFFER_SIZE bytes. The session keeps
// its connections for the next requests. Implemented over the process's one loop of libcurl's multi
// interface on Linux and over WinINet on Windows.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ErrorCodes.h"

namespace net {

class CBandwidth;

constexpr std::size_t HTTP_BUFFER_SIZE = 8192;
constexpr std::uint32_t kDefaultTimeoutMs = 30000;
// Redirections followed for one request before it fails with ERROR_HTTP_REDIRECT_FAILURE.
constexpr int kMaxRedirects = 10;

// The millisecond tick (32-bit, wrapping) that time-outs are measured by.
using Tick = std::function<std::uint32_t()>;

// How long a connection has kept silent, as the time spent waiting on it: each step of the clock
// between two looks counts up to kLongestStepMs (the waits look every few tens of milliseconds), so
// a machine that slept, or a clock set forward, is no server's silence.
class CSilence {
 public:
  static constexpr std::uint32_t kLongestStepMs = 1000;
  void Restart(std::uint32_t now) {
    m_dwLastLook = now;
    m_dwSilentMs = 0;
  }
  std::uint32_t Look(std::uint32_t now) {
    const std::uint32_t step = now - m_dwLastLook;
    m_dwSilentMs += step < kLongestStepMs ? step : kLongestStepMs;
    m_dwLastLook = now;
    return m_dwSilentMs;
  }

 private:
  std::uint32_t m_dwLastLook = 0;
  std::uint32_t m_dwSilentMs = 0;
};

// Whether a Content-Encoding value names no coding at all (empty, or "identity" in any case).
inline bool IsIdentityCoding(std::string_view coding) {
  while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
  while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
  constexpr std::string_view identity = "identity";
  if (coding.empty()) return true;
  if (coding.size() != identity.size()) return false;
  for (std::size_t i = 0; i < identity.size(); ++i)
    if ((coding[i] | 0x20) != identity[i]) return false;
  return true;
}

class CWininet {
 public:
  CWininet();
  virtual ~CWininet();
  CWininet(const CWininet&) = delete;
  CWininet& operator=(const CWininet&) = delete;

  // Opens (or replaces) the session with the user agent and the time-outs.
  bool Open(std::u16string_view userAgent);
  // Sends a GET for url with the extra header lines ("\r\n"-separated) and waits until the final
  // response's headers have arrived, redirections followed. Caches are bypassed. With sentEarly, the
  // caller says SendEarly sent this very request: it is taken up (and sent again should it have
  // failed before its answer) instead of sent anew.
  bool OpenRequest(std::u16string_view url, std::u16string_view headers, bool sentEarly = false);
  // Sends a GET as OpenRequest would, without waiting for it, so the server can answer while the
  // caller finishes other work; false when it could not be sent. Any other call but OpenRequest with
  // sentEarly drops it.
  bool SendEarly(std::u16string_view url, std::u16string_view headers);
  void CloseRequest();
  // Body bytes of the open request that arrived from the network and were not read yet (the transport
  // keeps up to a bounded amount ahead of the reader).
  std::uint64_t UnreadBytes() const;
  void CloseSession();

  bool QueryStatusCode(std::int32_t& code);
  // The Content-Length of the response; ERROR_HTTP_HEADER_NOT_FOUND when it has none.
  bool QueryContentLength(std::uint64_t& length);
  // The value of one header of the final response (name in any letter case); false when it has none.
  bool QueryHeader(std::string_view name, std::string& value);
  // The address that gave the open request's answer, redirections followed; empty when none is open.
  std::u16string AnsweredBy() const;
  // The protocol of the open request's answer ("HTTP/1.1", "HTTP/2"); empty when none is open.
  std::u16string ProtocolUsed() const;
  // The caller reads at most `more` further bytes of the open answer's body: the transport brings
  // no more than that (a range whose end moved back), and the limit only ever moves back.
  void LimitBody(std::uint64_t more);
  // Up to size (at most HTTP_BUFFER_SIZE) bytes of the body; bytesRead = 0 at its end.
  bool Read(void* buffer, std::size_t size, std::uint32_t& bytesRead);

  // Time-out for connecting and for waiting for data; the default is 30 seconds.
  void SetTimeout(std::uint32_t milliseconds);
  // A flag that, once false, makes every wait end with ERROR_INTERNET_OPERATION_CANCELLED.
  void SetRunningFlag(const std::atomic<bool>* running);
  // The clock of the time-outs; the system's tick unless the owner gives one.
  void SetClock(Tick tick);
  // Lets the process keep this many connections to one server open at once: `shared` for requests
  // that may go as streams beside others, `own` for those over connections of their own (the curl
  // transport keeps a pool of each, so that their sum is what a run asked for; WinINet one pool,
  // which takes the sum). Never fewer than allowed already.
  static void AllowConnectionsPerServer(unsigned shared, unsigned own = 0);
  // Requests from now on offer the compressed content codings this layer decodes (gzip at least) and
  // their bodies are read decoded; an answer so coded then has no Content-Length to go by (see
  // IsCoded). For whole documents only: a range of a coded body is no range of the file.
  void SetDecoding(bool decode);
  // Whether the open answer's body came in a content coding (and is read decoded).
  bool IsCoded();
  // Requests from now on go each over a connection of their own instead of as streams beside others
  // on a shared one (HTTP/2), for transfers of many bytes from servers that cap each connection.
  void SetOwnConnection(bool own);
  // Where the bodies' bytes are counted and, under a cap, paced from the next request on; true when
  // the transport does both itself (pausing its transfers while the run is ahead of its cap), false
  // when its reader must (it outlives its use here).
  bool SetBandwidth(CBandwidth* bandwidth);
  // One more certificate authority that every request of the process trusts besides the system's
  // (a publisher's staging server, the demo's own), as PEM text; given before the first request (a
  // second one joins the first). False, with the reason, when the text is no certificate or the
  // system's HTTP layer takes authorities only from the system's store (Windows).
  static bool TrustOneMoreAuthority(const std::string& pem, std::string& problem);

  // The code of the last failure (a WinINet or Windows code); meaningful after a false result.
  platform::ErrorCode LastError() const;

 private:
  // The system's HTTP layer and the state of the open request.
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

} // namespace net
