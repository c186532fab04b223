#include "download/DownloadThread.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "checks/CheckAhead.h"
#include "checks/LocalFiles.h"
#include "core/Log.h"
#include "core/ScopeExit.h"
#include "core/StringTable.h"
#include "core/SystemQueries.h"
#include "core/Text.h"
#include "net/ByteRanges.h"
#include "net/HttpClient.h"
#include "net/Url.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Utf.h"
#include "transfer/Commit.h"
#include "transfer/FileSink.h"
#include "transfer/Pump.h"
#include "transfer/SinkLayers.h"

namespace download {

using checks::CCheckAhead;
using checks::CConcurrentChecksum;
using checks::CEntryLooks;
using checks::CHECKSUM_STOPPED;
using checks::CStampRecord;
using checks::ChunkIndexPathFor;
using checks::ComputeFileChecksum;
using checks::EntryLocalPath;
using checks::FileLook;
using checks::FindNameClash;
using checks::GetLocalFileSize;
using checks::HelperSuffixes;
using checks::IsSafeEntryName;
using checks::NameClash;
using checks::PartPathOf;
using checks::PartRecordPathOf;
using checks::PatchPathOf;
using checks::RunLockPathFor;
using checks::StampRecordPathFor;
using core::LOG_ERROR;
using core::LOG_INFO;
using core::theLog;
using transfer::CChunkBuilder;
using transfer::CChunkStore;
using transfer::ChunkEnd;
using transfer::ChunkJob;
using transfer::ChunkResult;
using transfer::CClientBody;
using transfer::CCountLayer;
using transfer::CFileSink;
using transfer::CHashLayer;
using transfer::CMemoryBody;
using transfer::CPatcher;
using transfer::CPrefetcher;
using transfer::CRangeScheduler;
using transfer::CServerSet;
using transfer::CommitEnd;
using transfer::Failure;
using transfer::FailureStep;
using transfer::IByteSource;
using transfer::ListServers;
using transfer::LogFailure;
using transfer::MaskOf;
using transfer::PatchEnd;
using transfer::PatchJob;
using transfer::PatchResult;
using transfer::PieceSizeFor;
using transfer::Pump;
using transfer::PumpEnd;
using transfer::ServerMask;
using namespace platform;

namespace {

// Whole transfers of one entry that may fail to match the list before the run gives up.
constexpr std::uint32_t kMaxMismatches = 3;
// An answer that takes this long (milliseconds) is a round trip worth fetching files ahead for.
constexpr std::uint32_t kSlowAnswerMs = 4;
// A server whose quickest answer took this long (milliseconds) is far away: files of a few MiB
// come in segments from it.
constexpr std::uint32_t kFarAwayAnswerMs = 20;
// While a file comes over the scheduler: how often the worker records the parts for a later run
// (with many connections at work, a kill costs what came since) and takes more files in ahead.
constexpr std::uint32_t kCheckpointMs = 250;
// Pieces of large files from a server far away are at least this large.
constexpr std::uint64_t kFarAwayPiece = 2 * 1024 * 1024;
// What a small file costs a run, in the bytes a connection far away would bring meanwhile (a round
// trip): how the connections are shared between small files and larger ones.
constexpr std::uint64_t kSmallFileWork = 512 * 1024;
// A large file's stream is judged after this long (milliseconds): below this many bytes a
// millisecond (200 MB/s) it goes on in segments.
constexpr std::uint32_t kProbeMs = 300;
constexpr std::uint64_t kFastStreamBytesPerMs = 200 * 1000;
// With another server to ask, a stream is watched over stretches of this long (milliseconds): one
// that brought kCrawlBehind times less than the stream's best stretch, while its rest would take
// longer than a stretch at that pace, is a server that crawls, and the next server goes on.
constexpr std::uint32_t kCrawlStretchMs = 3000;
constexpr std::uint64_t kCrawlBehind = 8;
// A server too busy for a request made alone is asked again this many times, after its rest (at most
// kLongestBusyWaitMs each, looked at every kBusyWaitStepMs).
constexpr unsigned kBusyAgain = 3;
constexpr std::uint32_t kLongestBusyWaitMs = 5000;
constexpr std::uint32_t kBusyWaitStepMs = 50;

// Whether a resumed answer's Content-Range says it carries the file from `from` to its end.
bool ResumesAt(net::CHttpClient& client, std::uint64_t from, std::uint64_t size) {
  std::string text;
  core::ByteRange range;
  return client.ResponseHeader("Content-Range", text) && net::ParseContentRange(text, size, range) &&
         range.start == from && range.end == size;
}

// Watches a stream's pace stretch by stretch for a crawl.
class CCrawlWatch {
 public:
  CCrawlWatch(std::uint32_t start, std::uint64_t received) : m_dwMark(start), m_nMarkReceived(received) {}
  // True once the stretch that ends now went far behind the stream's best with much still to come.
  bool Crawls(std::uint32_t now, std::uint64_t received, std::uint64_t total) {
    const std::uint32_t elapsed = now - m_dwMark;
    if (elapsed < kCrawlStretchMs) return false;
    const double pace = static_cast<double>(received - m_nMarkReceived) / elapsed;
    m_fBest = std::max(m_fBest, pace);
    m_bCrawled = pace * kCrawlBehind < m_fBest && static_cast<double>(total - received) > pace * kCrawlStretchMs;
    m_dwMark = now;
    m_nMarkReceived = received;
    return m_bCrawled;
  }
  bool Crawled() const { return m_bCrawled; }

