#include "transfer/Patch.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "blocks/BlockIndex.h"
#include "blocks/BlockMatch.h"
#include "checks/LocalFiles.h"
#include "checks/Md5.h"
#include "core/Log.h"
#include "core/ScopeExit.h"
#include "net/ByteRanges.h"
#include "net/Url.h"
#include "platform/Files.h"
#include "platform/Utf.h"
#include "transfer/Commit.h"
#include "transfer/Document.h"
#include "transfer/Pump.h"
#include "transfer/SinkLayers.h"

namespace transfer {

using core::LOG_INFO;
using core::theLog;
using namespace platform;

namespace {

// How often the connections of the ranges are looked at.
constexpr std::uint32_t kPollMs = 100;
// Reused bytes are copied in runs of about this many at most.
constexpr std::uint64_t kCopyRun = 1024 * 1024;

// The blocks an earlier patch of this very version built already: each block of its file that holds
// the index's block at that place (the ranges fetched first, then the copies in order; a kill may
// have left anything anywhere else).
ErrorCode BuiltBlocks(std::u16string_view patchPath, const blocks::CBlockIndex& index, const std::atomic<bool>* running,
                      std::vector<bool>& built) {
  built.assign(static_cast<std::size_t>(index.BlockCount()), false);
  CFileHandle file;
  if (file.Open(patchPath, OpenMode::ReadExisting) != ERROR_SUCCESS) return ERROR_SUCCESS;  // none yet
  file.AdviseSequential();
  std::vector<unsigned char> block(index.m_nBlockSize);
  blocks::CStrongSum strongSum;
  for (std::uint64_t i = 0; i < index.BlockCount(); ++i) {
    if (running != nullptr && !running->load()) return ERROR_OPERATION_ABORTED;
    const std::uint32_t length = index.BlockLength(i);
    std::size_t filled = 0;
    while (filled < length) {
      std::size_t got = 0;
      if (const ErrorCode code = file.Read(block.data() + filled, length - filled, got); code != ERROR_SUCCESS) return code;
      if (got == 0) break;
      filled += got;
    }
    if (filled < length) break;
    built[static_cast<std::size_t>(i)] = index.Holds(i, block.data(), strongSum);
  }
  return ERROR_SUCCESS;
}

} // namespace

CPatcher::CPatcher(PatchJob job, net::CHttpClient& client, CServerSet& servers, checks::CConcurrentChecksum& hasher,
                   CRangeScheduler& scheduler, CRangeScheduler::Key key, net::IBodySink& writer,
                   const std::atomic<bool>& running, std::function<std::uint32_t()> tick, Progress progress)
    : m_job(std::move(job)), m_client(client), m_servers(servers), m_hasher(hasher),
      m_scheduler(scheduler), m_key(key), m_writer(writer), m_running(running), m_tick(std::move(tick)),
      m_progress(std::move(progress)) {}

PatchResult CPatcher::Run() {
  m_result = PatchResult();
  m_result.end = Build();
  return m_result;
}

PatchPlan PlanPatch(const PatchJob& job, net::CHttpClient& client, CServerSet& servers,
                    const std::atomic<bool>& running) {
  PatchPlan plan;
  const filelist::BlockIndexInfo& listed = job.index;
  const std::u16string patchPath = checks::PatchPathOf(job.localPath);
  const auto ended = [&](PlanEnd end, ErrorCode code = ERROR_SUCCESS) {
    plan.end = end;
    plan.code = code;
    return std::move(plan);
  };
  // The new version is built beside the old one: both must fit.
  std::uint64_t patchSize = 0;
  ErrorCode sizeError = ERROR_SUCCESS;
  const bool patchThere = QueryPath(patchPath, patchSize, sizeError) == PathKind::File;
  if (job.freeSpace <= job.size - std::min(patchSize, job.size)) return ended(PlanEnd::NoRoom);

  // An index holds at most 12 bytes per block of at least 256 bytes: one that claims more is no index, and
  // is never read into memory.
  if (listed.Size > job.size / blocks::kSmallestBlock * 12 + 4096) return ended(PlanEnd::IndexMismatch);
  // The index, over the given connection, from the first server that has it.
  std::string bytes;
  ErrorCode readCode = ERROR_SUCCESS;
  switch (ReadListedDocument(listed, client, servers, running, bytes, readCode)) {
    case DocumentEnd::Read: break;
    // A server out of reach fails the whole fetch as well: what a patch built stays for later.
    case DocumentEnd::Unreachable: return ended(PlanEnd::IndexUnreachable, readCode);
    case DocumentEnd::Refused: return ended(PlanEnd::IndexRefused, readCode);
    case DocumentEnd::Mismatch: return ended(PlanEnd::IndexMismatch);
    case DocumentEnd::Stopped: return ended(PlanEnd::Stopped);
  }
  plan.indexBytes = bytes.size();
  if (!plan.index.Parse(bytes) || plan.index.m_nFileSize != job.size) return ended(PlanEnd::IndexMismatch);
  bytes = std::string();
  const blocks::CBlockIndex& index = plan.index;

  // What an earlier patch built already stays; the rest is found in the old file.
  if (patchThere) {
    if (const ErrorCode code = BuiltBlocks(patchPath, index, &running, plan.builtBefore); code != ERROR_SUCCESS)
      return ended(code == ERROR_OPERATION_ABORTED ? PlanEnd::Stopped : PlanEnd::Unusable, code);
  }
  plan.builtBefore.resize(static_cast<std::size_t>(index.BlockCount()), false);
  for (std::uint64_t i = 0; i < index.BlockCount(); ++i)
    if (plan.builtBefore[static_cast<std::size_t>(i)]) plan.keptBytes += index.BlockLength(i);
  if (const ErrorCode code = blocks::FindBlocks(index, 0, job.localPath, plan.matches, &running); code != ERROR_SUCCESS)
    return ended(code == ERROR_OPERATION_ABORTED ? PlanEnd::Stopped : PlanEnd::OldFileUnreadable, code);
  // A shorter file that is the start of this very version is an interrupted download: resumed.
  if (plan.keptBytes == 0 && job.localSize < job.size) {
    const std::uint64_t whole = job.localSize / index.m_nBlockSize;
    bool prefix = whole > 0;
    for (std::uint64_t i = 0; prefix && i < whole; ++i)
      prefix =
          plan.matches.sourceOffsets[static_cast<std::size_t>(i)] == static_cast<std::int64_t>(i * index.m_nBlockSize);
    if (prefix) return ended(PlanEnd::Resume);
  }

  // Blocks neither built nor in the old file are fetched.
  for (std::uint64_t i = 0; i < index.BlockCount(); ++i) {
    if (plan.builtBefore[static_cast<std::size_t>(i)] ||
        plan.matches.sourceOffsets[static_cast<std::size_t>(i)] != blocks::kNotFound)
      continue;
    const std::uint64_t start = i * index.m_nBlockSize;
    if (!plan.missing.empty() && plan.missing.back().end == start)
      plan.missing.back().end = start + index.BlockLength(i);
    else plan.missing.push_back(core::ByteRange{start, start + index.BlockLength(i)});
  }
  return ended(PlanEnd::Ready);
}

PatchEnd CPatcher::Build() {
  const std::u16string patchPath = checks::PatchPathOf(m_job.localPath);
  const auto giveUp = [&] {
    RemoveFile(patchPath);
    return PatchEnd::NotPatched;
  };
  PatchPlan plan = PlanPatch(m_job, m_client, m_servers, m_running);
  switch (plan.end) {
    case PlanEnd::Ready: break;
    case PlanEnd::NoRoom: LogFailure(Failure::At(FailureStep::PatchNoRoom)); return giveUp();
    case PlanEnd::IndexUnreachable:
    case PlanEnd::IndexRefused:
      LogFailure(Failure::At(FailureStep::PatchIndex, plan.code));
      return plan.end == PlanEnd::IndexUnreachable ? PatchEnd::NotPatched : giveUp();
    case PlanEnd::IndexMismatch:
      LogFailure(Failure::At(FailureStep::PatchIndexMismatch));
      return giveUp();
    case PlanEnd::Unusable: return giveUp();
    case PlanEnd::OldFileUnreadable:
      LogFailure(Failure::At(FailureStep::PatchOldUnreadable, plan.code));
      return giveUp();
    case PlanEnd::Resume: RemoveFile(patchPath); return PatchEnd::Resume;
    case PlanEnd::Stopped: return PatchEnd::Stopped;
  }
  theLog.Write(LOG_INFO, u"file patch mode");
  {
    // The new file's size from the start: what an interrupted patch built stays where it is.
    CFileHandle made;
    ErrorCode code = OpenWhenFree(made, patchPath, OpenMode::WriteAlways, Sharing::Shared, &m_running);
    if (code == ERROR_SUCCESS) code = made.SetSize(m_job.size);
    if (code != ERROR_SUCCESS) return Failed(Failure::Create(code, patchPath));
  }
  std::uint64_t fetched = 0;
  if (const std::optional<PatchEnd> end = FetchMissing(plan, patchPath, fetched))
    return *end == PatchEnd::NotPatched ? giveUp() : *end;
  std::uint64_t reused = 0;
  if (const std::optional<PatchEnd> end = CopyReused(plan, patchPath, fetched, reused))
    return *end == PatchEnd::NotPatched ? giveUp() : *end;
  // Only a whole file that matches the list takes the old one's place.
  std::optional<Failure> failure;
  switch (CommitFile(m_hasher, patchPath, m_job.localPath, m_job.size, m_job.expected, &m_running, failure)) {
    case CommitEnd::Placed: break;
    case CommitEnd::Mismatch:
      LogFailure(Failure::At(FailureStep::PatchMismatch));
      return giveUp();
    case CommitEnd::Failed: return failure->Stopped() ? PatchEnd::Stopped : Failed(*failure);
  }
  m_result.reused = reused + plan.keptBytes;
  m_result.fetched = plan.indexBytes + fetched;
  theLog.Write(LOG_INFO, u"(100%%) file patch success - reused %I64u bytes, fetched %I64u bytes",
               static_cast<unsigned long long>(m_result.reused), static_cast<unsigned long long>(m_result.fetched));
  return PatchEnd::Patched;
}

PatchEnd CPatcher::Failed(const Failure& failure) {
  m_result.failure = failure;
  return PatchEnd::Failed;
}

std::optional<PatchEnd> CPatcher::FetchMissing(const PatchPlan& plan, const std::u16string& patchPath,
                                               std::uint64_t& fetched) {
  // The ranges the old file lacks, over the run's connections and servers at once, each written
  // where it belongs in the new file; a server that fails a request hands it to the next (with one
  // server, nothing is asked again by itself).
  if (plan.missing.empty()) return std::nullopt;
  std::uint64_t kept = 0;
  if (std::optional<Failure> prepared = m_scheduler.Add(
          m_key, {m_job.name, patchPath, std::u16string(), m_job.size, std::string(), 0, 0, plan.missing, 0, {}}, kept))
    return Failed(*prepared);
  CRangeScheduler::State state = CRangeScheduler::State::Running;
  while (state == CRangeScheduler::State::Running) {
    state = m_scheduler.Wait(m_key, kPollMs, fetched);
    // What was built stays for the next run; the run's end takes the job with the scheduler.
    if (!m_running.load()) return PatchEnd::Stopped;
    // The window sees the new file's bytes at hand: kept, fetched, then copied.
    if (!m_progress(false, plan.keptBytes + fetched, plan.keptBytes)) return Failed(Failure::NoRecord());
  }
  if (state == CRangeScheduler::State::Failed) return Failed(m_scheduler.LastFailure(m_key));
  m_scheduler.Remove(m_key, false);
  if (state != CRangeScheduler::State::NoRanges) return std::nullopt;
  // A server that ignores ranges answers with the whole file: it is fetched whole, as it would be
  // without an index.
  LogFailure(Failure::At(FailureStep::PatchNoRanges));
  return PatchEnd::NotPatched;
}

std::optional<PatchEnd> CPatcher::CopyReused(const PatchPlan& plan, const std::u16string& patchPath,
                                             std::uint64_t fetched, std::uint64_t& reused) {
  // The blocks the old file holds, in the file's order, written through a sink as any body, while
  // the digest follows the file.
  const blocks::CBlockIndex& index = plan.index;
  const std::uint64_t size = m_job.size;
  CFileHandle old;
  CFileHandle built;  // held to hand the whole file to the disk before it replaces the old one
  std::u16string_view failedPath = m_job.localPath;
  ErrorCode code = old.Open(m_job.localPath, OpenMode::ReadExisting);
  if (code == ERROR_SUCCESS) {
    failedPath = patchPath;
    code = OpenWhenFree(built, patchPath, OpenMode::WriteAlways, Sharing::Shared, &m_running);
  }
  if (code != ERROR_SUCCESS) return Failed(Failure::Create(code, failedPath));
  m_hasher.Begin(patchPath, 0);
  bool hashed = false;
  const core::CScopeExit abandon([&] {
    if (!hashed) m_hasher.Abandon();
  });
  std::uint64_t at = 0;         // the new file is whole up to here, once the writer is closed
  std::uint64_t bodyStart = 0;  // where the writer's body began
  ErrorCode copyError = ERROR_SUCCESS;
  while (at < size && copyError == ERROR_SUCCESS) {
    if (!m_running.load()) return PatchEnd::Stopped;
    const std::uint64_t block = at / index.m_nBlockSize;
    const std::int64_t source = plan.matches.sourceOffsets[static_cast<std::size_t>(block)];
    if (source == blocks::kNotFound || plan.builtBefore[static_cast<std::size_t>(block)]) {
      // Fetched above, or built before.
      if (m_writer.IsOpen()) copyError = m_writer.Close();
      at = std::min(size, (block + 1) * index.m_nBlockSize);
      m_hasher.Advance(at);
      continue;
    }
    const std::uint64_t length = RunOfBlocks(plan, block);
    if (!m_writer.IsOpen()) {
      if ((copyError = m_writer.OpenAt(patchPath, at)) != ERROR_SUCCESS) break;
      bodyStart = at;
    }
    CFileBytes bytes(old, static_cast<std::uint64_t>(source));
    std::uint64_t copied = 0;
    CHashLayer hashing(m_writer, m_hasher, false, bodyStart);
    CCountLayer counting(hashing, copied);
    const PumpEnd pumped = Pump(bytes, counting, nullptr, {}, [&] { return length - copied; });
    if (pumped.how == PumpEnd::How::ReadFailed && pumped.code == ERROR_HANDLE_EOF) {
      // The old file became shorter while it was read (another program changed it): its blocks are
      // no longer the ones matched, and the file comes whole instead.
      m_writer.Close();
      LogFailure(Failure::At(FailureStep::PatchOldChanged));
      return PatchEnd::NotPatched;
    }
    if (pumped.how == PumpEnd::How::ReadFailed || pumped.how == PumpEnd::How::WriteFailed) copyError = pumped.code;
    if (copyError != ERROR_SUCCESS) break;
    at += length;
    reused += length;
    if (!m_progress(false, plan.keptBytes + fetched + reused, plan.keptBytes)) return Failed(Failure::NoRecord());
  }
  if (copyError == ERROR_SUCCESS && m_writer.IsOpen()) copyError = m_writer.Close();
  if (copyError == ERROR_SUCCESS) copyError = built.Flush();
  if (copyError != ERROR_SUCCESS) return Failed(Failure::Write(copyError, patchPath));
  m_hasher.Advance(size);
  if (!m_progress(true, size, plan.keptBytes)) return Failed(Failure::NoRecord());
  hashed = true;
  return std::nullopt;
}

std::uint64_t CPatcher::RunOfBlocks(const PatchPlan& plan, std::uint64_t block) const {
  // Blocks that lie one after another in the old file too are copied as one run.
  const blocks::CBlockIndex& index = plan.index;
  const std::int64_t source = plan.matches.sourceOffsets[static_cast<std::size_t>(block)];
  std::uint64_t length = index.BlockLength(block);
  for (std::uint64_t next = block + 1; next < index.BlockCount() && length < kCopyRun; ++next) {
    const std::int64_t after = plan.matches.sourceOffsets[static_cast<std::size_t>(next)];
    if (plan.builtBefore[static_cast<std::size_t>(next)] ||
        after != static_cast<std::int64_t>(source + (next - block) * index.m_nBlockSize))
      break;
    length += index.BlockLength(next);
  }
  return length;
}

} // namespace transfer
