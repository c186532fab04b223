#pragma once
// The download worker: on its own thread it walks the file list and makes the install folder hold
// every entry, complete and with the right MD5 digest. It skips valid files, resumes shorter ones
// with a Range request, fetches missing, bigger or corrupt ones from the start, verifies every
// transfer, and reports to the window only through posted records.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "checks/ConcurrentChecksum.h"
#include "checks/EntryLooks.h"
#include "checks/StampRecord.h"
#include "download/EntryDecision.h"
#include "download/ListFetch.h"
#include "download/Messages.h"
#include "download/Thread.h"
#include "download/WorkerMediator.h"
#include "filelist/FileList.h"
#include "platform/ErrorCodes.h"
#include "platform/Files.h"
#include "transfer/Chunked.h"
#include "transfer/Failure.h"
#include "transfer/Patch.h"
#include "transfer/Prefetcher.h"
#include "transfer/RangeScheduler.h"
#include "transfer/Servers.h"

namespace download {

// The bytes that entries [from, end) still have to bring onto the disk, judged by the sizes of the
// files already there (a shorter file is resumed, a longer one fetched again whole), as suffix sums:
// element i is what entries [from + i, end) still need; the last element is 0. The free-space rule
// compares with these, so an install that is (nearly) complete needs (nearly) no room.
// A walk whose running flag turns false ends early with what it counted so far.
std::vector<std::uint64_t> MissingBytesFrom(const filelist::CFileList& list, std::u16string_view folder,
                                            std::uint32_t from, const std::atomic<bool>* running = nullptr);
// The same from looks taken at the files already (entries not looked at need their whole size).
std::vector<std::uint64_t> MissingBytesFrom(const filelist::CFileList& list, const checks::CEntryLooks& looks,
                                            std::uint32_t from);

// Connections a run uses unless told otherwise. Measured on 2,000 files of 16 KiB at a 50 ms round
// trip (bench/real-link.sh): 6 take nearly three times as long as 16, which keep up with
// curl -Z --parallel-max 16; a server that allows fewer gets fewer.
constexpr unsigned kDefaultConnections = 16;
// Files of at least this many bytes are fetched in segments over several connections at once
// (bench/segments.sh): below it one connection brings a file about as fast, and the part file and
// its record would be work for nothing.
constexpr std::uint64_t kDefaultSegmentThreshold = 16 * 1024 * 1024;
// Under a speed cap, each connection of a run gets at least this many bytes a second.
constexpr std::uint64_t kLeastBytesPerConnection = 64 * 1024;
// Connections the run's scheduler of ranges uses at most.
constexpr unsigned kSegmentConnections = 16;
// Small files ahead on the wire at once as streams of a connection that carries many (HTTP/2): with
// the worker's own, the hundred the library carries on a connection (nginx takes up to 128).
constexpr unsigned kStreamsAhead = 99;
// Files the scheduler takes in ahead of the entry in its turn, at most, and the bytes they may still
// have to bring: enough to keep every connection busy on a link that caps each one, while what a
// stop leaves half-made stays small.
constexpr std::size_t kAheadFiles = 64;
constexpr std::uint64_t kAheadBytes = 64 * 1024 * 1024;

class CDownloadThread : public CThread {
 public:
  explicit CDownloadThread(TargetHandle hWnd, WorkerMediator mediator = DefaultWorkerMediator());
  ~CDownloadThread() override;