 private:
  std::uint32_t m_dwMark;
  std::uint64_t m_nMarkReceived;
  double m_fBest = 0;
  bool m_bCrawled = false;
};

} // namespace

WorkerMediator DefaultWorkerMediator(std::uint32_t httpTimeoutMs) {
  WorkerMediator mediator;
  mediator.tick = &TickCount32;
  mediator.freeSpace = &core::GetDiskFreeBytes;
  mediator.fileSystem = &platform::FileSystemNameOf;
  mediator.httpClient = [httpTimeoutMs] {
    auto client = std::make_unique<net::CHttpClient>();
    client->SetTimeout(httpTimeoutMs);
    return client;
  };
  mediator.fileSink = [](const std::atomic<bool>* running) { return std::make_unique<CFileSink>(running); };
  mediator.post = &PostToTarget;
  return mediator;
}

namespace {

// What an entry's file as looked at still needs of the list's `size` bytes: nothing when it is of
// that size (nothing is read here), the rest when it is shorter, the whole when it is missing or longer.
std::uint64_t StillNeeded(const LocalFileState& local, std::uint64_t size) {
  const EntryPlan plan = PlanEntry(local, size, {}, false, false, true, [](std::u16string&) { return ERROR_SUCCESS; });
  if (plan.kind == EntryPlanKind::Valid) return 0;
  if (plan.kind == EntryPlanKind::Resume) return size - plan.decision.resumeFrom;
  return size;
}

LocalFileState LocalFileFrom(const FileLook& look) {
  LocalFileState local;
  local.exists = look.kind != FileLook::Kind::Missing;
  local.regular = look.kind != FileLook::Kind::Other;
  local.size = look.size;
  local.sizeError = look.error;
  local.changed = look.changed;
  return local;
}

}  // namespace

std::vector<std::uint64_t> MissingBytesFrom(const filelist::CFileList& list, std::u16string_view folder,
                                            std::uint32_t from, const std::atomic<bool>* running) {
  const std::size_t count = list.m_vecFileInfo.size();
  const std::size_t first = std::min<std::size_t>(from, count);
  std::vector<std::uint64_t> missing(count - first + 1, 0);
  for (std::size_t i = count; i-- > first;) {
    if (running != nullptr && !running->load()) break;
    const filelist::FileInfo& info = list.m_vecFileInfo[i];
    std::uint64_t need = info.Size;
    const std::u16string name = WidenUtf8(info.Name);
    if (IsSafeEntryName(name)) {
      LocalFileState local;
      const PathKind kind = QueryPath(EntryLocalPath(folder, name), local.size, local.sizeError);
      local.exists = kind != PathKind::Missing;
      local.regular = kind != PathKind::Other;
      need = StillNeeded(local, info.Size);
    }
    missing[i - first] = missing[i - first + 1] + need;
  }
  return missing;
}

std::vector<std::uint64_t> MissingBytesFrom(const filelist::CFileList& list, const CEntryLooks& looks,
                                            std::uint32_t from) {
  const std::size_t count = list.m_vecFileInfo.size();
  const std::size_t first = std::min<std::size_t>(from, count);
  std::vector<std::uint64_t> missing(count - first + 1, 0);
  for (std::size_t i = count; i-- > first;) {
    const std::uint64_t size = list.m_vecFileInfo[i].Size;
    const FileLook* look = looks.Of(static_cast<std::uint32_t>(i));
    missing[i - first] = missing[i - first + 1] + (look != nullptr ? StillNeeded(LocalFileFrom(*look), size) : size);
  }
  return missing;
}

CDownloadThread::CDownloadThread(TargetHandle hWnd, WorkerMediator mediator) : m_hWnd(hWnd), m_mediator(std::move(mediator)) {}

CDownloadThread::~CDownloadThread() { Stop(); }

void CDownloadThread::SetFileList(const filelist::CFileList& list) {
  assert(!IsBodyGoingOn() && "the list is set only while no run is going on");
  m_FileList = list;
  // A place in another list means nothing in this one: its run starts at the first entry.
  m_nFileIndex = 0;
  m_vecCounted.clear();
}

void CDownloadThread::SetFileList(filelist::CFileList&& list) {
  assert(!IsBodyGoingOn() && "the list is set only while no run is going on");
  m_FileList = std::move(list);
  // A place in another list means nothing in this one: its run starts at the first entry.
  m_nFileIndex = 0;
  m_vecCounted.clear();
}

void CDownloadThread::SetDownloadPath(std::u16string_view folder) {
  assert(!IsBodyGoingOn() && "the folder is set only while no run is going on");
  m_strDownloadPath = std::u16string(folder);
  m_vecCounted.clear();
}

bool CDownloadThread::CountOnce(std::uint32_t index, EntryEnd end) {
  if (index >= m_vecCounted.size()) return true;
  if (m_vecCounted[index] != static_cast<std::uint8_t>(EntryEnd::None)) return false;
  m_vecCounted[index] = static_cast<std::uint8_t>(end);
  return true;
}

bool CDownloadThread::Run() {
  const platform::CFineTimer fine;
  const bool success = DownloadFiles();
  theLog.Write(
      LOG_INFO,
      u"download summary - %u downloaded, %u patched, %u already valid - %I64u bytes received for %I64u bytes of files",
      m_summary.nFetched, m_summary.nPatched, m_summary.nValid,
      static_cast<unsigned long long>(m_summary.nBytesFetched),
      static_cast<unsigned long long>(m_summary.nBytesOfFiles));
  return PostResult(success);
}

std::unique_ptr<net::CHttpClient> CDownloadThread::NewClient() {
  std::unique_ptr<net::CHttpClient> client = m_mediator.httpClient();
  if (client) client->SetBandwidth(m_pBandwidth.get());
  return client;
}

void CDownloadThread::RemoveLeftovers(const Entry& entry) {
  // A finished entry leaves no helper file behind: an earlier run's part of another version, or one
  // left by a whole transfer that took its place. Names the list uses for files of their own stay.
  if (!HelperNamesFree(entry)) return;
  for (const std::u16string& helper :
       {PartPathOf(entry.localPath), PartRecordPathOf(entry.localPath), PatchPathOf(entry.localPath)})
    if (RemoveFile(helper) == ERROR_SUCCESS) theLog.Write(LOG_INFO, u"leftover removed - %s", helper);
}

void CDownloadThread::Concerning(std::u16string_view path, ErrorCode code) {
  const std::u16string_view reason = ErrorReason(code);
  theLog.Write(LOG_ERROR, u"%s: %s", path, reason);
  m_strErrorDetail = std::u16string(path) + u": " + std::u16string(reason);
}

LocalFileState CDownloadThread::QueryLocalFile(const std::u16string& path) const {
  LocalFileState local;
  const PathKind kind = QueryPath(path, local.size, local.sizeError, &local.changed);
  local.exists = kind != PathKind::Missing;
  local.regular = kind != PathKind::Other;
  return local;
}

// What one run holds besides the worker's own connection.
struct CDownloadThread::RunState {
  RunState(net::CHttpClient& client_, net::IBodySink& sink_, CConcurrentChecksum& hasher_, CServerSet& servers_)
      : client(client_), sink(sink_), hasher(hasher_), servers(servers_) {}
  net::CHttpClient& client;
  net::IBodySink& sink;
  CConcurrentChecksum& hasher;
  CServerSet& servers;
  // One look at each entry's file, the digests of the files coming next, and what the rest of the
  // list needs from each entry on.
  const CEntryLooks* looks = nullptr;
  CCheckAhead* checkAhead = nullptr;
  std::vector<std::uint64_t> missing;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  // Transfers of the entry in its turn that arrived whole and still did not match the list, and the
  // servers they came from (asked last for the next one).
  std::uint32_t mismatches = 0;
  // Valid entries the quick check took by their recorded stamps.
  std::int32_t byStamp = 0;
  // The entry whose turn took the run's look at its file (a later turn of it looks again).
  std::optional<std::uint32_t> lookUsed;
  ServerMask mismatchedFrom = 0;
  ServerMask triedAlone = 0;  // servers that each sent the whole file alone, and it did not match
  std::uint32_t mismatchIndex = 0;
  // The small files fetched ahead; the scheduler's connections lend themselves to them while they
  // have nothing to do, through `lendable` (under its lock, so the worker may replace it meanwhile).
  std::shared_ptr<CPrefetcher> ahead;
  std::mutex lendMutex;
  std::shared_ptr<CPrefetcher> lendable;
  bool aheadStarted = false;
  // After a server found the connections ahead too many, they start again no sooner than this.
  std::uint32_t aheadNotBefore = 0;
  std::uint32_t aheadPauseMs = 0;
  // The next entry's request sent early, and to which server.
  std::optional<std::uint32_t> earlyIndex;
  std::size_t earlyServer = 0;
  // The list's chunk store; set aside once its packs failed a file. The plans of files whose ranges
  // were asked for ahead of their turn, by index. The store outlives the scheduler, whose own thread
  // may be making a file from it as the run ends.
  std::unique_ptr<transfer::CChunkStore> chunks;
  bool chunksFailed = false;
  std::map<std::uint32_t, transfer::ChunkAhead> chunkPlans;
  // When the scheduler last recorded what its parts hold, for the files made from chunks.
  std::uint32_t lastCheckpoint = 0;
  // The connections of the scheduler, made at its first file. Each sink outlives its client, which
  // closes its file when it goes; the scheduler goes first.
  std::vector<std::unique_ptr<net::IBodySink>> segmentSinks;
  std::vector<std::unique_ptr<net::CHttpClient>> segmentClients;
  std::unique_ptr<CRangeScheduler> scheduler;
  // The next entry FillAhead looks at.
  std::uint32_t aheadNext = 0;
  // How many connections the files fetched ahead into memory, and the scheduler, may have.
  unsigned aheadConnections = 0;
  unsigned schedulerConnections = 0;
};

LocalFileState CDownloadThread::LocalFileOf(RunState& run, const Entry& entry) const {
  // Nothing of the run writes an entry's file before its turn: the run's look stands for its first.
  // A later turn (what came did not match) looks again.
  const FileLook* look = run.looks != nullptr ? run.looks->Of(entry.index) : nullptr;
  if (look == nullptr || run.lookUsed == entry.index) return QueryLocalFile(entry.localPath);
  run.lookUsed = entry.index;
  return LocalFileFrom(*look);
}

bool CDownloadThread::EntryDone(RunState& run, const Entry& entry, EntryEnd end) {
  RemoveLeftovers(entry);
  if (run.chunks) run.chunks->Learn(entry.info->Name, entry.localPath);
  if (CountOnce(entry.index, end)) {
    (end == EntryEnd::Patched ? m_summary.nPatched : m_summary.nFetched) += 1;
    m_summary.nBytesOfFiles += entry.info->Size;
  }
  // The file matched the list as it was placed: the next quick check may take it by this stamp
  // (once the stamp is safely older than the record, as any other).
  if (run.checkAhead != nullptr) {
    platform::CFileHandle placed;
    platform::FileStamp stamp;
    if (placed.Open(entry.localPath, OpenMode::ReadExisting, Sharing::Shared, &stamp) == ERROR_SUCCESS &&
        stamp.size == entry.info->Size)
      run.checkAhead->Record(entry.index, stamp);
  }
  return !m_bReportEntryEnds ||
         PostProgress(static_cast<std::int32_t>(entry.index), false, entry.info->Size, entry.info->Size, 0, end);
}

bool CDownloadThread::DownloadFiles() {
  const RunSummary earlier = m_summary;
  m_summary = RunSummary();
  m_nBytesBefore = 0;
  m_nErrorMessageId = 0;
  m_strErrorDetail.clear();
  // Counted whatever happens; the connections are gone before the count is read.
  const core::CScopeExit counted(
      [this] { m_summary.nBytesFetched = m_nBytesBefore + (m_pBandwidth ? m_pBandwidth->Total() : 0); });
  try {
    const std::lock_guard<std::mutex> hold(m_bandwidthLock);
    m_pBandwidth = std::make_unique<net::CBandwidth>(m_nRateLimit.load(), m_mediator.tick);
  } catch (const std::bad_alloc&) {
    return Report(Failure::NoRecord());
  }
  // The sink outlives the client, which closes its file when it goes.
  const std::unique_ptr<net::IBodySink> sink = m_mediator.fileSink(&RunningFlag());
  const std::unique_ptr<net::CHttpClient> client = NewClient();
  if (!sink || !client) return Report(Failure::NoRecord());
  client->SetBodySink(sink.get());
  client->SetRunningFlag(&RunningFlag());
  // Hashes each file on a second thread while it is written, so verifying costs no extra pass.
  CConcurrentChecksum hasher(&RunningFlag());
  std::vector<std::u16string> bases;
  if (std::u16string problem; !ListServers(m_FileList, bases, problem))
    return Report(Failure::At(FailureStep::Servers).WithDetail(problem));
  CServerSet servers(std::move(bases), m_mediator.tick);
  RunState run(*client, *sink, hasher, servers);
  platform::CFileHandle runLock;
  if (!HoldRunLock(runLock) || !PrepareRun(run)) return false;
  if (run.first > 0 && m_vecCounted.size() == m_FileList.m_vecFileInfo.size()) {
    m_summary = earlier;
    m_nBytesBefore = earlier.nBytesFetched;
  } else {
    m_vecCounted.assign(m_FileList.m_vecFileInfo.size(), static_cast<std::uint8_t>(EntryEnd::None));
  }
  return RunEntries(run);
}

bool CDownloadThread::RunEntries(RunState& run) {
  // One look at each file from the run's first entry on, over a few threads; then the digests of
  // the files coming next are taken on another thread while the worker goes on.
  CEntryLooks looks;
  looks.Take(m_FileList, m_strDownloadPath, run.first, &RunningFlag());
  if (!IsRunning()) return false;
  run.looks = &looks;
  const std::u16string recordPath = StampRecordPathFor(m_strDownloadPath);
  CStampRecord record;
  const bool quick = m_bQuickCheck && LoadStampRecord(recordPath, record);
  CCheckAhead checkAhead(m_FileList, m_strDownloadPath, run.first, &RunningFlag(), looks, quick ? &record : nullptr);
  run.checkAhead = &checkAhead;
  // Whichever way the run ends, what it verified is recorded for the next quick check.
  const core::CScopeExit saveRecord([&] {
    // One line for the run, not one a file: a line costs as much as the read it saved.
    if (quick) theLog.Write(LOG_INFO, u"quick check: %d files taken by their unchanged stamps", run.byStamp);
    if (recordPath.empty()) return;
    if (const ErrorCode code = CStampRecord::Save(recordPath, m_strDownloadPath, m_FileList, checkAhead.TakeVerified());
        code != ERROR_SUCCESS)
      LogFailure(Failure::At(FailureStep::RecordNotSaved, code));
  });
  run.missing = MissingBytesFrom(m_FileList, looks, run.first);
  std::uint32_t index = run.first;
  run.mismatchIndex = index;
  while (index < run.count) {
    if (!IsRunning()) return false;
    switch (RunEntry(run, index)) {
      case Step::Next: ++index; break;
      case Step::Again: break;
      case Step::End: return false;
    }
  }
  // The next release finds its chunks in this one's files by this index, without reading them.
  if (const std::u16string path = ChunkIndexPathFor(m_strDownloadPath); run.chunks && !path.empty())
    WriteFileAtomically(path, run.chunks->Bytes());
  return true;
}

void CDownloadThread::LoadChunks(RunState& run) {
  m_vecChunked.assign(m_FileList.m_vecFileInfo.size(), false);
  if (m_FileList.m_ChunkIndex.Name.empty()) return;
  auto store = std::make_unique<CChunkStore>();
  if (const std::optional<Failure> failure =
          store->Load(m_FileList.m_ChunkIndex, run.client, run.servers, RunningFlag())) {
    if (!failure->Stopped()) LogFailure(*failure);
    return;
  }
  // An index the last complete run kept is the earlier release's (or this one's): its files are
  // where the chunks are.
  std::string earlier;
  if (const std::u16string path = ChunkIndexPathFor(m_strDownloadPath);
      !path.empty() && ReadSmallFile(path, std::max<std::uint64_t>(store->Bytes().size(), 1) * 4, earlier))
    store->LearnEarlier(earlier, m_strDownloadPath);
  for (std::uint32_t i = run.first; i < run.count; ++i) {
    const filelist::FileInfo& info = m_FileList.m_vecFileInfo[i];
    const chunks::FileChunks* file = store->FileOf(info.Name);
    // Small files too: what compression saves is more than the disk work it costs (bench/chunk-update.sh).
    m_vecChunked[i] = file != nullptr && info.Size > 0 && file->size == info.Size;
  }
  run.chunks = std::move(store);
}

bool CDownloadThread::ChunkRoute(RunState& run, const Entry& entry) const {
  const bool ahead = run.chunkPlans.count(entry.index) != 0;
  // A file that arrived and did not match, or one taken in ahead whole, or a part of an earlier
  // run's pieces, goes on the way it went.
  const bool route = run.chunks && !run.chunksFailed && m_vecChunked[entry.index] && run.mismatches == 0 &&
                     (ahead || !(run.scheduler && run.scheduler->Has(entry.index))) && HelperNamesFree(entry) &&
                     transfer::RecordedPartBytes(PartPathOf(entry.localPath), PartRecordPathOf(entry.localPath),
                                                 entry.info->Size, entry.info->CheckSum) == 0;
  if (ahead && !route) {
    // Its ranges asked for ahead go with the scheduler's job.
    run.scheduler->Remove(entry.index, true);
    run.chunkPlans.erase(entry.index);
  }
  return route;
}

ChunkEnd CDownloadThread::Chunk(RunState& run, const Entry& entry, std::uint64_t& reused) {
  CRangeScheduler* scheduler = Scheduler(run);
  if (scheduler == nullptr) {
    Report(Failure::NoRecord());
    return ChunkEnd::Failed;
  }
  ChunkJob job{entry.localPath, entry.info->Size, entry.expected, run.chunks->FileOf(entry.info->Name),
               m_mediator.freeSpace(m_strDownloadPath)};
  std::optional<transfer::ChunkAhead> ahead;
  if (const auto planned = run.chunkPlans.find(entry.index); planned != run.chunkPlans.end()) {
    ahead = std::move(planned->second);
    run.chunkPlans.erase(planned);
  }
  CChunkBuilder builder(
      std::move(job), *run.chunks, *scheduler, entry.index, RunningFlag(),
      [&](bool force, std::uint64_t atHand, std::uint64_t kept) {
        CheckpointNow(run);
        return PostBuilt(entry, force, atHand, kept);
      },
      std::move(ahead));
  const ChunkResult result = builder.Run();
  if (result.storeFailed) run.chunksFailed = true;
  if (result.end == ChunkEnd::Failed && result.failure) Report(*result.failure);
  reused = result.reused;
  return result.end;
}

bool CDownloadThread::CheckListNames() {
  m_vecHelperLikeNames.clear();
  m_setMadeDirectories.clear();
  for (const filelist::FileInfo& info : m_FileList.m_vecFileInfo) {
    if (info.Name.find(".valdris-pa") == std::string::npos) continue;  // most names: no widening
    std::u16string name = WidenUtf8(info.Name);
    for (const std::u16string& suffix : HelperSuffixes())
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        m_vecHelperLikeNames.push_back(std::move(name));
        break;
      }
  }
  // Two names the folder's disk takes as one file would give one file the other's bytes and still
  // end "complete": such a list is refused before anything is fetched. A case-blind disk (FAT, exFAT)
  // is one on Linux too.
  const std::vector<filelist::FileInfo>& entries = m_FileList.m_vecFileInfo;
  if (const std::optional<NameClash> clash = FindNameClash(
          entries.size(), [&entries](std::size_t i) -> std::string_view { return entries[i].Name; },
          NamesFollowWindowsRules() || NamesIgnoreCaseIn(m_strDownloadPath))) {
    const std::u16string both = WidenUtf8(entries[clash->first].Name) + u" and " + WidenUtf8(entries[clash->second].Name);
    return Report(Failure::At(FailureStep::NameClash)
                      .WithDetail(both + (clash->folder ? u": a file where a folder is needed" : u": the same file")));
  }
  // FAT holds no file of 4 GiB or more: said before the first byte, not after 4 GiB of it.
  if (const std::optional<std::u16string> refused = TooLargeForFolder()) {
    return Report(Failure::At(FailureStep::TooLargeForFolder, ERROR_FILE_TOO_LARGE).WithDetail(*refused));
  }
  return true;
}

