#include "transfer/RangeScheduler.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <string_view>

#include "checks/LocalFiles.h"
#include "net/ByteRanges.h"
#include "platform/Files.h"
#include "platform/Utf.h"
#include "transfer/MemorySink.h"
#include "transfer/Pump.h"
#include "transfer/Source.h"

namespace transfer {

using namespace platform;

static_assert(CRangeScheduler::kLeastSplit > kLargestPumpPiece, "a split never falls inside a read under way");

namespace {

// How often the hashing thread looks at the parts' gap-free starts when nothing woke it.
constexpr std::uint32_t kHashLookMs = 50;
// Ranges of a patch asked for in one request: a Range header of about a kilobyte, which servers take.
constexpr std::size_t kRangesPerPiece = 48;

} // namespace

std::uint64_t CRangeScheduler::Piece::Done() const {
  if (ranges.empty()) return at - start;
  std::uint64_t done = 0;
  for (const core::ByteRange& range : ranges) done += std::clamp(at, range.start, range.end) - range.start;
  return done;
}

CRangeScheduler::CRangeScheduler(CServerSet& servers, std::vector<Connection> connections,
                                 std::function<std::uint32_t()> tick)
    : m_servers(servers), m_connections(std::move(connections)), m_tick(std::move(tick)) {}

CRangeScheduler::~CRangeScheduler() {
  Stop();
  // What the connections wrote stays for the next run, named by the records; a file taken in ahead
  // that got nothing yet leaves no part behind.
  for (auto& [key, file] : m_files) {
    bool empty = !file->job.recordPath.empty();
    for (const Piece& piece : file->pieces) empty = empty && piece.at == piece.start;
    if (!empty) continue;
    RemoveFile(file->job.recordPath);
    RemoveFile(file->job.partPath);
    file->recorded = true;
  }
  Checkpoint();
}

void CRangeScheduler::Stop() {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_bRunning = false;
    for (std::atomic<bool>* going : m_going) *going = false;
  }
  m_changed.notify_all();
  for (std::thread& thread : m_threads) thread.join();
  m_threads.clear();
}

ErrorCode CRangeScheduler::MakePart(const std::u16string& path, std::uint64_t size, bool keep) {
  CFileHandle part;
  ErrorCode code = OpenWhenFree(part, path, keep ? OpenMode::WriteAlways : OpenMode::WriteTruncate, Sharing::Shared,
                                &m_bRunning);
  if (code == ERROR_SUCCESS) code = part.SetSize(size);
  return code;
}

std::optional<Failure> CRangeScheduler::Add(Key key, Job job, std::uint64_t& kept) {
  kept = 0;
  auto file = std::make_unique<File>();
  if (!job.origins.empty()) {
    assert(job.origins.size() == job.ranges.size() && "one origin for each range");
    // A record of this very job (its size and its key in the record's digest) keeps what an earlier
    // run brought of each range.
    std::vector<PartPiece> recorded;
    if (!job.inMemory) ReadPartRecord(job.partPath, job.recordPath, job.size, job.checksum, recorded);
    for (const core::ByteRange& range : job.ranges) {
      Piece piece;
      piece.start = piece.at = range.start;
      piece.end = range.end;
      piece.ranges = {range};
      for (const PartPiece& earlier : recorded)
        if (earlier.start == range.start && earlier.end == range.end) piece.at = earlier.at;
      kept += piece.at - piece.start;
      file->pieces.push_back(std::move(piece));
    }
    file->recorded = job.recordPath.empty();
    if (job.inMemory) file->memory.resize(static_cast<std::size_t>(job.size));
    else if (const ErrorCode code = MakePart(job.partPath, job.size, true); code != ERROR_SUCCESS)
      return Failure::Create(code, job.partPath);
  } else if (!job.ranges.empty()) {
    // About one piece per connection, so that a patch's ranges come in one round of requests.
    for (std::vector<core::ByteRange>& group : GroupRanges(job.ranges, m_connections.size(), kRangesPerPiece)) {
      Piece piece;
      piece.start = piece.at = group.front().start;
      piece.end = group.back().end;
      piece.ranges = std::move(group);
      file->pieces.push_back(std::move(piece));
    }
    // A patch's file: what it holds stays, and it takes the new version's size.
    if (const ErrorCode code = MakePart(job.partPath, job.size, true); code != ERROR_SUCCESS)
      return Failure::Create(code, job.partPath);
  } else if (std::vector<PartPiece> recorded;
             ReadPartRecord(job.partPath, job.recordPath, job.size, job.checksum, recorded)) {
    for (const PartPiece& piece : recorded) {
      file->pieces.push_back(Piece{piece.start, piece.end, piece.at, piece.at, false, 0, 0, {}});
      kept += piece.at - piece.start;
    }
  } else {
    // Without a record, only what one stream brought before is kept.
    const std::uint64_t pieceSize = job.pieceSize != 0 ? job.pieceSize : PieceSizeFor(job.size);
    for (const PartPiece& piece : CutPieces(job.size, pieceSize, job.prefix)) {
      file->pieces.push_back(Piece{piece.start, piece.end, piece.at, piece.at, false, 0, 0, {}});
      kept += piece.at - piece.start;
    }
    if (const ErrorCode code = MakePart(job.partPath, job.size, job.prefix > 0); code != ERROR_SUCCESS)
      return Failure::Create(code, job.partPath);
    // A stream's bytes are named at once; a new part has nothing to name yet.
    file->recorded = job.prefix == 0;
  }
  // A whole file's digest is taken here as it comes (a patch's is its own).
  if (!job.recordPath.empty() && job.origins.empty()) file->md5 = std::make_unique<checks::CMd5>();
  file->job = std::move(job);
  file->kept = kept;
  for (std::size_t i = 0; i < file->job.origins.size(); ++i) file->pieces[i].origin = &file->job.origins[i];
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_files[key] = std::move(file);
    if (!m_bStarted) {
      m_bStarted = true;
      for (const Connection& connection : m_connections) {
        ++m_nActive;
        m_threads.emplace_back([this, connection] { Connect(connection); });
      }
      m_threads.emplace_back([this] { HashAhead(); });
    }
  }
  m_changed.notify_all();
  return std::nullopt;
}

