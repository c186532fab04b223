/*
 * Serves scripted HTTP answers. The constructor opens the listening socket and starts AcceptLoop,
 * which gives each connection its own Serve thread. Serve reads request heads one after another,
 * records them, and hands each one to Answer, which applies that path's FaultScript. Scripts,
 * events, requests, open sockets and threads are all guarded by m_mutex. The destructor stops
 * accepting before it shuts connections down and joins their threads.
 */
#include "support/FaultServer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace testsupport {

using namespace sockets;

namespace {

// Poll interval for both Accept and Receive, which bounds how long either loop takes to notice
// m_stopping.
constexpr int kAcceptPollMs = 50;
// Longer than any pause a test makes in reading an answer.
constexpr int kSendTimeoutMs = 10000;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The value of a header in a request head, or empty.
std::string HeaderValue(const std::string& head, const std::string& name) {
  // Lowercasing the whole head keeps every offset the same, so a position found in the copy
  // indexes the original. Requiring a preceding CRLF means the request line never matches.
  const std::string lower = Lower(head);
  const std::size_t at = lower.find("\r\n" + Lower(name) + ":");
  if (at == std::string::npos) return {};
  // Skips the CRLF, the name and the colon. For "\r\nRange: bytes=5-", start lands on the space
  // after the colon, which the loop then passes over.
  std::size_t start = at + 3 + name.size();
  const std::size_t end = head.find("\r\n", start);
  while (start < end && head[start] == ' ') ++start;
  return head.substr(start, end - start);
}

// Any status not listed, such as the 503 that busyTimes produces, is sent with the reason
// "Status".
const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

} // namespace

FaultServer::FaultServer() {
  m_listen = ListenLoopback(m_port);
  // The test program aborts when no listening socket can be opened.
  if (m_listen == kNoSocket) std::abort();
  m_acceptor = std::thread([this] { AcceptLoop(); });
}

FaultServer::~FaultServer() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Setting the flag under the mutex means a Wait inside wait_for cannot test its predicate and
    // then miss the notify below.
    m_stopping = true;
  }
  m_wake.notify_all();
  // The acceptor is joined first, so no thread is appended to m_threads while they are being
  // joined.
  m_acceptor.join();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Socket fd : m_open) Shutdown(fd);
  }
  for (std::thread& t : m_threads) t.join();
  Close(m_listen);
}

void FaultServer::Script(const std::string& path, FaultScript script) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_scripts[path] = std::move(script);
}

std::string FaultServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> FaultServer::Events() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_events;
}

std::vector<std::string> FaultServer::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

bool FaultServer::Wait(int ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // wait_for with a predicate returns that predicate's value. Wait therefore gives true when the
  // full pause passed and false when stopping began.
  return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping.load(); });
}

void FaultServer::AcceptLoop() {
  while (!m_stopping) {
    const Socket fd = Accept(m_listen, kAcceptPollMs);
    if (fd == kNoSocket) continue;
    SetNoDelay(fd);
    SetSendTimeout(fd, kSendTimeoutMs);
    ++m_connections;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open.push_back(fd);
    // Taken while m_open is locked, so it records the true peak of open connections.
    m_mostOpen = std::max(m_mostOpen.load(), static_cast<int>(m_open.size()));
    m_threads.emplace_back([this, fd] { Serve(fd); });
  }
}

void FaultServer::Serve(Socket fd) {
  std::string pending;
  char chunk[4096];
  for (;;) {
    std::size_t end;
    // Bytes after the blank line stay in pending as the start of the next request on the same
    // connection.
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      // A short wait at a time, so the server's end never waits for an idle client.
      const long n = Receive(fd, chunk, sizeof chunk, kAcceptPollMs);
      // A timeout only loops while the server runs. Once stopping, a timeout, like a closed or
      // failed read, releases the connection.
      if (n == kTimedOut && !m_stopping) continue;
      if (n <= 0) {
        Release(fd);
        return;
      }
      pending.append(chunk, static_cast<std::size_t>(n));
    }
    // head keeps the CRLF that ends its last header line, which HeaderValue needs to find where a
    // value ends.
    const std::string head = pending.substr(0, end + 2);
    pending.erase(0, end + 4);
    bool refused = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_requests.push_back(head);
      const std::size_t space = head.find(' ');
      // The path is the text between the first two spaces of the request line. For example, "GET
      // /a HTTP/1.1" logs "asked /a".
      m_events.push_back("asked " + head.substr(space + 1, head.find(' ', space + 1) - space - 1));
      const int limit = m_nConnectionLimit.load();
      const auto at = std::find(m_open.begin(), m_open.end(), fd) - m_open.begin();
      // The index in m_open is the connection's place among those still open, in acceptance order.
      // With limit 2 and three connections open, the third (index 2) is refused.
      refused = limit > 0 && at >= limit;
    }
    if (refused) {
      static const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      SendAll(fd, busy.data(), busy.size());
      break;
    }
    // false from Answer closes the connection. true keeps it open for another request.
    if (!Answer(fd, head)) break;
  }
  Release(fd);
}