void CDownloadThread::ShareConnections(RunState& run) const {
  // Beside the worker's own, the connections go to the files fetched ahead into memory (small ones)
  // and to the scheduler (the others), so that the run never holds more than it may. A list with
  // both kinds shares them by the work each has: a small file costs a round trip, about what half a
  // MiB costs a connection on a link far away; the larger files cost their bytes.
  std::uint64_t smallWork = 0;
  std::uint64_t largerWork = 0;
  for (std::size_t i = run.first; i < m_FileList.m_vecFileInfo.size(); ++i) {
    const std::uint64_t size = m_FileList.m_vecFileInfo[i].Size;
    // A file made from chunks is the scheduler's work whatever its size: a request of its own.
    if (m_vecChunked[i]) largerWork += std::max(size, kSmallFileWork);
    else if (size > CPrefetcher::kLargestEntry) largerWork += size;
    else if (size > 0) smallWork += kSmallFileWork;
  }
  const unsigned extra = Connections() - 1;
  run.aheadConnections = extra;
  if (largerWork > 0 && smallWork > 0) {
    // With one extra connection it is the scheduler's: the worker fetches the small files itself.
    const double share = static_cast<double>(smallWork) / static_cast<double>(smallWork + largerWork);
    run.aheadConnections = extra > 1 ? std::clamp(static_cast<unsigned>(share * extra + 0.5), 1u, extra - 1) : 0;
  }
  run.schedulerConnections = largerWork == 0 ? 0 : extra - (smallWork > 0 ? run.aheadConnections : 0);
}

bool CDownloadThread::PrepareRun(RunState& run) {
  m_nRunConnections = AffordableConnections();
  if (!CheckListNames()) return false;
  if (!PathExists(m_strDownloadPath)) {
    if (const ErrorCode code = CreateDirectoryTree(m_strDownloadPath); code != ERROR_SUCCESS)
      return Report(Failure::At(FailureStep::Folder, code, m_strDownloadPath));
  }
  run.count = m_FileList.m_nTotalCount > 0 ? static_cast<std::uint32_t>(m_FileList.m_nTotalCount) : 0;
  // A run after one that ended at the last entry starts again from the first.
  if (m_nFileIndex + 1 == run.count) m_nFileIndex = 0;
  run.first = m_nFileIndex;
  m_bPostedInRun = false;
  m_dwQuickestAnswerMs = UINT32_MAX;
  m_strProtocol.clear();
  if (!m_ListAnswer.origin.empty() && m_ListAnswer.origin == net::OriginOf(run.servers.Base(0))) {
    m_dwQuickestAnswerMs = m_ListAnswer.quickestMs;
    NoteProtocol(m_ListAnswer.protocol);
  }
  m_bSlowStreams = false;
  // The store decides which files come as chunks over the scheduler, before its connections are shared.
  LoadChunks(run);
  if (!IsRunning()) return false;
  ShareConnections(run);
  // Small missing files ahead are fetched over the other connections while the worker goes on.
  // They start once the worker's own connection has brought a file and its answer took a round trip
  // worth hiding: a server which allows fewer connections then refuses the extra ones, never the
  // worker's, and a server next door (where they would only cost CPU) never sees them.
  run.aheadStarted = Connections() <= 1;
  return true;
}