bool CRangeScheduler::Has(Key key) const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_files.count(key) != 0;
}

std::uint64_t CRangeScheduler::KeptAtStart(Key key) const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_files.find(key);
  return found != m_files.end() ? found->second->kept : 0;
}

void CRangeScheduler::Connect(Connection connection) {
  // The connection's own flag: the scheduler's stop clears it, and so does a piece taken from it.
  std::atomic<bool> going{true};
  connection.client->SetRunningFlag(&going);
  connection.client->SetBodySink(connection.sink);
  std::unique_lock<std::mutex> lock(m_mutex);
  m_going.push_back(&going);
  while (m_bRunning.load()) {
    going = true;  // after a piece was taken from it (a stop clears m_bRunning first, under the lock)
    const std::optional<Work> work = Choose(&going);
    if (!work) {
      // Only a connection with nothing of the scheduler's at work beside it lends itself: a moment's
      // gap between files is not worth a request elsewhere.
      bool busy = false;
      for (const auto& [key, file] : m_files) busy = busy || file->active > 0;
      if (m_idle && !busy) {
        lock.unlock();
        const bool lent = m_idle(*connection.client);
        lock.lock();
        if (lent) continue;
      }
      // Nothing to do until a file comes in or a piece is given back; a resting server wakes up by
      // itself, so the wait is not forever.
      m_changed.wait_for(lock, std::chrono::milliseconds(200));
      continue;
    }
    lock.unlock();
    bool noRanges = false;
    const std::optional<Failure> failed =
        work->ranges ? (work->file->job.origins.empty() ? FetchRanges(connection, *work, noRanges)
                                                        : FetchOrigin(connection, *work, noRanges))
                     : FetchPiece(connection, *work, noRanges);
    lock.lock();
    if (!Settle(*work, failed, noRanges)) break;
  }
  --m_nActive;
  m_going.erase(std::find(m_going.begin(), m_going.end(), &going));
  lock.unlock();
  m_changed.notify_all();
  // The flag goes with the connection; the client stays with the run.
  connection.client->SetRunningFlag(nullptr);
}

void CRangeScheduler::Activate(Piece& piece, std::size_t server, std::atomic<bool>* going) {
  piece.active = true;
  piece.read = piece.at;
  piece.server = server;
  piece.going = going;
  piece.since = m_tick();
  piece.readAtStart = piece.read;
  piece.asked = piece.read;
  piece.markAt = piece.since;
  piece.markRead = piece.read;
}

