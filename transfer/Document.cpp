/*
 * Reads a listed document into memory from the run's servers, one at a time, until one of them
 * delivers it. It is accepted only if its length and its MD5 text equal the list's.
 */
#include "transfer/Document.h"

#include "checks/Md5.h"
#include "platform/Utf.h"

namespace transfer {

DocumentEnd ReadListedDocument(const filelist::BlockIndexInfo& listed, net::CHttpClient& client, CServerSet& servers,
                               const std::atomic<bool>& running, std::string& bytes, platform::ErrorCode& code) {
  code = 0;
  for (ServerMask tried = 0;;) {
    const std::optional<std::size_t> server = servers.Acquire(tried, true);
    if (!server) {
      code = client.FailureCode();
      // A status of zero means no server answered at all; any other status means the last one
      // answered and refused.
      return client.StatusCode() == 0 ? DocumentEnd::Unreachable : DocumentEnd::Refused;
    }
    const bool read = client.ReadToMemory(servers.AddressOf(*server, platform::WidenUtf8(listed.Name)), bytes,
                                          listed.Size, net::kDownloaderUserAgent);
    // A read cut short by a stop is released as answered, so the stop is not counted against that
    // server.
    servers.Release(*server, read || !running.load() ? CServerSet::Outcome::Answered : CServerSet::Outcome::Failed);
    if (read) break;
    if (!running.load()) return DocumentEnd::Stopped;
    tried |= MaskOf(*server);
  }
  // The size is checked first, so a body of the wrong length is rejected without hashing; a failed
  // Update also counts as a mismatch.
  checks::CMd5 digest;
  // The digest text is compared as a file's is.
  if (bytes.size() != listed.Size || !digest.Update(bytes.data(), bytes.size()) ||
      platform::NarrowUtf8(digest.Finish()) != listed.CheckSum)
    return DocumentEnd::Mismatch;
  return DocumentEnd::Read;
}

} // namespace transfer
