#include "trust/FileListFetch.h"

#include <optional>

#include "core/Log.h"
#include "core/StringTable.h"
#include "net/Url.h"
#include "platform/Utf.h"
#include "transfer/Failure.h"
#include "transfer/Servers.h"

namespace trust {

using core::theLog;
using transfer::Failure;
using transfer::FailureStep;
using transfer::FailureWords;
using transfer::ListServers;
using transfer::LogFailure;
using transfer::MessageOf;
using transfer::WordsOf;

namespace {

// The largest signature document taken: one line of base64 with some room for line ends.
constexpr std::size_t kMaxSignatureSize = 1024;
// The start-up's fetches (list and signature) end within this many time-outs however slowly a
// server drips, so the window never waits long for a server that keeps it waiting on purpose.
constexpr std::uint32_t kStartupLimitInTimeouts = 2;

// Keeps the client's overall limit for the length of a scope.
class OverallLimit {
 public:
  OverallLimit(net::CHttpClient& client, std::uint32_t limitMs) : m_client(client) { client.SetOverallLimit(limitMs); }
  ~OverallLimit() { m_client.SetOverallLimit(0); }
  OverallLimit(const OverallLimit&) = delete;
  OverallLimit& operator=(const OverallLimit&) = delete;

 private:
  net::CHttpClient& m_client;
};

// Logs a failure of the start-up and gives what the start-up shows for it.
StartupFailure Said(const Failure& failure) {
  LogFailure(failure);
  const FailureWords words = WordsOf(failure);
  return {words.messageId, MessageOf(failure), words.error};
}

bool Stopped(const net::CHttpClient& client, StartupFailure& failure) {
  if (client.LastError() != platform::ERROR_INTERNET_OPERATION_CANCELLED) return false;
  // The user stopped the program while it waited for the server: no failure to report.
  theLog.Write(core::LOG_INFO, u"file list download is stopped");
  failure = {0, {}, false};
  return true;
}

bool IsWebPage(std::string_view contentType) {
  std::string type;
  for (const char c : contentType.substr(0, contentType.find(';')))
    if (c != ' ') type.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  return type == "text/html" || type == "application/xhtml+xml";
}

// The signature of the list's exact bytes, from the list's address with ".sig" appended.
bool CheckSignature(net::CHttpClient& client, std::u16string_view url, const std::string& document,
                    const TrustPolicy& policy, StartupFailure& failure) {
  std::string signature;
  if (!client.ReadToMemory(std::u16string(url) + u".sig", signature, kMaxSignatureSize)) {
    if (Stopped(client, failure)) return false;
    // No signature published, or something far too large to be one: the list is not signed. Anything
    // else (a time-out, a server error) says nothing of the list: the server cannot be reached.
    const bool absent = client.LastError() == platform::ERROR_SUCCESS &&
                        (client.StatusCode() == 404 || client.StatusCode() == 410);
    const bool notSigned = absent || client.LastError() == platform::ERROR_INSUFFICIENT_BUFFER;
    failure = Said(Failure::At(notSigned ? FailureStep::SignatureAbsent : FailureStep::SignatureDownload,
                               client.FailureCode()));
    return false;
  }
  if (!IsSignedByAny(document, signature, policy.keys)) {
    failure = Said(Failure::At(FailureStep::SignatureInvalid));
    return false;
  }
  theLog.Write(core::LOG_INFO, u"file list signature is valid");
  return true;
}

// A signed list says when it was signed, so that an older one is refused once a newer one was taken.
bool CheckSigningTime(const filelist::CFileList& list, const TrustPolicy& policy, StartupFailure& failure) {
  std::int64_t signedAt = 0;
  if (!ParseUtcTime(list.m_strSigned, signedAt)) {
    failure = Said(Failure::At(FailureStep::SigningTime));
    return false;
  }
  std::string newestText;
  std::int64_t newest = 0;
  const bool known = policy.readNewestSigned && policy.readNewestSigned(newestText) && ParseUtcTime(newestText, newest);
  if (known && signedAt < newest) {
    failure = Said(Failure::At(FailureStep::RolledBack));
    return false;
  }
  // Not saving costs only the guard against an older list on a later run: this run goes on, and the
  // log says so.
  if ((!known || signedAt > newest) && policy.writeNewestSigned)
    if (const platform::ErrorCode code = policy.writeNewestSigned(list.m_strSigned); code != platform::ERROR_SUCCESS)
      LogFailure(Failure::At(FailureStep::SigningTimeNotSaved, code));
  return true;
}

} // namespace

bool CheckListExpiry(const filelist::CFileList& list, const TrustPolicy& policy, StartupFailure& failure) {
  // A signed list must say until when it may be trusted: without that, an old list could be replayed
  // for ever.
  if (list.m_strExpires.empty()) {
    failure = Said(Failure::At(FailureStep::ExpiryMissing));
    return false;
  }
  std::int64_t expires = 0;
  if (!ParseUtcTime(list.m_strExpires, expires)) {
    failure = Said(Failure::At(FailureStep::ExpiryInvalid));
    return false;
  }
  if (policy.nowUtc() > expires) {
    failure = Said(Failure::At(FailureStep::Expired));
    return false;
  }
  return true;
}

bool DownloadFileList(net::CHttpClient& client, std::u16string_view url, filelist::CFileList& list,
                      StartupFailure& failure, const TrustPolicy& policy) {
  const OverallLimit limit(client, kStartupLimitInTimeouts * client.Timeout());
  std::string document;
  if (!client.ReadToMemory(url, document)) {
    if (Stopped(client, failure)) return false;
    // The server answered, but with a document too large to be a file list.
    const bool tooLarge = client.LastError() == platform::ERROR_INSUFFICIENT_BUFFER;
    failure = Said(Failure::At(tooLarge ? FailureStep::ListTooLarge : FailureStep::ListDownload, client.FailureCode()));
    return false;
  }
  theLog.Write(core::LOG_INFO, u"file list download success");
  // A hotel's or an airport's sign-in page answers in the list's place: said as such, so that it is
  // told apart from a forged or broken list. A page that cannot be the list tells the user to sign in.
  std::optional<Failure> webPage;
  if (std::string type; client.ResponseHeader("Content-Type", type) && IsWebPage(type)) {
    webPage = Failure::At(FailureStep::ListWebPage)
                  .WithDetail(platform::WidenUtf8(type) + u" from " + net::HostOf(client.AnsweredBy()));
    LogFailure(*webPage);
  }
  const auto notTheList = [&] {
    if (webPage) failure = {core::IDS_LIST_WEB_PAGE, MessageOf(*webPage), WordsOf(*webPage).error};
    return false;
  };
  const bool signedLists = !policy.keys.empty();
  if (!signedLists) theLog.Write(core::LOG_INFO, u"file list is not verified: no publisher key is built in");
  if (signedLists && !CheckSignature(client, url, document, policy, failure)) return notTheList();
  // The document is text: it ends at its first NUL byte, if any.
  if (const std::size_t nul = document.find('\0'); nul != std::string::npos) document.resize(nul);
  if (!filelist::DeserializeJsonText(&list, document)) {
    failure = Said(Failure::At(FailureStep::ListUnreadable));
    return notTheList();
  }
  theLog.Write(core::LOG_INFO, u"file list deserialize success");
  // A count that differs from the entries would skip entries or read past them: refuse the list.
  if (list.m_nTotalCount < 0 || static_cast<std::size_t>(list.m_nTotalCount) != list.m_vecFileInfo.size()) {
    failure = Said(Failure::At(FailureStep::ListCount).WithCount(list.m_nTotalCount));
    return false;
  }
  // Mirrors that are no usable base address, or too many of them, are the publisher's mistake.
  std::vector<std::u16string> servers;
  if (std::u16string problem; !ListServers(list, servers, problem)) {
    failure = Said(Failure::At(FailureStep::Servers).WithDetail(problem));
    return false;
  }
  return !signedLists || (CheckListExpiry(list, policy, failure) && CheckSigningTime(list, policy, failure));
}

bool CheckVersion(const filelist::CFileList& list, StartupFailure& failure) {
  if (platform::WidenUtf8(list.m_strVersion) == core::kProgramVersion) return true;
  failure = Said(Failure::At(FailureStep::Version));
  return false;
}

} // namespace trust