std::optional<std::u16string> CDownloadThread::TooLargeForFolder() const {
  constexpr std::uint64_t kFatLargest = (std::uint64_t{1} << 32) - 1;
  const filelist::FileInfo* largest = nullptr;
  for (const filelist::FileInfo& info : m_FileList.m_vecFileInfo)
    if (!largest || info.Size > largest->Size) largest = &info;
  if (!largest || largest->Size <= kFatLargest || !m_mediator.fileSystem) return std::nullopt;
  const std::u16string kind = m_mediator.fileSystem(m_strDownloadPath);
  if (kind.rfind(u"FAT", 0) != 0) return std::nullopt;  // exFAT and the others hold such files
  return kind + u" cannot hold a file of 4 GiB or more: " + WidenUtf8(largest->Name) + u" (" +
         core::FormatByteSize(largest->Size) + u"); choose a folder on an NTFS drive";
}

void CDownloadThread::StartAhead(RunState& run, std::uint32_t from) {
  run.aheadStarted = true;
  // Over HTTP/2 the files ahead are streams beside each other on the worker's connection.
  const unsigned streams = Multiplexed() ? kStreamsAhead : run.aheadConnections;
  // The worker's own connection carries the streams too: it leaves every file ahead to them.
  std::vector<CPrefetcher::Job> jobs = PrefetchJobs(from, run.count, Multiplexed() ? 0 : Connections());
  if (jobs.empty()) return;
  net::CWininet::AllowConnectionsPerServer(1 + run.aheadConnections, run.schedulerConnections);
  std::vector<std::unique_ptr<net::CHttpClient>> clients;
  for (unsigned i = 0; i < streams && i < jobs.size(); ++i)
    if (std::unique_ptr<net::CHttpClient> extra = NewClient()) clients.push_back(std::move(extra));
  // A server far away gets every connection at once, and more bodies wait; nearer, the connections
  // join as the worker waits. Streams cost the server no connections: they all start.
  const bool far = FarAway() || Multiplexed();
  const std::size_t atOnce = far ? clients.size() : CPrefetcher::kFirstConnections;
  // Without connections of its own, it is there for the scheduler's to lend themselves to.
  if (!clients.empty() || run.schedulerConnections > 0)
    SetAhead(run, std::make_shared<CPrefetcher>(std::move(jobs), std::move(clients), run.servers, &RunningFlag(),
                                                far ? CPrefetcher::kBudgetFarAway : CPrefetcher::kBudget, atOnce));
}

void CDownloadThread::SetAhead(RunState& run, std::shared_ptr<CPrefetcher> ahead) {
  {
    const std::lock_guard<std::mutex> lock(run.lendMutex);
    run.lendable = ahead;
  }
  run.ahead = std::move(ahead);
}

void CDownloadThread::StartAheadOnce(RunState& run, std::uint32_t from) {
  // Once the worker's own answers take a round trip (and no server asked for fewer connections a
  // moment ago), the connections ahead start from the given entry on. Streams beside the worker's
  // cost a server next door no connections, and keep more than one file in the works: they start
  // at once.
  if (!run.aheadStarted && (m_dwLastAnswerMs >= kSlowAnswerMs || Multiplexed()) &&
      static_cast<std::int32_t>(m_mediator.tick() - run.aheadNotBefore) >= 0)
    StartAhead(run, from);
}

bool CDownloadThread::BeginEntry(RunState& run, std::uint32_t index, Entry& entry) {
  if (index >= m_FileList.m_vecFileInfo.size())
    return Report(Failure::At(FailureStep::EntryMissing).WithCount(static_cast<std::int32_t>(index)));
  // Bytes already in the parts of files taken in ahead are on the disk already.
  const std::uint64_t held = run.scheduler ? run.scheduler->HeldFrom(index) : 0;
  const std::uint64_t listed = run.missing[std::min<std::size_t>(index - run.first, run.missing.size() - 1)];
  const std::uint64_t needed = listed - std::min(listed, held);
  if (needed > 0 && m_mediator.freeSpace(m_strDownloadPath) <= needed) return Report(Failure::At(FailureStep::NoSpace));
  entry.index = index;
  entry.info = &m_FileList.m_vecFileInfo[index];
  entry.name = WidenUtf8(entry.info->Name);
  theLog.Write(LOG_INFO, u"download file : (%d) %s", static_cast<std::int32_t>(index), entry.name);
  m_dwFileStartTime = m_mediator.tick();
  // Names come from the server: they must never reach outside the install folder, nor outside the
  // list's base address (a block index is fetched by its name as a file is).
  const std::u16string blocksName = WidenUtf8(entry.info->Blocks.Name);
  for (const std::u16string* name : std::initializer_list<const std::u16string*>{&entry.name, &blocksName}) {
    if (name->empty() && name == &blocksName) continue;
    if (!IsSafeEntryName(*name)) return Report(Failure::At(FailureStep::InvalidName, ERROR_INVALID_NAME, *name));
  }
  // The entry's folders are made first; the path is joined from the name as listed.
  std::u16string name = entry.name;
  std::u16string directory;
  entry.localPath = EntryLocalPath(m_strDownloadPath, entry.name);
  // A folder that refuses this program is said as such (not as its file, missing, later).
  if (const ErrorCode code = MakeSubDirectory(name, directory);
      code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT)
    return Report(Failure::Create(code, entry.localPath));
  entry.expected = WidenUtf8(entry.info->CheckSum);
  return true;
}

bool CDownloadThread::HoldRunLock(platform::CFileHandle& lock) {
  // One run per install folder, the window's or the terminal's: two at once would each write the
  // other's files, and the one that ends last would say "complete" over a wrong file.
  const std::u16string path = RunLockPathFor(m_strDownloadPath);
  if (path.empty()) return true;
  const std::size_t slash = path.find_last_of(u"/\\");
  if (slash != std::u16string::npos && !IsDirectory(path.substr(0, slash))) CreateDirectoryTree(path.substr(0, slash));
  const ErrorCode code = lock.Open(path, OpenMode::WriteAlways, Sharing::Exclusive);
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return Report(Failure::At(FailureStep::FolderInUse));
  // A state folder that takes no file (read-only, full) leaves the run unguarded, not stopped.
  if (code != ERROR_SUCCESS) LogFailure(Failure::At(FailureStep::LockNotHeld, code));
  return true;
}

bool CDownloadThread::LoadStampRecord(const std::u16string& path, CStampRecord& record) const {
  std::string why;
  if (!KeepsChangeTimeIn(m_strDownloadPath)) {
    theLog.Write(LOG_INFO, u"quick check: every file is read - this disk keeps no change time of its own (FAT, exFAT)");
    return false;
  }
  if (!record.Load(path, m_strDownloadPath, m_FileList, why)) {
    theLog.Write(LOG_INFO, u"quick check: every file is read - record %s", platform::WidenUtf8(why));
    return false;
  }
  theLog.Write(LOG_INFO, u"quick check: %d files recorded", static_cast<std::int32_t>(record.Size()));
  return true;
}

CDownloadThread::Step CDownloadThread::RunEntry(RunState& run, std::uint32_t index) {
  if (index != run.mismatchIndex) {
    run.mismatches = 0;
    run.mismatchedFrom = 0;
    run.triedAlone = 0;
    run.mismatchIndex = index;
  }
  m_nFileIndex = index;
  run.checkAhead->Turn(index);
  // Files ahead bring their parts while the turns go by: what they hold is recorded as it grows.
  if (run.chunks) CheckpointNow(run);
  Entry entry;
  if (!BeginEntry(run, index, entry)) return Step::End;
  FillAhead(run, index);
  const LocalFileState local = LocalFileOf(run, entry);
  if (local.exists) theLog.Write(LOG_INFO, u"file is exist");
  bool byStamp = false;
  EntryPlan plan = PlanEntry(local, entry.info->Size, entry.expected, !entry.info->Blocks.Name.empty(),
                             run.mismatches > 0, HelperNamesFree(entry), [&](std::u16string& checksum) {
                               ErrorCode code = ERROR_SUCCESS;
                               if (run.checkAhead->Take(index, local.size, local.changed, checksum, code, &byStamp))
                                 return code;
                               return GetFileChecksum(entry.localPath, checksum);
                             });
  const EntryDecision& decision = plan.decision;
  if (!decision.logFormat.empty()) {
    if (decision.logWithCode) theLog.Write(decision.logLevel, decision.logFormat, decision.code);
    else theLog.Write(decision.logLevel, decision.logFormat);
  }
  if (plan.kind != EntryPlanKind::Valid && plan.kind != EntryPlanKind::Blocked && ChunkRoute(run, entry)) {
    if (!IsRunning()) return Step::End;
    std::uint64_t reused = 0;
    switch (Chunk(run, entry, reused)) {
      case ChunkEnd::Stopped:
      case ChunkEnd::Failed: return Step::End;
      case ChunkEnd::Built:
        return EntryDone(run, entry, reused > 0 ? EntryEnd::Patched : EntryEnd::Fetched) ? Step::Next
                                                                                          : Failed(Failure::NoRecord());
      case ChunkEnd::NotBuilt:
        // Whatever the file was, it is not this version: it comes whole.
        plan.kind = EntryPlanKind::Fetch;
        plan.decision.resumeFrom = 0;
        break;
    }
  }
  switch (plan.kind) {
    case EntryPlanKind::Blocked: return Failed(Failure::At(FailureStep::NotAFile, decision.code, entry.localPath));
    case EntryPlanKind::Valid:
      if (byStamp) ++run.byStamp;
      if (run.chunks) run.chunks->Learn(entry.info->Name, entry.localPath);
      if (CountOnce(index, EntryEnd::Valid)) ++m_summary.nValid;
      if (run.checkAhead != nullptr && run.checkAhead->Leftovers(index)) RemoveLeftovers(entry);
      if (!PostProgress(static_cast<std::int32_t>(index), true, local.size, local.size, 0, EntryEnd::Valid))
        return Failed(Failure::NoRecord());
      return Step::Next;
    case EntryPlanKind::Patch:
      if (!IsRunning()) return Step::End;
      // Only what the old file lacks is fetched; a patch declined goes on as the decision said.
      switch (Patch(run, entry, local)) {
        case PatchEnd::Stopped:
        case PatchEnd::Failed: return Step::End;
        case PatchEnd::Patched: return EntryDone(run, entry, EntryEnd::Patched) ? Step::Next : Failed(Failure::NoRecord());
        case PatchEnd::Resume: plan.kind = EntryPlanKind::Resume; break;
        case PatchEnd::NotPatched:
          // The list says the file changed, and the patch did not find it to be this version cut
          // short: its bytes are another version's, and a resume would append the new tail to them.
          plan.kind = EntryPlanKind::Fetch;
          break;
      }
      break;
    default: break;
  }
  if (!IsRunning()) return Step::End;
  return FetchEntry(run, entry, plan);
}