std::optional<CRangeScheduler::Work> CRangeScheduler::Choose(std::atomic<bool>* going) {
  for (auto& [key, owned] : m_files) {
    File& file = *owned;
    for (std::size_t i = 0; i < file.pieces.size() && !file.failed && !file.noRanges && !file.leaving; ++i) {
      Piece& piece = file.pieces[i];
      if (piece.active || piece.at >= piece.end) continue;
      // A whole file may come from a server that ignores ranges; a part of one may not.
      const bool whole = piece.ranges.empty() && piece.at == 0 && piece.end == file.job.size;
      // A server the piece was taken from for its pace only when no other is left.
      std::optional<std::size_t> chosen = m_servers.Acquire(piece.tried | piece.slowFrom | file.job.exclude, true, !whole);
      if (!chosen && piece.slowFrom != 0) chosen = m_servers.Acquire(piece.tried | file.job.exclude, true, !whole);
      if (!chosen) {
        // Every server has failed this piece, or none takes ranges.
        bool anyRanges = false;
        for (std::size_t s = 0; s < m_servers.Count(); ++s)
          anyRanges = anyRanges || ((file.job.exclude & MaskOf(s)) == 0 && !m_servers.IgnoresRanges(s));
        if (!anyRanges) file.noRanges = true;
        else file.failed = true;
        m_changed.notify_all();
        break;
      }
      Activate(piece, *chosen, going);
      ++file.active;
      return Work{&file, i, *chosen, !piece.ranges.empty(), going};
    }
  }
  if (TakeOverSlow()) return std::nullopt;
  return Split(going);
}

bool CRangeScheduler::TakeOverSlow() {
  // One server left to each piece: nobody else to take it (a slow server then is the run's pace).
  if (m_servers.Count() < 2 || m_fastestPace <= 0) return false;
  const std::uint32_t now = m_tick();
  for (auto& [key, owned] : m_files) {
    File& file = *owned;
    if (file.failed || file.noRanges || file.leaving || !file.job.ranges.empty()) continue;
    for (Piece& piece : file.pieces) {
      if (!piece.active || piece.going == nullptr || !piece.going->load()) continue;
      // Its pace of late, since a mark that moves on: an answer that came fast and then crawls is
      // judged by its crawl, not by its fast start.
      const std::uint32_t elapsed = now - piece.markAt;
      if (elapsed < kTakeOverAfterMs) continue;
      const double pace = static_cast<double>(piece.read - piece.markRead) / elapsed;
      const double left = static_cast<double>(piece.end - piece.read);
      // Far behind the quickest, and still far from its end at its own pace.
      if (pace * kTakeOverBehind >= m_fastestPace || left <= pace * kTakeOverAfterMs) {
        if (elapsed >= 2 * kTakeOverAfterMs) {
          piece.markAt = now;
          piece.markRead = piece.read;
        }
        continue;
      }
      piece.slowFrom |= MaskOf(piece.server);
      *piece.going = false;  // its connection lets go; what it wrote stays, the rest goes back open
      ++m_nTakenOver;
      return true;
    }
  }
  return false;
}

std::optional<CRangeScheduler::Work> CRangeScheduler::Split(std::atomic<bool>* going) {
  File* best = nullptr;
  std::size_t bestPiece = 0;
  std::uint64_t largest = 2 * kLeastSplit - 1;
  // A split costs the new half a round trip before its first byte, and the connection at work the
  // rest of its answer (it closes): a range that comes within two round trips at the quickest pace
  // seen is left to finish.
  if (m_quickestAnswerMs)
    largest = std::max(largest, static_cast<std::uint64_t>(m_fastestPace * 2 * *m_quickestAnswerMs));
  for (auto& [key, owned] : m_files) {
    File& file = *owned;
    if (file.failed || file.noRanges || file.leaving || !file.job.ranges.empty()) continue;
    for (std::size_t i = 0; i < file.pieces.size(); ++i) {
      const Piece& piece = file.pieces[i];
      // Only what the piece's request has not asked for yet is open to a split.
      const std::uint64_t unasked = piece.end - std::max(piece.read, piece.asked);
      if (!piece.active || unasked <= largest || m_servers.IgnoresRanges(piece.server) ||
          (piece.going != nullptr && !piece.going->load()))
        continue;
      largest = unasked;
      best = &file;
      bestPiece = i;
    }
  }
  if (best == nullptr) return std::nullopt;
  Piece& open = best->pieces[bestPiece];
  const std::uint64_t middle = std::max(open.asked, open.read + (open.end - open.read) / 2);
  const std::optional<std::size_t> chosen = m_servers.Acquire(best->job.exclude, true, true);
  if (!chosen) return std::nullopt;
  // The connection at work ends its piece at the new end, which its request never passed.
  Piece tail{middle, open.end, middle, middle, false, 0, 0, {}};
  Activate(tail, *chosen, going);
  open.end = middle;
  best->pieces.push_back(tail);
  ++best->active;
  ++m_nSplits;
  return Work{best, best->pieces.size() - 1, *chosen, false, going};
}

