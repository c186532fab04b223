#pragma once
// The run's one scheduler of byte ranges. Its jobs are the files the run fetches over several
// connections (whole files, large files in pieces, a patch's ranges), each keyed by its place in the
// list; a fixed set of connections takes work from them in list order: the first piece nobody
// fetches yet, of the first file that has one. When no such piece is left, an idle connection
// splits the largest range still open and takes its second half, so a file's end does not ride on
// its slowest connection. Each piece is asked for with its own Range and written at its offset into
// the file's part file through the connection's sink. A record beside each part file says which
// bytes it holds; it names only bytes already handed to the file system, so after a stop, a crash
// or a kill the next run keeps them. Nothing here logs, posts or decides for an entry: the worker
// waits on the entry in its turn, checks the whole digest and moves the part file into place.
// A patch's job brings only its ranges, a few to a request, into the patch's file, with no record (a
// patch finds what it built already by the block index).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "checks/Md5.h"
#include "core/ByteRange.h"
#include "net/BodySink.h"
#include "net/HttpClient.h"
#include "transfer/Failure.h"
#include "transfer/PieceMap.h"
#include "transfer/Pump.h"
#include "transfer/Servers.h"
#include "transfer/Source.h"

namespace transfer {

class CRangeScheduler {
 public:
  using Key = std::uint32_t;
  struct Job {
    std::u16string name;        // the list's name, for the servers' addresses
    std::u16string partPath;
    std::u16string recordPath;
    std::uint64_t size = 0;
    std::string checksum;       // the listed digest: a part of another version is never taken
    ServerMask exclude = 0;     // servers not asked this time
    std::uint64_t prefix = 0;   // bytes at the part file's start that one stream brought already
    // When set, only these bytes (ascending, apart), into the part file as it is (a patch's), and
    // the record is neither read nor written.
    std::vector<core::ByteRange> ranges;
    // The pieces a new part is cut into (0: PieceSizeFor the size). A file of a few MiB is one piece:
    // the connections split it only when they have nothing else to do.
    std::uint64_t pieceSize = 0;
    // When set (one for each range), the ranges are not the named file's own bytes at their places
    // but other files' (a chunk pack's frames, gathered into one part): range i is `origins[i].name`
    // from `origins[i].from` on. Each range is then a request of its own.
    struct Origin {
      std::u16string name;
      std::uint64_t size = 0;   // of that file
      std::uint64_t from = 0;
    };
    std::vector<Origin> origins;
    // With origins: the part is held in memory, not written to partPath (a small one, read once).
    // Else, with a recordPath, the record keeps what each range brought, `checksum` then naming
    // the job's layout (a record of another layout is not taken).
    bool inMemory = false;
    // With origins: run once on the scheduler's own thread when every range is in, before the job
    // counts as done (the part in memory is handed over; empty when the part is the file). What
    // the ranges make is made there, off the connections and the worker.
    std::function<void(std::string& memory)> whenWhole = {};
  };
  // One connection: a client and the sink its bodies go to. The run owns both.
  struct Connection {
    net::CHttpClient* client = nullptr;
    net::IBodySink* sink = nullptr;
  };
  enum class State { Running, Done, Failed, NoRanges };

  // No range is split below this many bytes on either side: a connection's read under way (one
  // pump's piece at most) never crosses the new end it is given.
  static constexpr std::uint64_t kLeastSplit = 128 * 1024;
  // A request asks for no more of a piece than a window: an idle connection then takes the rest
  // without a byte asked twice, as the connection at work stops at its window's end. A window is
  // at least kLeastWindow, and about kWindowRoundTrips round trips at the quickest pace seen (the
  // pause between two requests costs a few percent), at most kMostWindow.
  static constexpr std::uint64_t kLeastWindow = 1024 * 1024;
  static constexpr std::uint64_t kMostWindow = 16 * 1024 * 1024;
  static constexpr std::uint64_t kWindowRoundTrips = 16;
  // With more than one server, a piece whose last kTakeOverAfterMs (or more) went at a pace far
  // behind the quickest seen (kTakeOverBehind times slower) is taken from its server by an idle
  // connection.
  static constexpr std::uint32_t kTakeOverAfterMs = 3000;
  static constexpr std::uint64_t kTakeOverBehind = 8;

  CRangeScheduler(CServerSet& servers, std::vector<Connection> connections, std::function<std::uint32_t()> tick);
  // Stops the connections and records what every file's part holds; a part that holds nothing goes.
  ~CRangeScheduler();
  CRangeScheduler(const CRangeScheduler&) = delete;
  CRangeScheduler& operator=(const CRangeScheduler&) = delete;