CDownloadThread::Step CDownloadThread::FetchEntry(RunState& run, const Entry& entry, const EntryPlan& plan) {
  const bool resume = plan.kind == EntryPlanKind::Resume;
  // A large file goes in segments over several connections (and servers): at once from a server far
  // away, after a stream of this run was slow, or when an earlier run left its pieces; else it
  // starts as one stream and goes on in segments when that stream is found slow. A file of a few
  // MiB comes whole over the scheduler, beside others (it may be there already).
  const bool segmentable = InSegments(entry.info->Size) && HelperNamesFree(entry);
  const bool onePiece =
      !resume && plan.decision.resumeFrom == 0 && InScheduler(entry.info->Size) && HelperNamesFree(entry);
  bool inSegments = onePiece || (run.scheduler && run.scheduler->Has(entry.index)) ||
                    (segmentable && !resume && (PiecesAtOnce() || PathExists(PartRecordPathOf(entry.localPath))));
  // A file taken in ahead whose turn goes another way (it appeared meanwhile) leaves the scheduler.
  if (!inSegments && run.scheduler && run.scheduler->Has(entry.index)) run.scheduler->Remove(entry.index, true);
  std::uint64_t streamed = 0;
  std::size_t server = 0;
  std::optional<Failure> failed;
  if (!inSegments) {
    StreamEnd end = StreamEnd::Whole;
    std::string body;
    if (!resume && run.ahead && run.ahead->Take(entry.index, body, server))
      failed = Transfer(run.client, run.sink, run.hasher, entry, std::u16string(), false, 0, &body, end);
    else
      failed = Fetch(run, entry, resume, plan.decision.resumeFrom, run.mismatchedFrom, server, segmentable, end);
    if (!failed && end == StreamEnd::Slow) {
      // What the stream brought becomes the start of the part file.
      m_bSlowStreams = true;
      ErrorCode sizeError = ERROR_SUCCESS;
      QueryPath(entry.localPath, streamed, sizeError);
      if (const ErrorCode code = ReplaceFileWhenFree(PartPathOf(entry.localPath), entry.localPath, &RunningFlag());
          code != ERROR_SUCCESS)
        return Failed(Failure::Create(code, PartPathOf(entry.localPath)));
      inSegments = true;
    }
  }
  if (inSegments) {
    // After a file that did not match, which server sent the wrong piece is unknown: the next
    // transfers take one server each, until each has sent the file alone.
    const ServerMask exclude =
        run.mismatches == 0 || run.servers.Count() == 1 ? 0 : run.servers.All() & ~MaskOf(NextAlone(run));
    std::optional<Failure> failure;
    const SegmentEnd segmented = FetchInSegments(run, entry, exclude, streamed, failure);
    if (segmented == SegmentEnd::Failed) {
      // The one server asked alone cannot be reached now: the next one takes the turn, as any
      // other request fails over; the run ends for lack of servers only when every one rests.
      if (failure && exclude != 0 && !failure->Stopped() && failure->ServerOrNetwork() &&
          (run.servers.All() & ~run.servers.Resting()) != 0)
        return Step::Again;
      return failure ? Failed(*failure) : Step::End;
    }
    if (segmented == SegmentEnd::Whole) return Fetched(run, entry, 0);
    if (segmented == SegmentEnd::Mismatch) return Mismatched(run);
    // No server takes ranges: the file comes whole over one connection.
    StreamEnd end = StreamEnd::Whole;
    failed = Fetch(run, entry, false, 0, run.mismatchedFrom, server, false, end);
  }
  if (failed) return Failed(*failed);  // a stop leaves the part as it is for the next run
  return Streamed(run, entry, server);
}

CDownloadThread::Step CDownloadThread::Streamed(RunState& run, const Entry& entry, std::size_t server) {
  StartAheadOnce(run, entry.index + 1);
  // While the checksum catches up with this file, the next file's request is on its way, so its
  // transfer starts with the server's answer waiting instead of leaving the checksum idle meanwhile.
  if (entry.index + 1 < run.count && (!run.ahead || run.ahead->Claim(entry.index + 1)))
    SendNextEarly(run.client, run, entry.index + 1);
  switch (Verify(run.hasher, entry)) {
    case VerifyEnd::Failed: return Step::End;
    case VerifyEnd::Matches: return Fetched(run, entry, server);
    case VerifyEnd::Mismatch: break;
  }
  run.mismatchedFrom |= MaskOf(server);
  MismatchedFrom(run, MaskOf(server));
  return Mismatched(run);
}

std::size_t CDownloadThread::NextAlone(const RunState& run) const {
  // A server not tried alone yet, one that answers now (not resting after a failure) and has not
  // sent a stale file first; the list's order.
  const ServerMask stale = run.servers.Stale();
  const ServerMask resting = run.servers.Resting();
  for (const ServerMask skip : {run.triedAlone | stale | resting, run.triedAlone | resting, run.triedAlone | stale,
                                run.triedAlone})
    for (std::size_t i = 0; i < run.servers.Count(); ++i)
      if ((skip & MaskOf(i)) == 0) return i;
  return (run.mismatches - 1) % run.servers.Count();
}

void CDownloadThread::MismatchedFrom(RunState& run, ServerMask servers) {
  // A file one server sent whole did not match: that server holds another version, and is asked
  // last for the rest of the run.
  if (servers == 0 || (servers & (servers - 1)) != 0) return;
  run.triedAlone |= servers;
  for (std::size_t i = 0; i < run.servers.Count(); ++i)
    if (servers == MaskOf(i)) run.servers.SetStale(i);
}

CDownloadThread::Step CDownloadThread::Fetched(RunState& run, const Entry& entry, std::size_t server) {
  if (server != 0)
    theLog.Write(LOG_INFO, u"file download from server - %s", net::WithoutCredentials(run.servers.Base(server)));
  theLog.Write(LOG_INFO, u"(100%%) file download success");
  if (!EntryDone(run, entry, EntryEnd::Fetched)) return Failed(Failure::NoRecord());
  StartAheadOnce(run, entry.index + 1);
  return Step::Next;
}

CDownloadThread::Step CDownloadThread::Mismatched(RunState& run) {
  // A transient corruption heals on a retry; one that repeats is the server's or the list's, once
  // every server has sent the file alone.
  ++run.mismatches;
  const bool untried = run.servers.Count() > 1 && (run.triedAlone & run.servers.All()) != run.servers.All();
  if (run.mismatches < kMaxMismatches || untried) {
    // The entry starts over: its record says so at once (a window's bar drops to the start, a
    // program reading the records sees the entry begin again), not only at the next second's record.
    const std::uint64_t size = m_FileList.m_vecFileInfo[run.mismatchIndex].Size;
    if (!PostProgress(static_cast<std::int32_t>(run.mismatchIndex), false, size, 0)) return Failed(Failure::NoRecord());
    return Step::Again;
  }
  return Failed(Failure::At(FailureStep::Mismatch).WithCount(static_cast<std::int32_t>(run.mismatches)));
}

CDownloadThread::Step CDownloadThread::Failed(const Failure& failure) {
  Report(failure);
  return Step::End;
}

bool CDownloadThread::Report(const Failure& failure) {
  if (failure.Stopped()) return false;
  LogFailure(failure);
  if (!failure.path.empty()) Concerning(failure.path, failure.code);
  else if (!failure.detail.empty()) m_strErrorDetail = failure.detail;
  m_strErrorMessage = MessageOf(failure);
  m_nErrorMessageId = WordsOf(failure).messageId;
  return false;
}

bool CDownloadThread::HelperNamesFree(const Entry& entry) const {
  for (const std::u16string& listed : m_vecHelperLikeNames)
    for (const std::u16string& suffix : HelperSuffixes())
      if (listed.size() == entry.name.size() + suffix.size() && IsSamePath(listed, entry.name + suffix))
        return false;
  return true;
}