bool CRangeScheduler::Settle(const Work& work, const std::optional<Failure>& failed, bool noRanges) {
  File& file = *work.file;
  Piece& piece = file.pieces[work.piece];
  const std::uint32_t elapsed = m_tick() - piece.since;
  if (!failed && elapsed > 0)
    m_fastestPace = std::max(m_fastestPace, static_cast<double>(piece.at - piece.readAtStart) / elapsed);
  piece.active = false;
  piece.going = nullptr;
  piece.read = piece.at;
  --file.active;
  m_changed.notify_all();
  if (!failed) {
    file.servedBy |= MaskOf(work.server);
    return true;
  }
  // A stop of the scheduler ends the connection; a file that leaves leaves it free for others.
  if (failed->Stopped()) return m_bRunning.load();
  if (noRanges) return true;  // that server is skipped from now on
  // Too many connections for the server: this one leaves and another takes the piece.
  if (failed->Busy() && m_nActive > 1) return false;
  if (failed->ServerOrNetwork()) piece.tried |= MaskOf(work.server);
  // With one server nothing is asked again by itself; with more, another one gets the piece.
  const bool untried = failed->ServerOrNetwork() && m_servers.Count() > 1 &&
                       ((piece.tried | file.job.exclude) & m_servers.All()) != m_servers.All();
  if (untried) return true;
  if (!file.failure) file.failure = *failed;
  file.failed = true;
  return true;
}

std::optional<Failure> CRangeScheduler::Ask(ISource& source, const Work& work, const std::vector<core::ByteRange>& ranges,
                                            std::uint32_t askedAt, bool& noRanges) {
  // A piece's origin is set as it comes in and never changes (another file's split may move the pieces).
  const Job::Origin* origin = nullptr;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    origin = work.file->pieces[work.piece].origin;
  }
  std::optional<Failure> failure = origin != nullptr ? source.Ask(origin->name, origin->size, ranges, noRanges)
                                                     : source.Ask(work.file->job.name, work.file->job.size, ranges, noRanges);
  const std::uint32_t waited = m_tick() - askedAt;
  if (!failure) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_quickestAnswerMs = std::min(m_quickestAnswerMs.value_or(waited), waited);
    return std::nullopt;
  }
  // How the request went, for the server set: a stop says nothing of the server.
  using Outcome = CServerSet::Outcome;
  const Outcome outcome = failure->Stopped() ? Outcome::Answered
                          : noRanges         ? Outcome::NoRanges
                          : failure->Busy()  ? Outcome::Busy
                                             : Outcome::Failed;
  m_servers.Release(work.server, outcome, 0, waited);
  return failure;
}

std::optional<Failure> CRangeScheduler::FetchPiece(Connection connection, const Work& work, bool& noRanges) {
  const std::u16string& partPath = work.file->job.partPath;
  const std::uint32_t asked = m_tick();
  CHttpSource source(*connection.client, m_servers, work.server, *work.going);
  core::ByteRange part;
  if (std::optional<Failure> failure = AskWindow(source, work, asked, part, noRanges)) return failure;
  if (const ErrorCode code = connection.sink->OpenAt(partPath, part.start); code != ERROR_SUCCESS) {
    m_servers.Release(work.server, CServerSet::Outcome::Answered, 0, m_tick() - asked);
    return Failure::Create(code, partPath);
  }
  std::uint64_t written = 0;
  const std::optional<Failure> failure = PumpWindow(source, *connection.sink, work, part, written);
  const bool failed = failure && failure->ServerOrNetwork();
  m_servers.Release(work.server, failed ? CServerSet::Outcome::Failed : CServerSet::Outcome::Answered,
                    failed ? 0 : written, m_tick() - asked);
  return failure;
}