  // Only while no run is going on (checked in debug builds): the run reads these without a lock.
  void SetFileList(const filelist::CFileList& list);
  // The same without a copy: a large list is held once.
  void SetFileList(filelist::CFileList&& list);
  // The list the runs go over; read only while no run is going on, or while one goes on but never
  // changed then.
  const filelist::CFileList& FileList() const { return m_FileList; }
  void SetDownloadPath(std::u16string_view folder);
  void SetMediator(WorkerMediator mediator) {
    assert(!IsBodyGoingOn() && "the mediator is set only while no run is going on");
    m_mediator = std::move(mediator);
  }
  // Connections to the server a run may use at once: one for the entry in its turn, the others for
  // small missing files ahead of it (1: one connection, each file in its turn).
  void SetConnections(unsigned connections) {
    assert(!IsBodyGoingOn() && "the connections are set only while no run is going on");
    m_nConnections = std::max(connections, 1u);
  }
  // Files of at least this size are fetched in segments when more than one connection is allowed:
  // with probeFirst, once a single stream of them turns out slow (or the server is far away); else
  // at once.
  void SetSegmentThreshold(std::uint64_t bytes, bool probeFirst = true) {
    assert(!IsBodyGoingOn() && "the threshold is set only while no run is going on");
    m_nSegmentThreshold = std::max<std::uint64_t>(bytes, 1);
    m_bProbeFirst = probeFirst;
  }
  // Caps the bytes a second that every connection of a run receives together (0: no cap).
  void SetRateLimit(std::uint64_t bytesPerSecond) {
    assert(!IsBodyGoingOn() && "the rate is set only while no run is going on");
    m_nRateLimit = bytesPerSecond;
  }
  // A new cap from any thread, while a run goes on (its pace follows at once) or for the next run.
  void ChangeRateLimit(std::uint64_t bytesPerSecond);
  // The quick check: a file whose size and change stamp are what this program recorded when it last
  // verified it is valid without being read. Every run records what it verified, for the next.
  void SetQuickCheck(bool quick) {
    assert(!IsBodyGoingOn() && "the check is chosen only while no run is going on");
    m_bQuickCheck = quick;
  }
  // How the file list was answered. Where its server is the run's first, that tells, until the run's
  // own answers say more, whether the server is far away and whether it carries requests side by side.
  void SetListAnswer(ListAnswer answer) { m_ListAnswer = std::move(answer); }
  // Whether a record says how each fetched or patched entry ended (a valid one's always does); off
  // for the window, which has no use for the extra record of each file.
  void SetReportEntryEnds(bool report) { m_bReportEntryEnds = report; }
  // The window clears its handle before it destroys the worker, so a run still ending posts nothing.
  void SetTarget(TargetHandle hWnd) { m_hWnd = hWnd; }

  // One run over the list: true when it reached the end of the list.
  bool DownloadFiles();

  platform::ErrorCode GetFileChecksum(std::u16string_view path, std::u16string& checksum);
  // Splits "dir/.../file" into the folder below the install folder (created, every level) and the
  // file's own name; nothing changes for a name without "/". The folder's creation's code.
  platform::ErrorCode MakeSubDirectory(std::u16string& name, std::u16string& directory);
  // The same split without creating anything.
  bool SplitEntryName(std::u16string& name, std::u16string& directory) const;
  bool PostProgress(std::int32_t index, bool verified, std::uint64_t total, std::uint64_t received,
                    std::uint64_t resumedFrom = 0, EntryEnd end = EntryEnd::None);
  bool PostResult(bool success);
  // True when entry `index` had not been counted yet by this run or the one it goes on from; it
  // is then counted as `end`.
  bool CountOnce(std::uint32_t index, EntryEnd end);

  // What a run left behind; read while no run is going on.
  std::uint32_t FileIndex() const { return m_nFileIndex; }
  const std::u16string& ErrorMessage() const { return m_strErrorMessage; }
  const RunSummary& Summary() const { return m_summary; }
  const std::u16string& DownloadPath() const { return m_strDownloadPath; }

 protected:
  bool Run() override;

 private:
  // A transfer posts its progress about this often (milliseconds), and at its end.
  static constexpr std::uint32_t kPostIntervalMs = 1000;
  // How often the worker looks at the connections of a file in pieces.
  static constexpr std::uint32_t kSegmentPollMs = 100;
  // How the verification of a whole transfer ended.
  enum class VerifyEnd { Matches, Mismatch, Failed };
  // How a file fetched in segments ended. NoRanges: no server takes ranges, it is fetched whole.
  enum class SegmentEnd { Whole, Mismatch, NoRanges, Failed };
  // What one run holds besides the worker's own connection.
  struct RunState;

  struct Entry {
    std::uint32_t index = 0;
    const filelist::FileInfo* info = nullptr;
    std::u16string name;         // widened, as in the list
    std::u16string localPath;
    std::u16string expected;     // the listed digest, widened
  };