std::optional<Failure> CDownloadThread::Fetch(RunState& run, const Entry& entry, bool resume, std::uint64_t from,
                                              ServerMask avoid, std::size_t& server, bool probe, StreamEnd& end) {
  ServerMask tried = 0;
  bool askedAlone = false;
  unsigned busyAgain = 0;
  std::optional<Failure> failed;
  // The request sent early went to one server: that one is asked first. (A flag beside the server,
  // not an optional: GCC's sanitized builds take an optional's value for unset here.)
  bool prefer = run.earlyIndex == entry.index;
  std::size_t preferred = run.earlyServer;
  run.earlyIndex.reset();
  for (;;) {
    std::optional<std::size_t> chosen;
    if (prefer && (avoid & MaskOf(preferred)) == 0) chosen = run.servers.AcquireThis(preferred);
    prefer = false;
    if (!chosen) chosen = run.servers.Acquire(tried | avoid, true);
    if (!chosen) chosen = run.servers.Acquire(tried, true);
    if (!chosen) return failed;  // every server failed: the last one's failure is the run's
    server = *chosen;
    const std::uint32_t asked = m_mediator.tick();
    failed = Transfer(run.client, run.sink, run.hasher, entry, run.servers.AddressOf(server, entry.name), resume, from,
                      nullptr, end, probe, (run.servers.All() & ~(tried | MaskOf(server))) != 0);
    using Outcome = CServerSet::Outcome;
    const Outcome outcome = !failed || failed->Stopped() || !failed->ServerOrNetwork() ? Outcome::Answered
                            : failed->Busy()                                           ? Outcome::Busy
                                                                                       : Outcome::Failed;
    run.servers.Release(server, outcome, run.sink.Written(), m_mediator.tick() - asked);
    if (!failed || failed->Stopped() || !failed->ServerOrNetwork()) return failed;
    if (failed->Busy() && run.ahead && !askedAlone) {
      // Too many connections for this server: the others are closed, and the entry is asked for
      // again over the worker's alone; they start again a while later, fewer at first.
      SetAhead(run, nullptr);
      run.aheadStarted = false;
      run.aheadPauseMs = std::min<std::uint32_t>(run.aheadPauseMs == 0 ? 2000 : run.aheadPauseMs * 2, 60000);
      run.aheadNotBefore = m_mediator.tick() + run.aheadPauseMs;
      askedAlone = true;
      prefer = true;
      preferred = server;
      continue;
    }
    // A server still too busy for the request made alone (its other connections may not have let
    // go yet) is asked again once its rest is over, a few times.
    if (failed->Busy() && askedAlone && busyAgain < kBusyAgain && WaitOutRest(run, server)) {
      ++busyAgain;
      prefer = true;
      preferred = server;
      continue;
    }
    // With one server nothing is asked again by itself.
    if (run.servers.Count() == 1) return failed;
    tried |= MaskOf(server);
    // The next server goes on from what is in the file now.
    std::uint64_t size = 0;
    ErrorCode error = ERROR_SUCCESS;
    const bool partial = QueryPath(entry.localPath, size, error) == PathKind::File && error == ERROR_SUCCESS && size > 0 &&
                         size < entry.info->Size;
    resume = partial;
    from = partial ? size : 0;
  }
}

bool CDownloadThread::WaitOutRest(const RunState& run, std::size_t server) const {
  // In short steps, so a stop is seen at once; bounded, whatever the clock the run was given says.
  for (std::uint32_t waited = 0; waited < kLongestBusyWaitMs && (run.servers.Resting() & MaskOf(server)) != 0;
       waited += kBusyWaitStepMs) {
    if (!IsRunning()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusyWaitStepMs));
  }
  return IsRunning();
}

PatchEnd CDownloadThread::Patch(RunState& run, const Entry& entry, const LocalFileState& local) {
  const std::unique_ptr<net::IBodySink> writer = m_mediator.fileSink(&RunningFlag());
  if (!writer) {
    Report(Failure::NoRecord());
    return PatchEnd::Failed;
  }
  PatchJob job{entry.name,         entry.localPath, entry.info->Size, entry.expected,
               entry.info->Blocks, local.size,      m_mediator.freeSpace(m_strDownloadPath)};
  const auto progress = [&](bool force, std::uint64_t atHand, std::uint64_t kept) {
    return PostBuilt(entry, force, atHand, kept);
  };
  CRangeScheduler* scheduler = Scheduler(run);
  if (scheduler == nullptr) {
    Report(Failure::NoRecord());
    return PatchEnd::Failed;
  }
  CPatcher patcher(std::move(job), run.client, run.servers, run.hasher, *scheduler, entry.index, *writer, RunningFlag(),
                   m_mediator.tick, progress);
  const PatchResult result = patcher.Run();
  if (result.end == PatchEnd::Failed && result.failure) Report(*result.failure);
  return result.end;
}

void CDownloadThread::CheckpointNow(RunState& run) const {
  const std::uint32_t now = m_mediator.tick();
  if (!run.scheduler || static_cast<std::uint32_t>(now - run.lastCheckpoint) < kCheckpointMs) return;
  run.lastCheckpoint = now;
  run.scheduler->Checkpoint();
}

bool CDownloadThread::PostBuilt(const Entry& entry, bool force, std::uint64_t atHand, std::uint64_t kept) {
  const std::uint32_t now = m_mediator.tick();
  if (!force && m_bPostedInRun && static_cast<std::uint32_t>(now - m_dwLastPost) < kPostIntervalMs) return true;
  m_bPostedInRun = true;
  m_dwLastPost = now;
  return PostProgress(static_cast<std::int32_t>(entry.index), false, entry.info->Size, atHand, kept);
}

CRangeScheduler* CDownloadThread::Scheduler(RunState& run) {
  if (run.scheduler) return run.scheduler.get();
  const unsigned wanted = std::max(1u, std::min(run.schedulerConnections, kSegmentConnections));
  while (run.segmentClients.size() < wanted) {
    std::unique_ptr<net::CHttpClient> client = NewClient();
    std::unique_ptr<net::IBodySink> sink = m_mediator.fileSink(&RunningFlag());
    if (!client || !sink) break;
    // Pieces carry many bytes each: from a server that caps each connection they go at the sum of
    // several connections' pace only over connections of their own, never as streams of one.
    client->SetOwnConnection(true);
    run.segmentClients.push_back(std::move(client));
    run.segmentSinks.push_back(std::move(sink));
  }
  if (run.segmentClients.empty()) return nullptr;
  net::CWininet::AllowConnectionsPerServer(1 + run.aheadConnections, std::max(run.schedulerConnections, wanted));
  std::vector<CRangeScheduler::Connection> connections;
  for (std::size_t i = 0; i < run.segmentClients.size(); ++i)
    connections.push_back({run.segmentClients[i].get(), run.segmentSinks[i].get()});
  run.scheduler = std::make_unique<CRangeScheduler>(run.servers, std::move(connections), m_mediator.tick);
  // A connection with nothing to do fetches small files ahead meanwhile, so that connections go
  // where the work is whatever its kind.
  run.scheduler->SetIdleWork([&run](net::CHttpClient& client) {
    std::shared_ptr<CPrefetcher> ahead;
    {
      const std::lock_guard<std::mutex> lock(run.lendMutex);
      ahead = run.lendable;
    }
    return ahead && ahead->Lend(client);
  });
  return run.scheduler.get();
}

void CDownloadThread::FillAhead(RunState& run, std::uint32_t index) {
  if (Connections() < 2) return;
  std::size_t files = 0;
  std::uint64_t bytes = 0;
  if (run.scheduler) run.scheduler->Ahead(index, files, bytes);
  const std::uint32_t count = static_cast<std::uint32_t>(m_FileList.m_vecFileInfo.size());
  for (run.aheadNext = std::max(run.aheadNext, index + 1); run.aheadNext < count; ++run.aheadNext) {
    if (files >= kAheadFiles || bytes >= kAheadBytes) return;
    Entry entry;
    entry.index = run.aheadNext;
    entry.info = &m_FileList.m_vecFileInfo[entry.index];
    // Files of a few MiB, and large ones once the run takes them in pieces at once.
    const bool large = InSegments(entry.info->Size) && PiecesAtOnce();
    const bool chunked = entry.index < m_vecChunked.size() && m_vecChunked[entry.index];
    if (chunked && (!run.chunks || run.chunksFailed)) continue;
    if (!chunked && ((!InScheduler(entry.info->Size) && !large) || !entry.info->Blocks.Name.empty())) continue;
    entry.name = WidenUtf8(entry.info->Name);
    // Anything but a file that is surely missing is decided in its turn, as is a name refused there.
    if (!IsSafeEntryName(entry.name) || !HelperNamesFree(entry)) continue;
    entry.localPath = EntryLocalPath(m_strDownloadPath, entry.name);
    std::uint64_t size = 0;
    ErrorCode error = ERROR_SUCCESS;
    if (QueryPath(entry.localPath, size, error) != PathKind::Missing) continue;
    std::u16string name = entry.name;
    std::u16string directory;
    MakeSubDirectory(name, directory);
    CRangeScheduler* scheduler = Scheduler(run);
    if (scheduler == nullptr) return;
    if (chunked) {
      // Its chunks from the packs, planned now (a stopped build of it is taken up in its turn).
      if (PathExists(PatchPathOf(entry.localPath))) continue;
      const ChunkJob job{entry.localPath, entry.info->Size, entry.expected, run.chunks->FileOf(entry.info->Name), 0};
      std::optional<transfer::ChunkAhead> plan =
          CChunkBuilder::SubmitAhead(job, *run.chunks, *scheduler, entry.index, RunningFlag());
      if (!plan) continue;
      ++files;
      bytes += plan->plan.packedBytes;
      run.chunkPlans.emplace(entry.index, std::move(*plan));
      continue;
    }
    std::uint64_t kept = 0;
    // A part that cannot be made here is tried again in the entry's turn, which reports it.
    if (scheduler->Add(entry.index, {entry.name, PartPathOf(entry.localPath), PartRecordPathOf(entry.localPath),
                                     entry.info->Size, entry.info->CheckSum, 0, 0, {}, PieceSizeOf(entry.info->Size), {}},
                       kept))
      continue;
    ++files;
    bytes += entry.info->Size - kept;
  }
}

