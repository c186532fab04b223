#pragma once
// nginx serving a folder on a free loopback port, started for a test and stopped after it.
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace testsupport {

class NginxServer {
 public:
  // Serves root (a fresh folder when none is given) at http://127.0.0.1:PORT/, or over TLS with a
  // certificate of its own (signed by nobody a client trusts; made for `tlsName`, a subject
  // alternative name such as "IP:127.0.0.1") at https://, speaking HTTP/2 beside HTTP/1.1.
  // directives: more of nginx's settings for the server ("http2_max_concurrent_streams 1;").
  explicit NginxServer(std::filesystem::path root = {}, std::uint16_t port = 0, bool tls = false,
                       const std::string& tlsName = "IP:127.0.0.1", const std::string& directives = "");
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  void Stop();
  bool Started() const { return m_pid > 0; }
  std::uint16_t Port() const { return m_port; }
  const std::filesystem::path& Root() const { return m_root; }
  std::string Url(const std::string& path) const;
  // Writes a file below the root (folders made as needed).
  void Put(const std::string& relative, const std::string& bytes) const;
  // The TLS certificate (PEM), for a client told to trust it.
  std::filesystem::path Certificate() const { return m_work / "cert.pem"; }

 private:
  TempDir m_work;
  std::filesystem::path m_root;
  std::uint16_t m_port = 0;
  bool m_bTls = false;
  std::string m_prefix;  // the path of this server's folder in its addresses ("" when it is the root)
  long m_pid = -1;
};


} // namespace testsupport
