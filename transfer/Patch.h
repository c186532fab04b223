#pragma once
// Patching an entry from its old file: the blocks of the new version that the old file holds are
// copied, only the others are fetched (several ranges a request, over the run's connections and
// servers at once), and the new version is built beside the old file, replacing it only once its
// whole digest matches the list. The worker hands a job in and reads the result: how it ended,
// the failure to report, and the bytes reused and fetched.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/BlockIndex.h"
#include "blocks/BlockMatch.h"
#include "checks/ConcurrentChecksum.h"
#include "core/ByteRange.h"
#include "filelist/FileList.h"
#include "net/BodySink.h"
#include "net/HttpClient.h"
#include "transfer/Failure.h"
#include "transfer/RangeScheduler.h"
#include "transfer/Servers.h"

namespace transfer {

// How patching an entry ended. NotPatched: fetch it as without an index; Resume: the old file is
// this version cut short, resume it instead; Failed: the result's failure says why.
enum class PatchEnd { Patched, NotPatched, Resume, Stopped, Failed };

struct PatchJob {
  std::u16string name;                // as listed: the servers' addresses
  std::u16string localPath;
  std::uint64_t size = 0;             // the listed size and digest of the new version
  std::u16string expected;
  filelist::BlockIndexInfo index;     // the listed block index
  std::uint64_t localSize = 0;        // the old file's
  std::uint64_t freeSpace = 0;        // on the install folder's disk
};

struct PatchResult {
  PatchEnd end = PatchEnd::NotPatched;
  std::optional<Failure> failure;     // for Failed
  std::uint64_t reused = 0;           // bytes of the new version that were on disk already
  std::uint64_t fetched = 0;          // bytes fetched, the index's included
};

// How planning a patch ended. Ready: the plan says what to fetch and what to copy; Resume: the old
// file is this version cut short; the others: the file is fetched as without an index.
enum class PlanEnd {
  Ready,
  NoRoom,             // the new version does not fit beside the old one
  IndexUnreachable,   // no server could be reached for the index (code: the last failure's)
  IndexRefused,       // the servers answered, none with the index (code: the last status)
  IndexMismatch,      // the index is not the one the list vouches for
  Unusable,           // an earlier patch's file could not be read (code)
  OldFileUnreadable,  // (code)
  Resume,
  Stopped,
};

// What a patch of an entry takes: the checked index, the blocks an earlier patch built, where the
// old file holds the others, and the ranges neither has.
struct PatchPlan {
  PlanEnd end = PlanEnd::Ready;
  platform::ErrorCode code = 0;
  std::uint64_t indexBytes = 0;
  blocks::CBlockIndex index;
  std::vector<bool> builtBefore;
  std::uint64_t keptBytes = 0;  // of the blocks built before
  blocks::BlockMatches matches;
  std::vector<core::ByteRange> missing;
};

// Fetches the job's index over the client (from the first server that has it) and matches the old
// file against it. Reads files, writes none, logs nothing: a check of the install folder plans as a
// run would.
PatchPlan PlanPatch(const PatchJob& job, net::CHttpClient& client, CServerSet& servers,
                    const std::atomic<bool>& running);

class CPatcher {
 public:
  // Told the new file's bytes at hand (kept, fetched, copied) and those an earlier patch kept;
  // `force` at the end. False: no memory for the record, which fails the patch.
  using Progress = std::function<bool(bool force, std::uint64_t atHand, std::uint64_t kept)>;

  // client: the worker's, for the index; scheduler: the run's, which brings the ranges as the
  // entry `key`; writer: the sink the old file's blocks are written through; running: the worker's flag.
  CPatcher(PatchJob job, net::CHttpClient& client, CServerSet& servers, checks::CConcurrentChecksum& hasher,
           CRangeScheduler& scheduler, CRangeScheduler::Key key, net::IBodySink& writer,
           const std::atomic<bool>& running, std::function<std::uint32_t()> tick, Progress progress);

  PatchResult Run();

 private:
  PatchEnd Build();
  PatchEnd Failed(const Failure& failure);
  // The ranges the old file lacks, over the run's scheduler, into the patch's file; how the patch
  // ended when it ends there (NotPatched: no server takes ranges).
  std::optional<PatchEnd> FetchMissing(const PatchPlan& plan, const std::u16string& patchPath, std::uint64_t& fetched);
  // The old file's blocks into the rest, in order, the digest following; how it ended when it ends there.
  std::optional<PatchEnd> CopyReused(const PatchPlan& plan, const std::u16string& patchPath, std::uint64_t fetched,
                                     std::uint64_t& reused);
  // The bytes of the run of blocks from `block` on that lie one after another in the old file too.
  std::uint64_t RunOfBlocks(const PatchPlan& plan, std::uint64_t block) const;

  PatchJob m_job;
  net::CHttpClient& m_client;
  CServerSet& m_servers;
  checks::CConcurrentChecksum& m_hasher;
  CRangeScheduler& m_scheduler;
  CRangeScheduler::Key m_key;
  net::IBodySink& m_writer;
  const std::atomic<bool>& m_running;
  std::function<std::uint32_t()> m_tick;
  Progress m_progress;
  PatchResult m_result;
};

} // namespace transfer