  // What a connection does while no piece is left to start and no range is worth splitting (fetch
  // something else over its client); false when there was nothing. Set before the first file.
  void SetIdleWork(std::function<bool(net::CHttpClient& client)> idle) { m_idle = std::move(idle); }
  // Takes a file in: takes up an earlier run's part when its record fits the job, else makes a new
  // part at the file's size; `kept` is what the part holds already. A failure to make it is
  // returned, and nothing is taken. The connections start at the first file.
  std::optional<Failure> Add(Key key, Job job, std::uint64_t& kept);
  bool Has(Key key) const;
  // What the file's part held when it came in.
  std::uint64_t KeptAtStart(Key key) const;
  // Waits up to ms for something to happen to the file (none when it is no longer running); then
  // its state and the bytes in its part so far.
  State Wait(Key key, std::uint32_t ms, std::uint64_t& received);
  // The file leaves: its record goes, and with discard its part file too (a part that did not match,
  // or one a whole transfer replaces).
  void Remove(Key key, bool discard);
  // What files after `key` hold ahead: their count and their bytes still to come.
  void Ahead(Key key, std::size_t& files, std::uint64_t& bytes) const;
  // The bytes already in the parts of the files from `key` on.
  std::uint64_t HeldFrom(Key key) const;
  // Records what every part holds (the worker calls it about once a second).
  void Checkpoint();
  // Why a file failed (State::Failed).
  Failure LastFailure(Key key) const;
  // How long the quickest answer to a piece took to come (the link's round trip, about); none yet.
  std::optional<std::uint32_t> QuickestAnswerMs() const;
  // The part of a job held in memory (Job::inMemory), once it is whole; it leaves the scheduler.
  bool TakeMemory(Key key, std::string& bytes);
  // The servers that delivered a file's pieces, one bit each.
  ServerMask ServedBy(Key key) const;
  // Ranges split so far (an idle connection took over the second half of an open one).
  std::size_t Splits() const;
  // Pieces taken from a server far behind the others' pace.
  std::size_t TakenOver() const;
  // The digest of a file that is whole (State::Done), taken as its bytes came; false when it could
  // not be taken here (the caller takes it from the part).
  bool DigestOf(Key key, std::u16string& digest) const;

 private:
  struct Piece {
    std::uint64_t start = 0;
    std::uint64_t end = 0;      // an open piece's end moves back when another connection takes its tail
    std::uint64_t at = 0;       // written up to here
    std::uint64_t read = 0;     // taken from the answer up to here (at <= read <= end) while active
    bool active = false;
    std::size_t server = 0;     // while active
    ServerMask tried = 0;       // servers that failed this piece
    std::vector<core::ByteRange> ranges;  // a patch's: the ranges in [start, end) it brings
    const Job::Origin* origin = nullptr;  // where its one range comes from, when not the file's own
    ServerMask slowFrom = 0;    // servers it was taken from for their pace: asked last
    // While active: the connection's own flag (cleared to take the piece from it), when it
    // started and where its reading began.
    std::atomic<bool>* going = nullptr;
    std::uint32_t since = 0;
    std::uint64_t readAtStart = 0;
    // While active: the end of what its request asked for (read <= asked); a split takes no byte
    // before it.
    std::uint64_t asked = 0;
    // While active: a recent moment and how far it had read then, for its pace of late.
    std::uint32_t markAt = 0;
    std::uint64_t markRead = 0;
    // The bytes of the piece written so far.
    std::uint64_t Done() const;
  };
  struct File {
    Job job;
    std::vector<Piece> pieces;
    unsigned active = 0;        // connections at work on it
    bool failed = false;
    bool noRanges = false;
    bool leaving = false;       // Remove waits for its connections
    bool recorded = true;       // the record names what the pieces hold
    ServerMask servedBy = 0;
    std::uint64_t kept = 0;     // held when it came in
    // The digest of a whole file, taken along its gap-free start by the scheduler's hashing thread.
    std::unique_ptr<checks::CMd5> md5;
    std::uint64_t hashed = 0;   // bytes from the start that it has taken
    bool hashing = false;       // the hashing thread reads the part now (a file that leaves waits)
    bool hashFailed = false;    // the part could not be read back: the worker takes the digest
    std::u16string digest;      // once every byte is in
    std::optional<Failure> failure;
    std::string memory;         // the part of a job held in memory
    bool finished = false;      // whenWhole ran
  };
  // A piece chosen for a connection.
  struct Work {
    File* file = nullptr;
    std::size_t piece = 0;   // an index: the pieces may move when another connection splits one
    std::size_t server = 0;
    bool ranges = false;     // a patch's piece of several ranges
    std::atomic<bool>* going = nullptr;  // the connection's flag
  };