std::optional<Failure> CRangeScheduler::AskWindow(CHttpSource& source, const Work& work, std::uint32_t asked,
                                                  core::ByteRange& part, bool& noRanges) {
  File& file = *work.file;
  core::ByteRange window;
  bool wholeFile = false;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    Piece& piece = file.pieces[work.piece];
    window = core::ByteRange{piece.read, std::min(piece.end, piece.read + Window())};
    piece.asked = window.end;
    wholeFile = window.start == 0 && piece.end == file.job.size;
  }
  // A server that sends the whole file for its first window is read to the end, as asked for whole.
  source.TakeWholeAnswer(wholeFile);
  if (std::optional<Failure> failure = Ask(source, work, {window}, asked, noRanges)) return failure;
  // The answer must begin where the piece does; it may run on past the window (a server may send
  // more than asked), and only what the piece needs of it is read.
  if (!source.NextPart(part) || part.start != window.start) {
    m_servers.Release(work.server, CServerSet::Outcome::Failed, 0, m_tick() - asked);
    return Failure::BadAnswer(source.Status());
  }
  const std::lock_guard<std::mutex> lock(m_mutex);
  Piece& piece = file.pieces[work.piece];
  piece.asked = std::max(piece.asked, std::min(part.end, piece.end));
  return std::nullopt;
}

std::optional<Failure> CRangeScheduler::PumpWindow(CHttpSource& source, net::IBodySink& sink, const Work& work,
                                                   const core::ByteRange& part, std::uint64_t& written) {
  File& file = *work.file;
  const std::u16string& partPath = file.job.partPath;
  // The piece's end moves back when another connection takes its tail; a file that leaves ends it.
  bool left = false;
  const auto wanted = [&]() -> std::uint64_t {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const Piece& piece = file.pieces[work.piece];
    left = !Going(file);
    return left ? 0 : std::min(piece.end, part.end) - piece.read;
  };
  const auto advance = [&](const char*, std::uint32_t n) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    Piece& piece = file.pieces[work.piece];
    piece.read += n;
    piece.at = part.start + sink.Written();
    file.recorded = false;
    return true;
  };
  const PumpEnd pumped = Pump(source.Bytes(), sink, work.going, advance, wanted);
  std::optional<Failure> failure;
  if (pumped.how == PumpEnd::How::Stopped || left) failure = Failure::Stop();
  else if (pumped.how == PumpEnd::How::ReadFailed) failure = Failure::Receive(pumped.code, partPath);
  else if (pumped.how == PumpEnd::How::WriteFailed) failure = Failure::Write(pumped.code, partPath);
  // What arrived is the piece's start: it stays, whatever ended the body.
  const ErrorCode closed = sink.Close();
  written = sink.Written();
  bool complete = false;
  std::optional<Record> record;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    Piece& piece = file.pieces[work.piece];
    piece.at = part.start + written;
    file.recorded = false;
    complete = piece.at >= std::min(piece.end, part.end);
    // A whole window is recorded at once: a kill then costs only windows under way.
    if (complete) record = RecordOf(file);
  }
  if (record) Write({*record});
  if (!failure && closed != ERROR_SUCCESS) failure = Failure::Write(closed, partPath);
  if (!failure && !complete) failure = Failure::Receive(ERROR_INTERNET_CONNECTION_ABORTED, partPath);
  return failure;
}

std::uint64_t CRangeScheduler::Window() const {
  const double roundTrips = m_fastestPace * static_cast<double>(m_quickestAnswerMs.value_or(0) * kWindowRoundTrips);
  return std::clamp(static_cast<std::uint64_t>(roundTrips), kLeastWindow, kMostWindow);
}

std::uint64_t CRangeScheduler::MarkRanges(const Work& work, std::uint64_t end, std::uint64_t to) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  Piece& piece = work.file->pieces[work.piece];
  if (to > piece.at) work.file->recorded = false;
  piece.at = std::max(piece.at, std::min(end, to));
  return piece.at;
}

