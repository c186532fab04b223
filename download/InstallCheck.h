#pragma once
// What a run would do with each entry of a list, judged from the install folder without changing
// anything in it: for a launcher that asks whether the game needs an update, and for a player who
// wants to know what is wrong with an install. Only a changed file's block index is fetched.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "checks/LocalFiles.h"
#include "checks/StampRecord.h"
#include "filelist/FileList.h"
#include "net/HttpClient.h"
#include "platform/ErrorCodes.h"
#include "transfer/Patch.h"
#include "transfer/Servers.h"

namespace download {

enum class InstallState {
  Valid,      // present, of the listed size and digest
  Missing,    // nothing of it is there
  Partial,    // its start is there (or pieces of it, by a part file's record): a run resumes it
  Corrupt,    // there, but not the listed file: a run fetches it again whole
  Patchable,  // there, not the listed file, and a run builds the new one from it by its block index
  Blocked,    // a run would refuse it (a hostile name, a folder in its place, a file it cannot read)
};

// The state's word, as the terminal and the JSON lines show it.
std::string_view InstallStateName(InstallState state);

struct EntryCheck {
  InstallState state = InstallState::Missing;
  std::uint64_t onDisk = 0;      // bytes of it on disk that a run keeps or reads
  std::uint64_t toFetch = 0;     // bytes a run would fetch for it (a patch's: the index and the ranges)
  platform::ErrorCode code = 0;  // Blocked: why
  // Valid: helper files an earlier run left beside the file (a part, its record, a patch), which a
  // run removes.
  std::vector<std::u16string> leftovers;
};

class CInstallCheck {
 public:
  // The list's servers are checked first (Ready); the client fetches block indexes; `running`
  // cleared ends a check at once.
  CInstallCheck(const filelist::CFileList& list, std::u16string folder, net::CHttpClient& client,
                const std::atomic<bool>& running);
  // False, with the reason, when the list's servers are invalid.
  bool Ready(std::u16string& problem);
  // Judges entry `index` (of the list); false when stopped.
  bool Check(std::size_t index, EntryCheck& check);
  // The valid files with the stamps they had as they were read: a record for the quick check.
  const std::vector<checks::StampEntry>& Verified() const { return m_verified; }

 private:
  // A changed file with a block index: what its patch would fetch, from the index itself.
  bool CheckPatch(const transfer::PatchJob& job, EntryCheck& check);

  const filelist::CFileList& m_list;
  std::u16string m_strFolder;
  net::CHttpClient& m_client;
  const std::atomic<bool>& m_running;
  std::unique_ptr<transfer::CServerSet> m_pServers;
  std::vector<checks::StampEntry> m_verified;
  checks::CHelperFiles m_helpers;
};

}  // namespace download