CDownloadThread::SegmentEnd CDownloadThread::FetchInSegments(RunState& run, const Entry& entry, ServerMask exclude,
                                                             std::uint64_t prefix, std::optional<Failure>& failure) {
  CRangeScheduler* scheduler = Connections() > 1 ? Scheduler(run) : nullptr;
  if (scheduler == nullptr) return SegmentEnd::NoRanges;
  const std::u16string partPath = PartPathOf(entry.localPath);
  const CRangeScheduler::Key key = entry.index;
  if (!scheduler->Has(key)) {
    std::uint64_t kept = 0;
    if (std::optional<Failure> prepared =
            scheduler->Add(key, {entry.name, partPath, PartRecordPathOf(entry.localPath), entry.info->Size,
                                 entry.info->CheckSum, exclude, prefix, {}, PieceSizeOf(entry.info->Size), {}},
                           kept)) {
      failure = std::move(prepared);
      return SegmentEnd::Failed;
    }
  }
  const std::uint64_t kept = scheduler->KeptAtStart(key);
  if (!InScheduler(entry.info->Size)) theLog.Write(LOG_INFO, u"file download segment mode");
  // The scheduler takes the digest along the part as its start fills without a gap.
  const std::uint64_t size = entry.info->Size;
  std::uint32_t lastCheckpoint = m_mediator.tick();
  std::uint64_t received = kept;
  CRangeScheduler::State state = CRangeScheduler::State::Running;
  while (state == CRangeScheduler::State::Running) {
    state = scheduler->Wait(key, kSegmentPollMs, received);
    if (!IsRunning()) {
      failure = Failure::Stop();  // the scheduler records what it has for the next run
      return SegmentEnd::Failed;
    }
    const std::uint32_t now = m_mediator.tick();
    if (!m_bPostedInRun || static_cast<std::uint32_t>(now - m_dwLastPost) >= kPostIntervalMs) {
      m_bPostedInRun = true;
      m_dwLastPost = now;
      if (!PostProgress(static_cast<std::int32_t>(entry.index), false, size, received, kept)) {
        failure = Failure::NoRecord();
        return SegmentEnd::Failed;
      }
    }
    if (static_cast<std::uint32_t>(now - lastCheckpoint) >= kCheckpointMs) {
      scheduler->Checkpoint();
      FillAhead(run, entry.index);
      lastCheckpoint = now;
    }
  }
  if (const std::optional<std::uint32_t> answered = scheduler->QuickestAnswerMs()) {
    m_dwLastAnswerMs = *answered;
    m_dwQuickestAnswerMs = std::min(m_dwQuickestAnswerMs, *answered);
  }
  if (state == CRangeScheduler::State::NoRanges) {
    scheduler->Remove(key, true);
    return SegmentEnd::NoRanges;
  }
  if (state == CRangeScheduler::State::Failed) {
    failure = scheduler->LastFailure(key);
    return SegmentEnd::Failed;
  }
  if (!PostProgress(static_cast<std::int32_t>(entry.index), false, size, size, kept)) {
    failure = Failure::NoRecord();
    return SegmentEnd::Failed;
  }
  // Whole: it takes the entry's place only when it matches the list (a part the scheduler could not
  // read back is read here).
  std::u16string checksum;
  if (!scheduler->DigestOf(key, checksum)) {
    if (const ErrorCode code = ComputeFileChecksum(partPath, &RunningFlag(), checksum); code != ERROR_SUCCESS) {
      failure = code == CHECKSUM_STOPPED ? Failure::Stop() : Failure::Checksum(code);
      return SegmentEnd::Failed;
    }
  }
  switch (CommitFile(checksum, partPath, entry.localPath, entry.expected, &RunningFlag(), failure)) {
    case CommitEnd::Placed: break;
    case CommitEnd::Mismatch:
      LogFailure(Failure::At(FailureStep::ChecksumAgain));
      MismatchedFrom(run, scheduler->ServedBy(key));
      scheduler->Remove(key, true);
      return SegmentEnd::Mismatch;
    case CommitEnd::Failed: return SegmentEnd::Failed;
  }
  const ServerMask servedBy = scheduler->ServedBy(key);
  scheduler->Remove(key, false);
  for (std::size_t i = 1; i < run.servers.Count(); ++i)
    if ((servedBy & MaskOf(i)) != 0)
      theLog.Write(LOG_INFO, u"file download from server - %s", net::WithoutCredentials(run.servers.Base(i)));
  return SegmentEnd::Whole;
}

std::optional<Failure> CDownloadThread::Transfer(net::CHttpClient& client, net::IBodySink& sink,
                                                 CConcurrentChecksum& hasher, const Entry& entry,
                                                 const std::u16string& address, bool resume, std::uint64_t from,
                                                 const std::string* fetchedAhead, StreamEnd& end, bool probe,
                                                 bool othersToAsk) {
  end = StreamEnd::Whole;
  std::uint64_t contentLength = fetchedAhead != nullptr ? fetchedAhead->size() : 0;
  if (fetchedAhead == nullptr) {
    const std::uint32_t asked = m_mediator.tick();
    if (!client.OpenUrl(address, resume ? net::FormatRangeHeader(from) : std::u16string(), contentLength,
                        net::kDownloaderUserAgent))
      return IsRunning() ? Failure::Connect(client) : Failure::Stop();  // a stop ends the wait for the server
    m_dwLastAnswerMs = m_mediator.tick() - asked;
    m_dwQuickestAnswerMs = std::min(m_dwQuickestAnswerMs, m_dwLastAnswerMs);
    NoteProtocol(client.ProtocolUsed());
    // A 200 answer to a ranged request is the whole file: the file starts over with it.
    if (resume && client.StatusCode() == 200) resume = false;
  }
  const std::uint64_t resumed = resume ? from : 0;
  // The answer must be exactly the rest of the listed file: a longer one would fill the disk with
  // what can never match, a shorter one could never complete it, and a resumed one must say it
  // starts where the file ends (as a piece's does). Nothing of it is written.
  if (contentLength != entry.info->Size - std::min(resumed, entry.info->Size)) return Failure::BadAnswer(client.StatusCode());
  if (resume && fetchedAhead == nullptr && !ResumesAt(client, from, entry.info->Size))
    return Failure::BadAnswer(client.StatusCode());
  if (!client.OpenFile(entry.localPath, resume)) return Failure::Create(client.LastError(), entry.localPath);
  // A small file is hashed here as its bytes go to the sink; a larger one by the helper, which reads
  // along in the file.
  const bool hashHere = resumed == 0 && contentLength <= CConcurrentChecksum::kHereBytes;
  if (hashHere) hasher.BeginHere();
  else hasher.Begin(entry.localPath, resumed);
  // Every way out closes the file (what arrived stays on disk for a resume); every way but a whole
  // answer also gives up the file's checksum.
  bool whole = false;
  const core::CScopeExit closing([&] {
    if (!whole) hasher.Abandon();
    client.CloseFile();
  });
  const std::uint64_t total = contentLength + resumed;
  std::uint64_t received = resumed;
  const std::uint32_t bodyStart = m_mediator.tick();
  probe = probe && fetchedAhead == nullptr;
  bool posted = true;
  CCrawlWatch crawl(bodyStart, resumed);
  const bool watchCrawl = othersToAsk && fetchedAhead == nullptr;
  // The digest and the count are layers of the sink; what the pump's own layer decides is whether
  // the answer goes on.
  CHashLayer hashing(sink, hasher, hashHere, resumed);
  CCountLayer counting(hashing, received);
  const auto layer = [&](const char*, std::uint32_t) {
    const std::uint32_t now = m_mediator.tick();
    if (!(posted = PostTransfer(entry, now, total, received, resumed))) return false;
    // A moment into a large file, a stream much slower than this machine takes bytes in (a server
    // that caps each connection, a long way) hands the rest to several connections.
    const std::uint32_t elapsed = now - bodyStart;
    if (probe && elapsed >= kProbeMs) {
      probe = false;
      const std::uint64_t perMs = (received - resumed) / elapsed;
      if (perMs < kFastStreamBytesPerMs && total - received > perMs * kProbeMs) end = StreamEnd::Slow;
    }
    if (watchCrawl && crawl.Crawls(now, received, total)) return false;
    return end == StreamEnd::Whole && received <= total;
  };
  CClientBody answer(client);
  const std::string none;
  CMemoryBody held(fetchedAhead != nullptr ? *fetchedAhead : none);
  const PumpEnd pumped = Pump(fetchedAhead != nullptr ? static_cast<IByteSource&>(held) : answer, counting, &RunningFlag(), layer);
  if (pumped.how == PumpEnd::How::Stopped) return Failure::Stop();
  if (pumped.how == PumpEnd::How::ReadFailed || pumped.how == PumpEnd::How::WriteFailed)
    return Failure::Receive(pumped.code, entry.localPath);
  if (!posted) return Failure::NoRecord();
  if (crawl.Crawled()) {
    // What arrived stays in the file; the next server goes on from there, and this one rests.
    client.EndRequest();
    return Failure::Receive(ERROR_INTERNET_TIMEOUT, entry.localPath);
  }
  if (end == StreamEnd::Slow) {
    // The rest comes in pieces: the server stops sending this answer now, not once it is read.
    client.EndRequest();
    return std::nullopt;
  }
  // The body ended early without an error from the transport: the part stays for a resume.
  if (received < total) return Failure::Receive(ERROR_INTERNET_CONNECTION_ABORTED, entry.localPath);
  whole = true;
  return std::nullopt;
}