std::optional<Failure> CRangeScheduler::FetchRanges(Connection connection, const Work& work, bool& noRanges) {
  net::IBodySink& sink = *connection.sink;
  File& file = *work.file;
  const std::u16string& partPath = file.job.partPath;
  std::vector<core::ByteRange> asked;
  std::uint64_t end = 0;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const Piece& piece = file.pieces[work.piece];
    for (const core::ByteRange& range : piece.ranges)
      if (range.end > piece.at) asked.push_back(core::ByteRange{std::max(range.start, piece.at), range.end});
    end = piece.end;
  }
  const std::uint32_t askedAt = m_tick();
  CHttpSource source(*connection.client, m_servers, work.server, m_bRunning);
  if (std::optional<Failure> failure = Ask(source, work, asked, askedAt, noRanges)) return failure;
  // Each part is written where it belongs. Parts come in order: one that starts past the first
  // byte still wanted means the server left bytes out. (A part may cover more than was asked: those
  // are the new version's bytes too.)
  const auto advance = [&](std::uint64_t to) { return MarkRanges(work, end, to); };
  std::optional<Failure> failure;
  std::uint64_t written = 0;
  bool read = true;
  std::size_t next = 0;  // the first asked range not yet whole
  core::ByteRange part;
  while (read && !failure && source.NextPart(part)) {
    const std::uint64_t at = advance(0);
    while (next < asked.size() && asked[next].end <= at) ++next;
    if (next == asked.size()) break;
    if (part.start > std::max(at, asked[next].start)) {
      failure = Failure::BadAnswer(connection.client->StatusCode());
      break;
    }
    if (const ErrorCode code = sink.OpenAt(partPath, part.start); code != ERROR_SUCCESS) {
      failure = Failure::Create(code, partPath);
      break;
    }
    const PumpEnd pumped = Pump(source.Bytes(), sink, nullptr, [&](const char*, std::uint32_t) {
      advance(part.start + sink.Written());
      return true;
    });
    if (pumped.how == PumpEnd::How::ReadFailed) read = false;
    if (pumped.how == PumpEnd::How::WriteFailed) failure = Failure::Write(pumped.code, partPath);
    const ErrorCode closed = sink.Close();
    written += sink.Written();
    advance(part.start + sink.Written());
    if (!failure && closed != ERROR_SUCCESS) failure = Failure::Write(closed, partPath);
  }
  if (!failure && (!read || source.LastError() != ERROR_SUCCESS)) {
    const ErrorCode error = source.LastError() != ERROR_SUCCESS ? source.LastError() : ERROR_HTTP_INVALID_SERVER_RESPONSE;
    failure = m_bRunning.load() ? Failure::Receive(error, partPath) : Failure::Stop();
  }
  if (!failure && advance(0) < end) failure = Failure::BadAnswer(connection.client->StatusCode());
  const bool failed = failure && failure->ServerOrNetwork();
  m_servers.Release(work.server, failed ? CServerSet::Outcome::Failed : CServerSet::Outcome::Answered,
                    failed ? 0 : written, m_tick() - askedAt);
  return failure;
}

std::optional<Failure> CRangeScheduler::FetchOrigin(Connection connection, const Work& work, bool& noRanges) {
  File& file = *work.file;
  CMemorySink memory(file.memory);
  net::IBodySink& sink = file.job.inMemory ? static_cast<net::IBodySink&>(memory) : *connection.sink;
  const std::u16string& partPath = file.job.partPath;
  std::uint64_t at = 0;
  std::uint64_t end = 0;
  std::uint64_t shift = 0;  // takes a place of the part to the same byte in the other file (modulo 2^64)
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const Piece& piece = file.pieces[work.piece];
    at = piece.at;
    end = piece.end;
    shift = piece.origin->from - piece.start;
  }
  const std::uint32_t askedAt = m_tick();
  CHttpSource source(*connection.client, m_servers, work.server, m_bRunning);
  if (std::optional<Failure> failure = Ask(source, work, {core::ByteRange{at + shift, end + shift}}, askedAt, noRanges))
    return failure;
  std::optional<Failure> failure;
  std::uint64_t written = 0;
  core::ByteRange part;
  // One part that begins where the piece stands; only the piece's own bytes are taken from it, so a
  // server that sends more never writes over the next range's place.
  if (!source.NextPart(part) || part.start != at + shift) failure = Failure::BadAnswer(connection.client->StatusCode());
  else if (const ErrorCode code = sink.OpenAt(partPath, at); code != ERROR_SUCCESS) failure = Failure::Create(code, partPath);
  else {
    const PumpEnd pumped = Pump(source.Bytes(), sink, work.going, [&](const char*, std::uint32_t) {
      MarkRanges(work, end, at + sink.Written());
      return true;
    }, [&] { return end - at - sink.Written(); });
    if (pumped.how == PumpEnd::How::Stopped) failure = Failure::Stop();
    else if (pumped.how == PumpEnd::How::ReadFailed) failure = m_bRunning.load() ? Failure::Receive(pumped.code, partPath) : Failure::Stop();
    else if (pumped.how == PumpEnd::How::WriteFailed) failure = Failure::Write(pumped.code, partPath);
    const ErrorCode closed = sink.Close();
    written = sink.Written();
    MarkRanges(work, end, at + written);
    if (!failure && closed != ERROR_SUCCESS) failure = Failure::Write(closed, partPath);
    if (!failure && at + written < end) failure = Failure::BadAnswer(connection.client->StatusCode());
  }
  const bool failed = failure && failure->ServerOrNetwork();
  m_servers.Release(work.server, failed ? CServerSet::Outcome::Failed : CServerSet::Outcome::Answered,
                    failed ? 0 : written, m_tick() - askedAt);
  return failure;
}

