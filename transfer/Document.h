#pragma once
// A document the list vouches for by its size and digest (a block index, a chunk index): read whole
// into memory from the first of the run's servers that has it, and taken only when it is the one
// the list names, whichever server sent it.
#include <atomic>
#include <string>

#include "filelist/FileList.h"
#include "net/HttpClient.h"
#include "platform/ErrorCodes.h"
#include "transfer/Servers.h"

namespace transfer {

enum class DocumentEnd {
  Read,
  Unreachable,  // no server could be reached (code: the last failure's)
  Refused,      // the servers answered, none with the document (code: the last status)
  Mismatch,     // what came is not the document the list names
  Stopped,
};

DocumentEnd ReadListedDocument(const filelist::BlockIndexInfo& listed, net::CHttpClient& client, CServerSet& servers,
                               const std::atomic<bool>& running, std::string& bytes, platform::ErrorCode& code);

} // namespace transfer