bool CDownloadThread::PostTransfer(const Entry& entry, std::uint32_t now, std::uint64_t total, std::uint64_t received,
                                   std::uint64_t resumed) {
  // About one record a second across entries, not per entry: when files take less than a second
  // each, a record at every entry's first piece would leave the window showing each file at its
  // first piece. And one when the file is whole.
  bool post = core::PercentOf(received, total) == 100;
  if (!m_bPostedInRun || static_cast<std::uint32_t>(now - m_dwLastPost) >= kPostIntervalMs) {
    m_bPostedInRun = true;
    m_dwLastPost = now;
    post = true;
  }
  return !post || PostProgress(static_cast<std::int32_t>(entry.index), false, total, received, resumed);
}

CDownloadThread::VerifyEnd CDownloadThread::Verify(CConcurrentChecksum& hasher, const Entry& entry) {
  // The answer arrived whole: the entry is done only when size and digest both match the list.
  std::uint64_t size = 0;
  if (GetLocalFileSize(entry.localPath, &size) != ERROR_SUCCESS) {
    hasher.Abandon();
    Report(Failure::At(FailureStep::SizeCheck));
    return VerifyEnd::Failed;
  }
  if (size != entry.info->Size) {
    hasher.Abandon();
    LogFailure(Failure::At(FailureStep::SizeAgain));
    return VerifyEnd::Mismatch;
  }
  std::optional<Failure> failure;
  switch (CommitFile(hasher, entry.localPath, entry.localPath, size, entry.expected, &RunningFlag(), failure)) {
    case CommitEnd::Placed: return VerifyEnd::Matches;
    case CommitEnd::Mismatch: break;
    case CommitEnd::Failed: Report(*failure); return VerifyEnd::Failed;
  }
  LogFailure(Failure::At(FailureStep::ChecksumAgain));
  return VerifyEnd::Mismatch;
}

ErrorCode CDownloadThread::GetFileChecksum(std::u16string_view path, std::u16string& checksum) {
  return ComputeFileChecksum(path, &RunningFlag(), checksum);
}

bool CDownloadThread::SplitEntryName(std::u16string& name, std::u16string& directory) const {
  const std::size_t slash = name.rfind(u'/');
  if (name.empty() || slash == std::u16string::npos) return false;
  std::u16string_view folderPart(name.data(), slash);
  while (!folderPart.empty() && folderPart.front() == u'/') folderPart.remove_prefix(1);
  directory = folderPart.empty() ? m_strDownloadPath : core::JoinPath(m_strDownloadPath, folderPart);
  name.erase(0, slash + 1);
  return true;
}

ErrorCode CDownloadThread::MakeSubDirectory(std::u16string& name, std::u16string& directory) {
  if (!SplitEntryName(name, directory)) return ERROR_SUCCESS;
  if (m_setMadeDirectories.count(directory) != 0) return ERROR_SUCCESS;
  const ErrorCode code = IsDirectory(directory) ? ERROR_SUCCESS : CreateDirectoryTree(directory);
  if (code == ERROR_SUCCESS) m_setMadeDirectories.insert(directory);
  return code;
}

std::u16string CDownloadThread::AddressOf(std::u16string_view name) const {
  return WidenUtf8(m_FileList.m_strURL) + net::EncodeUrlPath(name);
}

bool CDownloadThread::SurelyFetchedWhole(std::uint32_t index) const {
  if (index >= m_FileList.m_vecFileInfo.size()) return false;
  const filelist::FileInfo& info = m_FileList.m_vecFileInfo[index];
  // A large file goes in segments, and one of a few MiB over the scheduler, not over the worker's
  // connection.
  if (InSegments(info.Size) || InScheduler(info.Size)) return false;
  if (index < m_vecChunked.size() && m_vecChunked[index]) return false;  // made from chunks in its turn
  const std::u16string name = WidenUtf8(info.Name);
  if (!IsSafeEntryName(name)) return false;
  // Only a file that is not there at all is surely fetched whole; anything else is decided in its turn.
  std::uint64_t size = 0;
  ErrorCode error = ERROR_SUCCESS;
  return QueryPath(EntryLocalPath(m_strDownloadPath, name), size, error) == PathKind::Missing;
}

void CDownloadThread::ChangeRateLimit(std::uint64_t bytesPerSecond) {
  const std::lock_guard<std::mutex> hold(m_bandwidthLock);
  m_nRateLimit = bytesPerSecond;
  if (m_pBandwidth) m_pBandwidth->SetCap(bytesPerSecond);
}

unsigned CDownloadThread::AffordableConnections() const {
  if (m_nRateLimit == 0) return m_nConnections;
  const std::uint64_t affordable = std::max<std::uint64_t>(1, m_nRateLimit / kLeastBytesPerConnection);
  return static_cast<unsigned>(std::min<std::uint64_t>(m_nConnections, affordable));
}

bool CDownloadThread::InSegments(std::uint64_t size) const { return Connections() > 1 && size >= m_nSegmentThreshold; }

bool CDownloadThread::PiecesAtOnce() const { return !m_bProbeFirst || FarAway() || m_bSlowStreams; }

std::uint64_t CDownloadThread::PieceSizeOf(std::uint64_t size) const {
  if (InScheduler(size)) return size;
  // From a server far away each request costs a round trip: pieces carry several of them in bytes.
  return FarAway() ? std::max(PieceSizeFor(size), kFarAwayPiece) : PieceSizeFor(size);
}

bool CDownloadThread::InScheduler(std::uint64_t size) const {
  return Connections() > 1 && size > CPrefetcher::kLargestEntry && size < m_nSegmentThreshold;
}

void CDownloadThread::NoteProtocol(const std::u16string& protocol) {
  // Said once a run, whichever it is: a reader of the log needs no rule for what its absence means.
  if (!m_strProtocol.empty() || protocol.empty()) return;
  m_strProtocol = protocol;
  theLog.Write(LOG_INFO, u"server protocol - %s", m_strProtocol);
}

bool CDownloadThread::FarAway() const {
  // Every answer so far took a real round trip: a busy machine next door has quick ones among them.
  return m_dwQuickestAnswerMs != UINT32_MAX && m_dwQuickestAnswerMs >= kFarAwayAnswerMs;
}

std::vector<CPrefetcher::Job> CDownloadThread::PrefetchJobs(std::uint32_t first, std::uint32_t count,
                                                           unsigned share) const {
  std::vector<CPrefetcher::Job> jobs;
  // Every share-th small file (none with 0) is the worker's own connection's to fetch, so it carries
  // its share instead of waiting for the others (with two connections, two files are on the wire).
  std::uint32_t small = 0;
  for (std::uint32_t index = first; index < count && index < m_FileList.m_vecFileInfo.size(); ++index) {
    const std::uint64_t size = m_FileList.m_vecFileInfo[index].Size;
    if (size == 0 || size > CPrefetcher::kLargestEntry || !SurelyFetchedWhole(index)) continue;
    const bool workers = share > 0 && small++ % share == share - 1;
    jobs.push_back(CPrefetcher::Job{index, WidenUtf8(m_FileList.m_vecFileInfo[index].Name), size, workers});
  }
  return jobs;
}

void CDownloadThread::SendNextEarly(net::CHttpClient& client, RunState& run, std::uint32_t next) {
  if (!SurelyFetchedWhole(next)) return;
  const std::optional<std::size_t> server = run.servers.Best();
  if (!server) return;
  client.SendEarly(run.servers.AddressOf(*server, WidenUtf8(m_FileList.m_vecFileInfo[next].Name)), u"",
                   net::kDownloaderUserAgent);
  run.earlyIndex = next;
  run.earlyServer = *server;
}

bool CDownloadThread::PostProgress(std::int32_t index, bool verified, std::uint64_t total, std::uint64_t received,
                                   std::uint64_t resumedFrom, EntryEnd end) {
  std::unique_ptr<DownloadProgress> record;
  try {
    record = std::make_unique<DownloadProgress>();
  } catch (const std::bad_alloc&) {
    return false;
  }
  record->nFileIndex = index;
  record->bVerified = verified;
  record->dwStartTime = m_dwFileStartTime;
  record->dwTotal = total;
  record->dwReceived = received;
  record->dwResumedFrom = resumedFrom;
  record->end = end;
  m_mediator.post(m_hWnd.load(), WM_DOWNLOAD_PROGRESS, std::move(record));
  return true;
}

bool CDownloadThread::PostResult(bool success) {
  const TargetHandle target = m_hWnd.load();
  if (target == 0) return true;  // the window is going: nobody to tell
  std::unique_ptr<DownloadResult> record = MakeResultRecord(success, m_strErrorMessage, success ? u"" : m_strErrorDetail);
  if (!record) return false;
  record->nMessageId = success ? 0 : m_nErrorMessageId;
  record->summary = m_summary;
  m_mediator.post(target, WM_DOWNLOAD_RESULT, std::move(record));
  return true;
}

} // namespace download