bool CRangeScheduler::TakeMemory(Key key, std::string& bytes) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_files.find(key);
  if (found == m_files.end() || !found->second->job.inMemory || found->second->active > 0) return false;
  bytes.swap(found->second->memory);
  return true;
}

CRangeScheduler::State CRangeScheduler::Wait(Key key, std::uint32_t ms, std::uint64_t& received) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const auto found = m_files.find(key);
  if (found == m_files.end()) return State::Failed;
  // A file that came whole ahead of its turn is not waited for.
  const State state = StateOf(*found->second, received);
  if (state != State::Running) return state;
  m_changed.wait_for(lock, std::chrono::milliseconds(ms));
  return StateOf(*found->second, received);
}

CRangeScheduler::State CRangeScheduler::StateOf(File& file, std::uint64_t& received) {
  received = 0;
  bool done = file.active == 0;
  for (const Piece& piece : file.pieces) {
    received += piece.Done();
    done = done && piece.at == piece.end;
  }
  // A whole file is done once its digest is taken too (or could not be), a job with whenWhole once
  // that ran.
  if (done && file.job.whenWhole && !file.finished) return State::Running;
  if (done && (!file.md5 || file.hashFailed || !file.digest.empty())) return State::Done;
  if (done) return State::Running;
  if (file.noRanges) return State::NoRanges;
  if (file.failed) return State::Failed;
  if (m_nActive > 0 || !m_bStarted) return State::Running;
  // Every connection left (busy servers) with pieces still to fetch: that is a failure of the last.
  if (!file.failure) file.failure = Failure::BadAnswer(503);
  return State::Failed;
}

void CRangeScheduler::Remove(Key key, bool discard) {
  std::unique_ptr<File> file;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto found = m_files.find(key);
    if (found == m_files.end()) return;
    found->second->leaving = true;
    // Its connections end their reads at once: at the next piece of the answer, or, for an answer
    // that stalls, by their flag (a server sending nothing would else hold them to the time-out).
    for (Piece& piece : found->second->pieces)
      if (piece.active && piece.going != nullptr) *piece.going = false;
    m_changed.wait(lock, [&] { return (found->second->active == 0 || m_nActive == 0) && !found->second->hashing; });
    file = std::move(found->second);
    m_files.erase(found);
  }
  if (!file->job.recordPath.empty()) RemoveFile(file->job.recordPath);
  if (discard) RemoveFile(file->job.partPath);
}

void CRangeScheduler::Ahead(Key key, std::size_t& files, std::uint64_t& bytes) const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  files = 0;
  bytes = 0;
  for (auto at = m_files.upper_bound(key); at != m_files.end(); ++at) {
    ++files;
    for (const Piece& piece : at->second->pieces) bytes += piece.end - piece.at;
  }
}

std::uint64_t CRangeScheduler::HeldFrom(Key key) const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  std::uint64_t held = 0;
  for (auto at = m_files.lower_bound(key); at != m_files.end(); ++at)
    if (at->second->job.ranges.empty())
      for (const Piece& piece : at->second->pieces) held += piece.at - piece.start;
  return held;
}

void CRangeScheduler::Checkpoint() {
  std::vector<Record> records;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [key, owned] : m_files)
      if (std::optional<Record> record = RecordOf(*owned)) records.push_back(std::move(*record));
  }
  Write(records);
}

std::optional<CRangeScheduler::Record> CRangeScheduler::RecordOf(File& file) {
  if (file.recorded || file.job.recordPath.empty()) return std::nullopt;
  file.recorded = true;
  std::vector<PartPiece> pieces;
  for (const Piece& piece : file.pieces) pieces.push_back(PartPiece{piece.start, piece.at, piece.end});
  return Record{file.job.recordPath, PartRecordText(file.job.size, file.job.checksum, std::move(pieces))};
}