  // A failure concerns this path: the log and the result name it with the system's reason.
  void Concerning(std::u16string_view path, platform::ErrorCode code);
  // The one place where a failure becomes its log line and the run's message; false.
  bool Report(const transfer::Failure& failure);
  LocalFileState QueryLocalFile(const std::u16string& path) const;
  // The entry's file as the run's look found it at its first turn; looked at again after that.
  LocalFileState LocalFileOf(RunState& run, const Entry& entry) const;
  // How one entry's turn ended: on to the next entry, this one again (it arrived and did not match),
  // or the end of the run (its failure said).
  enum class Step { Next, Again, End };
  // How a stream that brought no failure ended: whole, or handed on (much slower than the file's
  // pieces over several connections would be, what it brought kept in the file).
  enum class StreamEnd { Whole, Slow };

  // Before the first entry: the helper names the list takes, the install folder, where the run
  // starts and how its connections are shared out. False when the run cannot go on (said).
  bool PrepareRun(RunState& run);
  // The list's names: those of helper files kept apart, none two this system takes as one, none too
  // large for the folder's file system. False when the run cannot go on (said).
  bool CheckListNames();
  // Shares the connections beside the worker's between the files ahead and the scheduler.
  void ShareConnections(RunState& run) const;
  // The entries from the run's first on, each with its look and the digests taken ahead; what was
  // verified is recorded for the next quick check. False when the run stopped or failed.
  bool RunEntries(RunState& run);
  // One entry in its turn: its plan, then its bytes.
  Step RunEntry(RunState& run, std::uint32_t index);
  // Holds the install folder's run lock for the run; false (said) when another run holds it.
  bool HoldRunLock(platform::CFileHandle& lock);
  // The quick check's record of the install folder; false (said in the log) when there is none to use.
  bool LoadStampRecord(const std::u16string& path, checks::CStampRecord& record) const;
  // The entry's free space, log line, names and folder; false when the run ends there (said).
  bool BeginEntry(RunState& run, std::uint32_t index, Entry& entry);
  // An entry's bytes as its plan says (after a declined patch, as its decision said).
  Step FetchEntry(RunState& run, const Entry& entry, const EntryPlan& plan);
  // The entry arrived whole and matches (from `server`); a transfer of it that did not match; a failure.
  Step Fetched(RunState& run, const Entry& entry, std::size_t server);
  Step Mismatched(RunState& run);
  // A stream of the entry (from `server`) ended whole: the next file's request goes out while it is
  // verified.
  Step Streamed(RunState& run, const Entry& entry, std::size_t server);
  Step Failed(const transfer::Failure& failure);
  // The small files ahead over the other connections, from `from` on; the same once the worker's
  // own answers take a round trip (and no server asked for fewer connections a moment ago).
  void StartAhead(RunState& run, std::uint32_t from);
  void StartAheadOnce(RunState& run, std::uint32_t from);
  // The files fetched ahead from now on (none: stopped), for the worker and the lending connections.
  void SetAhead(RunState& run, std::shared_ptr<transfer::CPrefetcher> ahead);
  // Opens the entry's address on a server (resuming from `from` when resume is set) and appends the
  // body to its file; with a body fetched ahead, that body is the answer (the whole file). None when
  // the body ended as `end` says, else why not; the caller decides whether another server is asked.
  // With probe, a stream found much slower than segments would be ends as StreamEnd::Slow; with
  // othersToAsk, one that crawls far behind its own pace fails as the network's (another server
  // goes on).
  std::optional<transfer::Failure> Transfer(net::CHttpClient& client, net::IBodySink& sink, checks::CConcurrentChecksum& hasher,
                                  const Entry& entry, const std::u16string& address, bool resume, std::uint64_t from,
                                  const std::string* fetchedAhead, StreamEnd& end, bool probe = false,
                                  bool othersToAsk = false);
  // The entry's file over the run's servers: on a server's or the network's failure the next server
  // takes over from the bytes already written, without a word; `avoid` are servers to ask last (one
  // sent a body that did not match). None when the body ended as `end` says; `server` is the one it
  // came from.
  std::optional<transfer::Failure> Fetch(RunState& run, const Entry& entry, bool resume, std::uint64_t from, transfer::ServerMask avoid,
                               std::size_t& server, bool probe, StreamEnd& end);
  // A missing file over the run's scheduler of ranges, on several connections and servers (but those
  // in `exclude`), into a part file that replaces the entry's file once its digest matches the list.
  // `prefix`: bytes one stream brought into the part file already.
  SegmentEnd FetchInSegments(RunState& run, const Entry& entry, transfer::ServerMask exclude, std::uint64_t prefix,
                             std::optional<transfer::Failure>& failure);
  // Files after `index` that are not there at all go to the scheduler, within its bounds ahead, in
  // list order: files of a few MiB, and large ones once the run takes them in pieces at once.
  void FillAhead(RunState& run, std::uint32_t index);
  // The run's scheduler, made with its connections at the first use; none without memory for them.
  transfer::CRangeScheduler* Scheduler(RunState& run);
  // Whether the entry's helper files (a part file, its record, a patch) could be taken for a listed file.
  bool HelperNamesFree(const Entry& entry) const;
  // The address of an entry that is surely fetched whole (its file is not there at all), or none.
  bool SurelyFetchedWhole(std::uint32_t index) const;
  // The connections a run uses: those allowed, but under a speed cap no more than give each at least
  // kLeastBytesPerConnection (a connection paced slower than that gains nothing, and one left unread
  // for long is dropped by the server). Decided as the run starts: a cap changed during the run
  // paces it, and never reshapes work already handed out (a file taken ahead asked for again).
  unsigned Connections() const { return m_nRunConnections; }
  unsigned AffordableConnections() const;
  // Whether a file of this size comes in segments.
  bool InSegments(std::uint64_t size) const;
  // Whether a missing file of this size comes whole over the scheduler (several such files at once).
  bool InScheduler(std::uint64_t size) const;
  // Whether large files go in pieces at once, without a stream first (the server is far away, a
  // stream of this run was slow, or the run was told so).
  bool PiecesAtOnce() const;
  // The pieces a new part of a file of this size is cut into.
  std::uint64_t PieceSizeOf(std::uint64_t size) const;
  // Whether the servers are a real round trip away (the run's quickest answer says so).
  bool FarAway() const;
  // Takes the protocol of the server's first answer of the run.
  void NoteProtocol(const std::u16string& protocol);
  // The small missing files from `first` on, for the connections beside the worker's.
  // share: every share-th small file is left to the worker's own connection (0: none).
  std::vector<transfer::CPrefetcher::Job> PrefetchJobs(std::uint32_t first, std::uint32_t count, unsigned share) const;
  // The server carries many requests over one connection (HTTP/2): small files ahead go as streams,
  // as many as kStreamsAhead at once, and cost no connections.
  bool Multiplexed() const { return m_strProtocol == u"HTTP/2"; }
  VerifyEnd Verify(checks::CConcurrentChecksum& hasher, const Entry& entry);
  // A transfer's progress at `now`, about once a second across entries and when its file is whole;
  // false when no record could be made.
  bool PostTransfer(const Entry& entry, std::uint32_t now, std::uint64_t total, std::uint64_t received,
                    std::uint64_t resumed);
  // Where the list has a block index for the entry and its file is there but not valid: builds the
  // listed version from the blocks the old file holds and the ranges fetched for the rest.
  transfer::PatchEnd Patch(RunState& run, const Entry& entry, const LocalFileState& local);
  // Has the scheduler record what its parts hold, every kCheckpointMs at most (a kill then costs
  // about that much of what came).
  void CheckpointNow(RunState& run) const;
  // A patch's or a chunked file's progress: the new file's bytes at hand and those the disk held.
  bool PostBuilt(const Entry& entry, bool force, std::uint64_t atHand, std::uint64_t kept);
  // Before the first entry: the list's chunk store, when it names one (without it, or when it cannot
  // be had, files come as they would without).
  void LoadChunks(RunState& run);
  // Whether the entry's file is made from the chunk store in its turn.
  bool ChunkRoute(RunState& run, const Entry& entry) const;
  // Makes the entry's file from chunks; `reused` is what the install held of it.
  transfer::ChunkEnd Chunk(RunState& run, const Entry& entry, std::uint64_t& reused);
  // A new client for one of the run's connections, its bytes counted (and paced) with the others.
  std::unique_ptr<net::CHttpClient> NewClient();
  // Waits until the server's rest after a busy answer is over (bounded); false when the run stops.
  bool WaitOutRest(const RunState& run, std::size_t server) const;
  // The server the next transfer after a mismatch takes alone.
  std::size_t NextAlone(const RunState& run) const;
  // A transfer from these servers did not match: one server alone is stale.
  void MismatchedFrom(RunState& run, transfer::ServerMask servers);
  // Why the install folder's file system cannot hold the list's largest file; none
  // when it can (FAT takes no file of 4 GiB or more).
  std::optional<std::u16string> TooLargeForFolder() const;
  // Removes the helper files an earlier run left beside a finished entry's file.
  void RemoveLeftovers(const Entry& entry);
  // An entry ended fetched or patched: counted, recorded for the next quick check with the stamp it
  // has now, and said when entries' ends are reported.
  bool EntryDone(RunState& run, const Entry& entry, EntryEnd end);
  // The address of an entry's file on the list's own server.
  std::u16string AddressOf(std::u16string_view name) const;
  // Sends the request of the entry that comes next when its file is missing, so it is fetched whole.
  void SendNextEarly(net::CHttpClient& client, RunState& run, std::uint32_t next);