  // Makes (or, with keep, takes up) a part file at the file's size.
  platform::ErrorCode MakePart(const std::u16string& path, std::uint64_t size, bool keep);
  void Connect(Connection connection);
  // Marks a piece taken by a connection (its flag) from now, with m_mutex held.
  void Activate(Piece& piece, std::size_t server, std::atomic<bool>* going);
  // Takes one piece far behind the others' pace from its connection, with m_mutex held: true when
  // one was (it comes back open once that connection lets go).
  bool TakeOverSlow();
  // The hashing thread: takes the digest of each file along its gap-free start, in list order, so a
  // file that came ahead of its turn is verified by then; and runs each whole job's whenWhole.
  void HashAhead();
  // The first job whose ranges are all in and whose whenWhole has not run, with m_mutex held.
  File* WholeToFinish();
  // The bytes from a file's start without a gap, with m_mutex held.
  static std::uint64_t GapFree(const File& file);
  // The next piece for an idle connection, with m_mutex held: the first one nobody fetches in list
  // order, else the second half of the largest open range. None when there is nothing to do.
  std::optional<Work> Choose(std::atomic<bool>* going);
  std::optional<Work> Split(std::atomic<bool>* going);
  // How a piece's fetch ended, with m_mutex held; false when the connection leaves.
  bool Settle(const Work& work, const std::optional<Failure>& failed, bool noRanges);
  // Fetches the piece's next window from the source; what happened is said to the server set.
  std::optional<Failure> FetchPiece(Connection connection, const Work& work, bool& noRanges);
  // Asks for the piece's next window; on success, `part` is the answer's part that begins it.
  std::optional<Failure> AskWindow(CHttpSource& source, const Work& work, std::uint32_t asked, core::ByteRange& part,
                                   bool& noRanges);
  // Pumps the answer's part into the piece up to its window's end; `written` is what reached the part.
  std::optional<Failure> PumpWindow(CHttpSource& source, net::IBodySink& sink, const Work& work,
                                    const core::ByteRange& part, std::uint64_t& written);
  // The same for a piece of several ranges, asked for in one request.
  std::optional<Failure> FetchRanges(Connection connection, const Work& work, bool& noRanges);
  // Moves a piece of ranges' mark of what is written on to `to` (never back, never past `end`);
  // the mark.
  std::uint64_t MarkRanges(const Work& work, std::uint64_t end, std::uint64_t to);
  // Asks the source for ranges at `askedAt`; on failure (or a whole file where a part was asked:
  // noRanges) the server set has heard how it went. On success the answer is the caller's.
  std::optional<Failure> Ask(ISource& source, const Work& work, const std::vector<core::ByteRange>& ranges,
                             std::uint32_t askedAt, bool& noRanges);
  // Asks for a piece whose range comes from another file (Job::origins) and writes it at its place.
  std::optional<Failure> FetchOrigin(Connection connection, const Work& work, bool& noRanges);
  // The bytes the next request of a piece asks for, with m_mutex held.
  std::uint64_t Window() const;
  // A part's record to write.
  struct Record {
    std::u16string path;
    std::string text;
  };
  // The file's record as it is now, unless it names what it named (with m_mutex held).
  std::optional<Record> RecordOf(File& file);
  void Write(const std::vector<Record>& records);
  // A file's state and bytes so far (as Wait gives them), with m_mutex held.
  State StateOf(File& file, std::uint64_t& received);
  bool Going(const File& file) const { return m_bRunning.load() && !file.leaving; }
  void Stop();

  CServerSet& m_servers;
  std::vector<Connection> m_connections;
  std::function<std::uint32_t()> m_tick;
  std::atomic<bool> m_bRunning{true};  // the connections' own flag: cleared to end them at once
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::mutex m_recordMutex;  // records are written one at a time (after m_mutex, never inside it)
  std::map<Key, std::unique_ptr<File>> m_files;  // guarded by m_mutex, in list order
  unsigned m_nActive = 0;  // connections still with the scheduler
  bool m_bStarted = false;
  std::size_t m_nSplits = 0;
  std::size_t m_nTakenOver = 0;
  double m_fastestPace = 0;  // bytes a millisecond of the quickest piece so far
  std::vector<std::atomic<bool>*> m_going;  // each connection's flag, under m_mutex
  std::optional<std::uint32_t> m_quickestAnswerMs;
  std::vector<std::thread> m_threads;  // the connections, then the hashing thread
  std::function<bool(net::CHttpClient& client)> m_idle;
};

} // namespace transfer