void CRangeScheduler::Write(const std::vector<Record>& records) {
  // The records name only bytes the connections have handed to the file system, which keeps them
  // whatever becomes of this process. (A power cut may still lose some: the whole digest, checked
  // before a part replaces anything, then finds them, and the file comes again.) A file's record is
  // written while the file is the scheduler's: by the worker, or by a connection at work on it,
  // which a file that leaves waits for. A record that cannot be written costs the next run the
  // bytes it would have named, nothing more.
  const std::lock_guard<std::mutex> lock(m_recordMutex);
  for (const Record& record : records) WriteFileAtomically(record.path, record.text);
}

Failure CRangeScheduler::LastFailure(Key key) const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_files.find(key);
  if (found == m_files.end()) return Failure::Stop();
  return found->second->failure.value_or(Failure());
}

std::optional<std::uint32_t> CRangeScheduler::QuickestAnswerMs() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_quickestAnswerMs;
}

ServerMask CRangeScheduler::ServedBy(Key key) const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_files.find(key);
  return found != m_files.end() ? found->second->servedBy : 0;
}

bool CRangeScheduler::DigestOf(Key key, std::u16string& digest) const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_files.find(key);
  if (found == m_files.end() || found->second->digest.empty()) return false;
  digest = found->second->digest;
  return true;
}

std::uint64_t CRangeScheduler::GapFree(const File& file) {
  std::vector<const Piece*> ordered;
  ordered.reserve(file.pieces.size());
  for (const Piece& piece : file.pieces) ordered.push_back(&piece);
  std::sort(ordered.begin(), ordered.end(), [](const Piece* a, const Piece* b) { return a->start < b->start; });
  std::uint64_t prefix = 0;
  for (const Piece* piece : ordered) {
    prefix = piece->at;
    if (piece->at < piece->end) break;
  }
  return prefix;
}

CRangeScheduler::File* CRangeScheduler::WholeToFinish() {
  for (auto& [key, owned] : m_files) {
    File& file = *owned;
    if (!file.job.whenWhole || file.finished || file.leaving || file.failed || file.active > 0) continue;
    if (std::all_of(file.pieces.begin(), file.pieces.end(), [](const Piece& piece) { return piece.at == piece.end; }))
      return &file;
  }
  return nullptr;
}

void CRangeScheduler::HashAhead() {
  std::vector<unsigned char> buffer(checks::kHashReadBlock);
  std::unique_lock<std::mutex> lock(m_mutex);
  while (m_bRunning.load()) {
    if (File* whole = WholeToFinish()) {
      whole->hashing = true;  // a job that leaves waits for it
      lock.unlock();
      whole->job.whenWhole(whole->memory);
      lock.lock();
      whole->hashing = false;
      whole->finished = true;
      m_changed.notify_all();
      continue;
    }
    File* target = nullptr;
    std::uint64_t to = 0;
    for (auto& [key, owned] : m_files) {
      File& file = *owned;
      if (!file.md5 || file.hashFailed || !file.digest.empty() || file.leaving) continue;
      if ((to = GapFree(file)) > file.hashed) {
        target = &file;
        break;
      }
    }
    if (target == nullptr) {
      // The gap-free start grows between the connections' reports: it is looked at often.
      m_changed.wait_for(lock, std::chrono::milliseconds(kHashLookMs));
      continue;
    }
    target->hashing = true;
    const std::u16string path = target->job.partPath;
    std::uint64_t at = target->hashed;
    checks::CMd5& md5 = *target->md5;
    lock.unlock();
    // Only bytes the connections have handed to the file system are read back (from the page cache).
    CFileHandle part;
    bool read = part.Open(path, OpenMode::ReadExisting) == ERROR_SUCCESS;
    while (read && at < to && m_bRunning.load()) {
      std::size_t got = 0;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - at));
      read = part.ReadAt(buffer.data(), want, at, got) == ERROR_SUCCESS && got > 0 && md5.Update(buffer.data(), got);
      at += read ? got : 0;
    }
    part.Close();
    lock.lock();
    target->hashing = false;
    target->hashed = at;
    if (read && at == target->job.size) target->digest = md5.Finish();
    target->hashFailed = !read || (at == target->job.size && target->digest.empty());
    m_changed.notify_all();
  }
}

std::size_t CRangeScheduler::TakenOver() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_nTakenOver;
}

std::size_t CRangeScheduler::Splits() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_nSplits;
}

} // namespace transfer