int FaultServer::OpenNow() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_open.size());
}

void FaultServer::Release(Socket fd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The socket is removed before it is closed, under the lock, so the destructor's shutdown pass
  // never sees a socket that was already closed here.
  m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
  Close(fd);
}

// Sends one answer; false when the connection is to be closed afterwards.
bool FaultServer::Answer(Socket fd, const std::string& head) {
  const std::size_t space = head.find(' ');
  const std::string path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
  // The script is copied under the lock so the rest of the answer runs unlocked. Only the counters
  // in the stored script are consumed.
  FaultScript script;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_scripts.find(path);
    if (found == m_scripts.end()) {
      script.status = 404;
      script.body = "not found";
    } else {
      script = found->second;
      // busyTimes is used up before wrongTimes, and an empty body never consumes wrongTimes. The
      // corrupt copy inverts the middle byte; for "abcd" that is index 2.
      if (found->second.busyTimes > 0) {
        --found->second.busyTimes;
        script.status = 503;
        script.body.clear();
      } else if (found->second.wrongTimes > 0 && !script.body.empty()) {
        --found->second.wrongTimes;
        script.body[script.body.size() / 2] = static_cast<char>(~script.body[script.body.size() / 2]);
      }
    }
  }
  // A stall ends the answer only when the server is stopping.
  if (script.stallBeforeHeaders && !Wait(script.stallMs)) return false;

  int status = script.status;
  std::string body = script.body;
  std::string extra;
  if (!script.contentType.empty()) extra += "Content-Type: " + script.contentType + "\r\n";
  if (!script.contentEncoding.empty()) extra += "Content-Encoding: " + script.contentEncoding + "\r\n";
  if (!script.location.empty()) {
    // A location forces 302 whatever the script's status is, which also keeps the answer out of
    // the range handling below.
    status = 302;
    extra += script.locationName + ": " + script.location + "\r\n";
  }
  const std::string range = HeaderValue(head, "Range");
  // A range is bounded when it has several parts or something after its dash. "bytes=0-9" is
  // bounded; "bytes=5-" is open and goes to the second branch.
  const bool bounded = range.find(',') != std::string::npos ||
                       (range.find('-') != std::string::npos && range.find('-') + 1 < range.size());
  // Ranges apply only to a 200, so 404s, 503s and redirects ignore them. With honourRange false,
  // the whole body is sent as a 200.
  if (status == 200 && !range.empty() && script.honourRange && bounded && script.bodyOffset == 0) {
    // Ranges with ends, "bytes=a-b,c-d": one part answers with its Content-Range, several as the
    // parts of a multipart/byteranges body.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> parts;
    // Without '=', find returns npos, and npos + 1 wraps to 0, which the at != 0 test stops on.
    // "bytes=0-3,8-9" yields the parts (0,3) and (8,9).
    for (std::size_t at = range.find('=') + 1; at != 0 && at < range.size();) {
      const std::size_t comma = range.find(',', at);
      const std::string one = range.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      const std::size_t dash = one.find('-');
      parts.emplace_back(std::strtoull(one.c_str(), nullptr, 10), std::strtoull(one.c_str() + dash + 1, nullptr, 10));
      at = comma == std::string::npos ? range.size() : comma + 1;
    }
    const std::uint64_t size = script.body.size();
    status = 206;
    if (parts.size() == 1) {
      const std::uint64_t first = parts[0].first;
      // rangeToEnd sends more than was asked. For a 10-byte body and "bytes=2-4", the answer is
      // Content-Range 2-9/10 with 8 bytes.
      const std::uint64_t last = script.rangeToEnd ? size - 1 : parts[0].second;
      extra += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
               std::to_string(size) + "\r\n";
      body = script.body.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
    } else {
      const std::string boundary = "00000000000000000042";
      extra += "Content-Type: multipart/byteranges; boundary=" + boundary + "\r\n";
      body.clear();
      for (const auto& [first, last] : parts) {
        body += "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
                std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size) + "\r\n\r\n";
        body += script.body.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
      }
      body += "\r\n--" + boundary + "--\r\n";
    }
  } else if (status == 200 && !range.empty() && script.honourRange) {
    const std::size_t eq = range.find('=');
    const std::uint64_t from = std::strtoull(range.c_str() + eq + 1, nullptr, 10);
    // size counts the whole resource, while body holds only its bytes from bodyOffset on. With
    // bodyOffset 100 and 50 bytes held, "bytes=120-" gives 120-149/150 and body.substr(20, 30).
    const std::uint64_t size = script.bodyOffset + script.body.size();
    if (from >= size || from < script.bodyOffset) {
      status = 416;
      extra += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
      body.clear();
    } else {
      status = 206;
      // For a 10-byte body and "bytes=4-", rangeFromStart gives Content-Range 0-5/10 with the
      // first 6 bytes.
      const std::uint64_t first = script.rangeFromStart ? 0 : from;
      extra += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(first + size - from - 1) + "/" +
               std::to_string(size) + "\r\n";
      body = script.body.substr(static_cast<std::size_t>(first - script.bodyOffset),
                                static_cast<std::size_t>(size - from));
    }
  }
  // rawStatusLine replaces only the status line; the headers still follow the computed status.
  std::string response = script.rawStatusLine.empty()
                             ? "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n"
                             : script.rawStatusLine + "\r\n";
  response += extra;
  if (script.chunked) response += "Transfer-Encoding: chunked\r\n";
  else response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (script.closeAfter) response += "Connection: close\r\n";
  response += "\r\n";
  if (!SendAll(fd, response.data(), response.size())) return false;

  if (script.chunked) {
    std::ostringstream size;
    size << std::hex << body.size() << "\r\n";
    // The body goes out as one chunk, then the zero-size last chunk. Chunked answers are never
    // cut, stalled or dripped.
    std::string chunkText = body.empty() ? std::string() : size.str() + body + "\r\n";
    chunkText += "0\r\n\r\n";
    return SendAll(fd, chunkText.data(), chunkText.size()) && !script.closeAfter;
  }

  std::size_t sent = 0;
  const std::size_t limit =
      script.cutAfter >= 0 ? std::min(body.size(), static_cast<std::size_t>(script.cutAfter)) : body.size();
  while (sent < limit) {
    // The stall happens once, because stallMs is zeroed after it.
    if (script.stallAfter >= 0 && sent == static_cast<std::size_t>(script.stallAfter) && script.stallMs > 0) {
      if (!Wait(script.stallMs)) return false;
      script.stallMs = 0;
    }
    std::size_t piece = limit - sent;
    // Dripping covers the whole body when crawlLast is 0, else only its last crawlLast bytes. With
    // 100 bytes, crawlLast 10 and dripBytes 3, the pieces are 90, 3, 3, 3 and 1.
    const bool dripping = script.crawlLast == 0 || sent + script.crawlLast >= body.size();
    if (!dripping) piece = std::min(piece, body.size() - script.crawlLast - sent);
    if (script.dripBytes > 0 && dripping) piece = std::min(piece, script.dripBytes);
    // Pieces stop at stallAfter, so the pause comes exactly after that many bytes.
    if (script.stallAfter >= 0 && sent < static_cast<std::size_t>(script.stallAfter))
      piece = std::min(piece, static_cast<std::size_t>(script.stallAfter) - sent);
    if (!SendAll(fd, body.data() + sent, piece)) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_events.push_back("cut " + path);
      return false;
    }
    sent += piece;

    if (script.dripDelayMs > 0 && dripping && sent < limit && !Wait(script.dripDelayMs)) return false;
  }
  if (sent == body.size()) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back("sent " + path);
  }
  // Handles a stall at the very end of what is sent, which the loop never reaches. This happens
  // with stallAfter equal to cutAfter, or 0 with an empty body.
  if (script.stallAfter >= 0 && sent == static_cast<std::size_t>(script.stallAfter) && script.stallMs > 0 &&
      !Wait(script.stallMs))
    return false;
  // Only a cutAfter shorter than the body cuts the answer; the connection then closes, after
  // ResetOnClose when reset is set.
  if (script.cutAfter >= 0 && static_cast<std::size_t>(script.cutAfter) < body.size()) {
    if (script.reset) ResetOnClose(fd);
    return false;
  }
  return !script.closeAfter;
}

} // namespace testsupport
