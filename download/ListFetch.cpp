/*
 * Fetches and checks the file list over a client created for this one call. It then reads from
 * that same client which origin answered, how quickly, and over which protocol. The answer is
 * filled in whether the fetch succeeded or not.
 */
#include "download/ListFetch.h"

#include "net/HttpClient.h"
#include "net/Url.h"

namespace download {

using trust::DownloadFileList;
using trust::StartupFailure;
using trust::TrustPolicy;

ListAnswer ListAnswerOf(const net::CHttpClient& client) {
  return ListAnswer{net::OriginOf(client.AnsweredBy()), client.QuickestAnswerMs(), client.ProtocolUsed()};
}

bool FetchFileList(std::u16string_view url, std::uint32_t timeoutMs, const std::atomic<bool>& running,
                   filelist::CFileList& list, StartupFailure& failure, const TrustPolicy& policy, ListAnswer& answer) {
  net::CHttpClient client;
  client.SetTimeout(timeoutMs);
  client.SetRunningFlag(&running);
  const bool fetched = DownloadFileList(client, url, list, failure, policy);
  // The answer is read before the client goes out of scope, while its last response is still open.
  answer = ListAnswerOf(client);
  return fetched;
}

} // namespace download
