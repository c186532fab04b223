#pragma once
// The file list of a run, fetched for a front end over a client of its own: the window and its
// controller name no transport, and a run learns from the list's answer how far its server is.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "filelist/FileList.h"
#include "trust/FileListFetch.h"
#include "trust/ListTrust.h"

namespace net {
class CHttpClient;
}

namespace download {

// How the file list's server answered: who ("scheme://host[:port]"), its quickest answer, and the
// protocol it spoke.
struct ListAnswer {
  std::u16string origin;
  std::uint32_t quickestMs = UINT32_MAX;
  std::u16string protocol;
};
// How the client's requests were answered, its last answer still open.
ListAnswer ListAnswerOf(const net::CHttpClient& client);

// Fetches and checks the list at url as DownloadFileList does, over a new client that waits
// timeoutMs for a server; a cleared running flag ends every wait. answer: how its server answered.
bool FetchFileList(std::u16string_view url, std::uint32_t timeoutMs, const std::atomic<bool>& running,
                   filelist::CFileList& list, trust::StartupFailure& failure, const trust::TrustPolicy& policy, ListAnswer& answer);

} // namespace download