  std::atomic<TargetHandle> m_hWnd;
  filelist::CFileList m_FileList;
  std::u16string m_strDownloadPath;
  std::u16string m_strErrorMessage;
  unsigned m_nErrorMessageId = 0;
  std::u16string m_strErrorDetail;  // the path and reason of the last failure, when it has a path
  std::uint32_t m_nFileIndex = 0;
  std::uint32_t m_dwFileStartTime = 0;
  // When the run last posted a transfer's progress.
  bool m_bPostedInRun = false;
  std::uint32_t m_dwLastPost = 0;
  WorkerMediator m_mediator;
  unsigned m_nConnections = kDefaultConnections;
  unsigned m_nRunConnections = 1;  // of the run going on, or the last one
  std::atomic<std::uint64_t> m_nRateLimit{0};
  std::mutex m_bandwidthLock;  // guards m_pBandwidth against a change of the cap from another thread
  bool m_bReportEntryEnds = false;
  bool m_bQuickCheck = false;
  // The run's byte count and pace, shared by its connections, and what the run did.
  std::unique_ptr<net::CBandwidth> m_pBandwidth;
  RunSummary m_summary;
  // How each entry of the list was counted, by index (EntryEnd's values; None: not yet), and the bytes
  // received by the earlier runs: a run that goes on from where one stopped (a pause) adds to what
  // that one counted, and counts each entry once; a run from the first entry starts anew.
  std::vector<std::uint8_t> m_vecCounted;
  std::uint64_t m_nBytesBefore = 0;
  std::uint64_t m_nSegmentThreshold = kDefaultSegmentThreshold;
  bool m_bProbeFirst = true;
  // Names the list gives to files of its own that end like a helper file of the worker's
  // (".valdris-patch", ".valdris-part", ".valdris-part.record"): such helpers are never made.
  std::vector<std::u16string> m_vecHelperLikeNames;
  // The entries' folders found or made in this run: each is looked for once, not for every file.
  std::unordered_set<std::u16string> m_setMadeDirectories;
  std::uint32_t m_dwLastAnswerMs = 0;  // how long the worker's last request waited for its answer
  std::uint32_t m_dwQuickestAnswerMs = UINT32_MAX;  // the quickest answer of the run so far
  ListAnswer m_ListAnswer;
  std::u16string m_strProtocol;  // of the worker's first answer in the run ("HTTP/2": many streams a connection)
  bool m_bSlowStreams = false;  // a stream of this run was too slow for a large file
  // Entries the run makes from the chunk store (by index): never fetched ahead raw.
  std::vector<bool> m_vecChunked;
};

} // namespace download
