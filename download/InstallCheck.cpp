/*
 * Judges what a run would do with each list entry without changing the install folder. Ready
 * builds the server set from the list, and it must come before any Check that reaches a patch,
 * since CheckPatch uses that set. Check rejects unsafe names and reads the path's attributes. A
 * missing file is counted from a part file's record. An existing one is planned with PlanEntry and
 * mapped to an InstallState with byte counts. Patch candidates go on to PlanPatch, which fetches
 * only the block index. Valid files that were hashed are kept, with the stamps they had when read,
 * for a quick-check record.
 */
#include "download/InstallCheck.h"

#include <vector>

#include "checks/LocalFiles.h"
#include "core/SystemQueries.h"
#include "download/DownloadThread.h"
#include "download/EntryDecision.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Utf.h"
#include "transfer/Patch.h"
#include "transfer/PieceMap.h"

namespace download {

using checks::ComputeFileChecksum;
using checks::EntryLocalPath;
using checks::IsSafeEntryName;
using checks::PartPathOf;
using checks::PartRecordPathOf;
using checks::StampEntry;
using transfer::CServerSet;
using transfer::ListServers;
using transfer::PatchJob;
using transfer::PatchPlan;
using transfer::PlanEnd;
using transfer::RecordedPartBytes;
using namespace platform;

// A value outside the enum yields "?".
std::string_view InstallStateName(InstallState state) {
  switch (state) {
    case InstallState::Valid: return "valid";
    case InstallState::Missing: return "missing";
    case InstallState::Partial: return "partial";
    case InstallState::Corrupt: return "corrupt";
    case InstallState::Patchable: return "patchable";
    case InstallState::Blocked: return "blocked";
  }
  return "?";
}

CInstallCheck::CInstallCheck(const filelist::CFileList& list, std::u16string folder, net::CHttpClient& client,
                             const std::atomic<bool>& running)
    : m_list(list), m_strFolder(std::move(folder)), m_client(client), m_running(running) {}

bool CInstallCheck::Ready(std::u16string& problem) {
  std::vector<std::u16string> bases;
  if (!ListServers(m_list, bases, problem)) return false;
  // The set is given the tick clock it uses to time its servers.
  m_pServers = std::make_unique<CServerSet>(std::move(bases), &TickCount32);
  return true;
}

bool CInstallCheck::Check(std::size_t index, EntryCheck& check) {
  // Reset first so no field of the previous entry's result leaks into this one.
  check = EntryCheck();
  const filelist::FileInfo& info = m_list.m_vecFileInfo[index];
  const std::u16string name = WidenUtf8(info.Name);
  const std::u16string blocksName = WidenUtf8(info.Blocks.Name);
  // The block index's name is checked too when the list gives one, since a patch would fetch and
  // store it beside the file.
  if (!IsSafeEntryName(name) || (!blocksName.empty() && !IsSafeEntryName(blocksName))) {
    check.state = InstallState::Blocked;
    check.code = ERROR_INVALID_NAME;
    return true;
  }
  const std::u16string localPath = EntryLocalPath(m_strFolder, name);
  LocalFileState local;
  const PathKind kind = QueryPath(localPath, local.size, local.sizeError);
  local.exists = kind != PathKind::Missing;
  // Missing means no file exists; Other (a folder, FIFO or device) means a path that is not
  // regular; anything else counts as a regular file.
  local.regular = kind != PathKind::Other;
  if (!local.exists) {
    // Pieces an earlier run fetched in segments stay when their record fits this very file.
    check.onDisk = RecordedPartBytes(PartPathOf(localPath), PartRecordPathOf(localPath), info.Size, info.CheckSum);
    check.state = check.onDisk > 0 ? InstallState::Partial : InstallState::Missing;
    check.toFetch = info.Size - check.onDisk;
    return true;
  }
  const std::u16string expected = WidenUtf8(info.CheckSum);
  FileStamp read;
  bool hashed = false;
  // sentWholeBefore is false because a check transfers nothing; helperNamesFree is true, so the
  // names of a patch's own files are not a reason to skip patching here.
  const EntryPlan plan = PlanEntry(local, info.Size, expected, !blocksName.empty(), false, true, [&](std::u16string& checksum) {
    hashed = true;
    return ComputeFileChecksum(localPath, &m_running, checksum, &read);
  });
  // A stop during hashing returns as a Download; bailing out here keeps it from being reported as
  // Corrupt.
  if (!m_running.load()) return false;
  check.onDisk = local.size;
  switch (plan.kind) {
    case EntryPlanKind::Valid:
      check.state = InstallState::Valid;
      // The stamp is recorded only if the bytes read match the listed size, so the record
      // describes exactly the file that was verified.
      if (hashed && read.size == info.Size) m_verified.push_back(StampEntry{static_cast<std::uint32_t>(index), read});
      check.leftovers = m_helpers.Beside(localPath);
      return true;
    case EntryPlanKind::Blocked:
      check.state = InstallState::Blocked;
      check.code = plan.decision.code;
      return true;
    case EntryPlanKind::Resume:
      check.state = InstallState::Partial;
      // Example: listed 1000, local 400: toFetch 600.
      check.toFetch = info.Size - plan.decision.resumeFrom;
      return true;
    case EntryPlanKind::Fetch:
      check.state = InstallState::Corrupt;
      check.toFetch = info.Size;
      return true;
    case EntryPlanKind::Patch:
      // Until its index says otherwise, a file to patch counts as the decision has it.
      check.state = plan.decision.action == EntryAction::Resume ? InstallState::Partial : InstallState::Corrupt;
      check.toFetch = info.Size - plan.decision.resumeFrom;
      break;
  }
  // The free disk space goes into the job so the patch plan can weigh the room it needs.
  return CheckPatch(PatchJob{name, localPath, info.Size, expected, info.Blocks, local.size,
                             core::GetDiskFreeBytes(m_strFolder)},
                    check);
}

bool CInstallCheck::CheckPatch(const PatchJob& job, EntryCheck& check) {
  const PatchPlan patch = PlanPatch(job, m_client, *m_pServers, m_running);
  // Any end other than Stopped, Resume or Ready leaves the state and count that Check already set.
  if (patch.end == PlanEnd::Stopped) return false;
  if (patch.end == PlanEnd::Resume) {
    check.state = InstallState::Partial;
    // Resume end: only the bytes after the local file's end are fetched, as a plain resume would.
    check.toFetch = job.size - job.localSize;
  } else if (patch.end == PlanEnd::Ready) {
    check.state = InstallState::Patchable;
    check.toFetch = patch.indexBytes;
    // Example: a 4096-byte index and missing ranges of 1000 and 500 bytes give toFetch 5596.
    for (const core::ByteRange& range : patch.missing) check.toFetch += range.Length();
  }
  return true;
}

}  // namespace download
