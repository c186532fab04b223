#include "transfer/Chunked.h"

#include <algorithm>

#include "checks/LocalFiles.h"
#include "checks/Md5.h"
#include "core/Log.h"
#include "platform/Files.h"
#include "platform/Utf.h"
#include "transfer/Commit.h"
#include "transfer/Document.h"

namespace transfer {

using core::LOG_INFO;
using core::theLog;
using namespace platform;

namespace {

// How often the ranges under way are looked at.
constexpr std::uint32_t kPollMs = 100;
// Packs' bytes of a file up to this many are held in memory as they come (files ahead included: what
// the run holds ahead is bounded by the scheduler's ahead bytes).
constexpr std::uint64_t kInMemory = 1u << 20;
// An index holds about 60 bytes a chunk; one the list says is larger than this is not read.
constexpr std::uint64_t kLargestIndex = 256u << 20;

// The bytes of [at, at + length) of an open file.
bool ReadRange(CFileHandle& file, std::uint64_t at, std::uint64_t length, std::string& bytes) {
  bytes.resize(static_cast<std::size_t>(length));
  std::size_t got = 0;
  return file.ReadAt(bytes.data(), bytes.size(), at, got) == ERROR_SUCCESS && got == bytes.size();
}

enum class UnpackEnd { Done, Stopped, SliceUnreadable, BadPack, WriteFailed };

// Unpacks every range of the plan into `out`: from `held` (the part in memory) when given, else from
// the slice file.
UnpackEnd UnpackAll(const chunks::ChunkIndex& index, const chunks::FilePlan& plan, const std::string* held,
                    const std::u16string& slicePath, CFileHandle& out, const std::atomic<bool>& running,
                    std::string& problem) {
  CFileHandle slice;
  if (held == nullptr && slice.Open(slicePath, OpenMode::ReadExisting) != ERROR_SUCCESS) return UnpackEnd::SliceUnreadable;
  std::string bytes;
  std::uint64_t at = 0;
  for (const chunks::PackRange& range : plan.ranges) {
    if (!running.load()) return UnpackEnd::Stopped;
    bool writeFailed = false;
    if (held != nullptr) bytes.assign(*held, static_cast<std::size_t>(at), static_cast<std::size_t>(range.length));
    else if (!ReadRange(slice, at, range.length, bytes)) return UnpackEnd::SliceUnreadable;
    if (!chunks::UnpackRange(index, plan, range, bytes, out, problem, writeFailed))
      return writeFailed ? UnpackEnd::WriteFailed : UnpackEnd::BadPack;
    at += range.length;
  }
  return UnpackEnd::Done;
}

// Makes a file whose chunks all come from the packs, on the scheduler's thread once they are in.
void MakeAhead(const chunks::ChunkIndex& index, const chunks::FilePlan& plan, const std::u16string& buildPath,
               const std::u16string& slicePath, std::uint64_t size, const std::atomic<bool>& running,
               std::string& memory, ChunkAhead::Made& made) {
  using End = ChunkAhead::Made::End;
  CFileHandle out;
  ErrorCode code = OpenWhenFree(out, buildPath, OpenMode::WriteAlways, Sharing::Shared, &running);
  if (code == ERROR_SUCCESS) code = out.SetSize(size);
  if (code != ERROR_SUCCESS) {
    made.end = running.load() ? End::Failed : End::Stopped;
    made.code = code;
    return;
  }
  const UnpackEnd unpacked =
      UnpackAll(index, plan, memory.empty() ? nullptr : &memory, slicePath, out, running, made.problem);
  out.Close();
  memory = std::string();
  switch (unpacked) {
    case UnpackEnd::Done: break;
    case UnpackEnd::Stopped: made.end = End::Stopped; return;
    case UnpackEnd::BadPack: made.end = End::BadPack; return;
    case UnpackEnd::SliceUnreadable: made.end = End::Failed; made.code = ERROR_HANDLE_EOF; return;
    case UnpackEnd::WriteFailed: made.end = End::Failed; made.code = ERROR_WRITE_FAULT; return;
  }
  code = checks::ComputeFileChecksum(buildPath, &running, made.checksum);
  made.end = code == ERROR_SUCCESS ? End::Made : running.load() ? End::Failed : End::Stopped;
  made.code = code;
}

} // namespace

std::optional<Failure> CChunkStore::Load(const filelist::BlockIndexInfo& listed, net::CHttpClient& client,
                                         CServerSet& servers, const std::atomic<bool>& running) {
  if (listed.Size > kLargestIndex) return Failure::At(FailureStep::ChunkIndexMismatch);
  ErrorCode code = ERROR_SUCCESS;
  switch (ReadListedDocument(listed, client, servers, running, m_bytes, code)) {
    case DocumentEnd::Read: break;
    case DocumentEnd::Unreachable:
    case DocumentEnd::Refused: return Failure::At(FailureStep::ChunkIndex, code);
    case DocumentEnd::Mismatch: return Failure::At(FailureStep::ChunkIndexMismatch);
    case DocumentEnd::Stopped: return Failure::Stop();
  }
  std::string problem;
  if (!m_index.Parse(m_bytes, problem)) {
    m_bytes.clear();
    return Failure::At(FailureStep::ChunkIndexMismatch);
  }
  // The install's files are cut as the publisher cut the release.
  m_local = chunks::CLocalChunks(chunks::ChunkSizes::ForAverage(m_index.average));
  for (std::uint32_t i = 0; i < m_index.files.size(); ++i) m_byName.emplace(m_index.files[i].name, i);
  // "STORE/index/NAME": the store's folder is two levels up.
  std::string folder = listed.Name;
  for (int level = 0; level < 2; ++level) {
    const std::size_t slash = folder.rfind('/');
    folder.resize(slash == std::string::npos ? 0 : slash);
  }
  m_storeFolder = folder.empty() ? std::u16string() : WidenUtf8(folder + "/");
  return std::nullopt;
}

void CChunkStore::LearnEarlier(std::string_view earlierIndex, std::u16string_view folder) {
  chunks::ChunkIndex earlier;
  std::string problem;
  if (!earlier.Parse(earlierIndex, problem) || earlier.average != m_index.average) return;
  // A file at its size is taken at its word; a chunk that is not there any more fails its check as
  // it is read and comes from the packs.
  for (const chunks::FileChunks& file : earlier.files) {
    const std::u16string name = WidenUtf8(file.name);
    if (file.size == 0 || !checks::IsSafeEntryName(name)) continue;
    const std::u16string path = checks::EntryLocalPath(folder, name);
    std::uint64_t size = 0;
    ErrorCode error = ERROR_SUCCESS;
    if (QueryPath(path, size, error) == PathKind::File && size == file.size) m_local.AddKnown(path, earlier, file);
  }
}

void CChunkStore::Learn(const std::string& name, std::u16string_view path) {
  if (const chunks::FileChunks* file = FileOf(name); file != nullptr && file->size > 0)
    m_local.AddKnown(path, m_index, *file);
}

const chunks::FileChunks* CChunkStore::FileOf(const std::string& name) const {
  const auto found = m_byName.find(name);
  return found == m_byName.end() ? nullptr : &m_index.files[found->second];
}

CChunkBuilder::CChunkBuilder(ChunkJob job, CChunkStore& store, CRangeScheduler& scheduler, CRangeScheduler::Key key,
                             const std::atomic<bool>& running,
                             Progress progress, std::optional<ChunkAhead> ahead)
    : m_job(std::move(job)), m_store(store), m_scheduler(scheduler), m_key(key), m_running(running),
      m_progress(std::move(progress)), m_ahead(std::move(ahead)), m_buildPath(checks::PatchPathOf(m_job.localPath)),
      m_slicePath(checks::PartPathOf(m_job.localPath)) {}

ChunkResult CChunkBuilder::Run() {
  m_result = ChunkResult();
  m_result.end = Build();
  // Once the file is made (or comes another way) the packs' bytes are of no use; after a stop, the
  // scheduler keeps what came for the next run, with its record.
  if (m_result.end != ChunkEnd::Stopped) RemoveFile(m_slicePath);
  return m_result;
}

ChunkEnd CChunkBuilder::Failed(const Failure& failure) {
  m_result.failure = failure;
  return ChunkEnd::Failed;
}

ChunkEnd CChunkBuilder::Build() {
  const chunks::ChunkIndex& index = m_store.Index();
  const auto giveUp = [&] {
    RemoveFile(m_buildPath);
    return ChunkEnd::NotBuilt;
  };
  // The new version is made beside the old one: both must fit, with the packs' ranges.
  std::uint64_t builtSize = 0;
  ErrorCode code = ERROR_SUCCESS;
  const bool builtThere = QueryPath(m_buildPath, builtSize, code) == PathKind::File;
  if (m_job.freeSpace <= m_job.size - std::min(builtSize, m_job.size)) {
    LogFailure(Failure::At(FailureStep::PatchNoRoom));
    return giveUp();
  }
  std::uint64_t oldSize = 0;
  const bool oldThere = QueryPath(m_job.localPath, oldSize, code) == PathKind::File;
  theLog.Write(LOG_INFO, u"file chunk mode");
  if (m_ahead && m_ahead->made) return CommitMadeAhead(m_ahead->plan, *m_ahead->made);
  chunks::FilePlan plan;
  if (m_ahead) {
    plan = std::move(m_ahead->plan);
  } else {
    // The file being replaced may hold much of the new version, wherever its chunks moved.
    if (oldThere && oldSize > 0) m_store.Cut(m_job.localPath);
    // What a stopped build made already stays.
    std::vector<bool> built;
    if (builtThere && chunks::BuiltChunks(m_buildPath, index, *m_job.file, &m_running, built) != ERROR_SUCCESS)
      return m_running.load() ? giveUp() : ChunkEnd::Stopped;
    plan = chunks::PlanFile(index, *m_job.file, m_store.Local(), &built);
  }
  CFileHandle out;
  code = OpenWhenFree(out, m_buildPath, OpenMode::WriteAlways, Sharing::Shared, &m_running);
  if (code == ERROR_SUCCESS) code = out.SetSize(m_job.size);
  if (code != ERROR_SUCCESS) return Failed(Failure::Create(code, m_buildPath));
  std::vector<std::size_t> missed;
  std::string problem;
  if (!chunks::CopyLocal(index, plan, m_store.Local(), out, missed, problem))
    return Failed(Failure::Write(ERROR_WRITE_FAULT, m_buildPath));
  if (!m_progress(false, plan.localBytes, plan.localBytes)) return Failed(Failure::NoRecord());
  const auto fetch = [&](const chunks::FilePlan& wanted, bool submitted) -> std::optional<ChunkEnd> {
    if (wanted.ranges.empty()) return std::nullopt;
    if (!submitted) {
      if (std::optional<Failure> failure = Submit(wanted, m_store, m_job.localPath, m_scheduler, m_key))
        return Failed(*failure);
    }
    if (const std::optional<ChunkEnd> end = FetchRanges(wanted, out)) return *end == ChunkEnd::NotBuilt ? giveUp() : *end;
    return std::nullopt;
  };
  if (const std::optional<ChunkEnd> end = fetch(plan, m_ahead.has_value())) return *end;
  // Chunks of the install that changed since they were found come from the packs after all.
  if (!missed.empty()) {
    const chunks::FilePlan again = chunks::PlanOnly(index, plan, missed);
    for (const std::size_t i : missed) plan.localBytes -= index.chunks[plan.chunks[i].chunk].size;
    plan.packedBytes += again.packedBytes;
    if (const std::optional<ChunkEnd> end = fetch(again, false)) return *end;
  }
  // A file that replaces an old version is on the disk before it takes that one's place, so a crash
  // never leaves neither; a new file is committed as any other fetched file.
  if (oldThere && (code = out.Flush()) != ERROR_SUCCESS) return Failed(Failure::Write(code, m_buildPath));
  out.Close();
  // Read back at once, from the cache: a handover to the checksum thread costs more than it hides.
  std::u16string checksum;
  if ((code = checks::ComputeFileChecksum(m_buildPath, &m_running, checksum)) != ERROR_SUCCESS)
    return m_running.load() ? Failed(Failure::Checksum(code)) : ChunkEnd::Stopped;
  return Commit(plan, checksum);
}

ChunkEnd CChunkBuilder::Commit(const chunks::FilePlan& plan, const std::u16string& checksum) {
  // Only a whole file that matches the list takes the old one's place.
  std::optional<Failure> failure;
  switch (CommitFile(checksum, m_buildPath, m_job.localPath, m_job.expected, &m_running, failure)) {
    case CommitEnd::Placed: break;
    case CommitEnd::Mismatch:
      LogFailure(Failure::At(FailureStep::ChunkMismatch));
      RemoveFile(m_buildPath);
      return ChunkEnd::NotBuilt;
    case CommitEnd::Failed: return failure->Stopped() ? ChunkEnd::Stopped : Failed(*failure);
  }
  if (!m_progress(true, m_job.size, plan.localBytes)) return Failed(Failure::NoRecord());
  m_result.reused = plan.localBytes;
  m_result.fetched = plan.packedBytes;
  theLog.Write(LOG_INFO, u"(100%%) file chunk success - reused %I64u bytes, fetched %I64u bytes",
               static_cast<unsigned long long>(m_result.reused), static_cast<unsigned long long>(m_result.fetched));
  return ChunkEnd::Built;
}

ChunkEnd CChunkBuilder::CommitMadeAhead(const chunks::FilePlan& plan, const ChunkAhead::Made& made) {
  if (const std::optional<ChunkEnd> end = WaitForRanges(plan, nullptr)) {
    if (*end == ChunkEnd::NotBuilt) RemoveFile(m_buildPath);
    return *end;
  }
  using End = ChunkAhead::Made::End;
  switch (made.end) {
    case End::Made: return Commit(plan, made.checksum);
    case End::Stopped: return ChunkEnd::Stopped;
    case End::Failed: return Failed(Failure::Write(made.code, m_buildPath));
    case End::BadPack:
      m_result.storeFailed = true;
      LogFailure(Failure::At(FailureStep::ChunkBad).WithDetail(WidenUtf8(made.problem)));
      break;
    case End::Pending: break;
  }
  RemoveFile(m_buildPath);
  return ChunkEnd::NotBuilt;
}

std::optional<ChunkAhead> CChunkBuilder::SubmitAhead(const ChunkJob& job, const CChunkStore& store,
                                                     CRangeScheduler& scheduler, CRangeScheduler::Key key,
                                                     const std::atomic<bool>& running) {
  ChunkAhead ahead;
  ahead.plan = chunks::PlanFile(store.Index(), *job.file, store.Local());
  if (ahead.plan.ranges.empty()) return std::nullopt;
  std::function<void(std::string&)> whenWhole;
  // A file that needs nothing of the install is made as soon as its ranges are in.
  if (ahead.plan.localBytes == 0) {
    ahead.made = std::make_shared<ChunkAhead::Made>();
    whenWhole = [plan = std::make_shared<const chunks::FilePlan>(ahead.plan), made = ahead.made, &index = store.Index(),
                 buildPath = checks::PatchPathOf(job.localPath), slicePath = checks::PartPathOf(job.localPath),
                 size = job.size, &running](std::string& memory) {
      MakeAhead(index, *plan, buildPath, slicePath, size, running, memory, *made);
    };
  }
  if (Submit(ahead.plan, store, job.localPath, scheduler, key, std::move(whenWhole))) return std::nullopt;
  return ahead;
}

std::optional<Failure> CChunkBuilder::Submit(const chunks::FilePlan& plan, const CChunkStore& store,
                                             const std::u16string& localPath, CRangeScheduler& scheduler,
                                             CRangeScheduler::Key key,
                                             std::function<void(std::string& memory)> whenWhole) {
  const chunks::ChunkIndex& index = store.Index();
  // The ranges one after another in the slice file, each from its pack.
  CRangeScheduler::Job job;
  job.name = localPath;
  job.partPath = checks::PartPathOf(localPath);
  for (const chunks::PackRange& range : plan.ranges) {
    const chunks::Pack& pack = index.packs[range.pack];
    job.ranges.push_back(core::ByteRange{job.size, job.size + range.length});
    job.origins.push_back(CRangeScheduler::Job::Origin{store.PackName(pack), pack.size, range.offset});
    job.size += range.length;
  }
  // A little is read once right after it came: no file of its own. More is kept across a stop, its
  // record naming the layout (the packs' ranges in order), so only the same plan takes it up.
  job.inMemory = job.size <= kInMemory;
  if (!job.inMemory) {
    job.recordPath = checks::PartRecordPathOf(localPath);
    std::string layout;
    for (const chunks::PackRange& range : plan.ranges)
      layout += index.packs[range.pack].name + ' ' + std::to_string(range.offset) + ' ' + std::to_string(range.length) + '\n';
    checks::CMd5 md5;
    md5.Update(layout.data(), layout.size());
    job.checksum = "chunks " + NarrowUtf8(md5.Finish());
  }
  job.whenWhole = std::move(whenWhole);
  std::uint64_t kept = 0;
  return scheduler.Add(key, std::move(job), kept);
}

std::optional<ChunkEnd> CChunkBuilder::WaitForRanges(const chunks::FilePlan& plan, std::string* held) {
  const std::uint64_t toFetch = m_job.size - plan.localBytes;
  CRangeScheduler::State state = CRangeScheduler::State::Running;
  std::uint64_t received = 0;
  while (state == CRangeScheduler::State::Running) {
    state = m_scheduler.Wait(m_key, kPollMs, received);
    if (!m_running.load()) return ChunkEnd::Stopped;
    // The window sees the file's bytes at hand: the install's, then the packs' in proportion.
    const std::uint64_t share = plan.packedBytes == 0 ? 0 : toFetch * std::min(received, plan.packedBytes) / plan.packedBytes;
    if (!m_progress(false, plan.localBytes + share, plan.localBytes)) return Failed(Failure::NoRecord());
  }
  const Failure failure = m_scheduler.LastFailure(m_key);
  if (held != nullptr && state == CRangeScheduler::State::Done) m_scheduler.TakeMemory(m_key, *held);
  m_scheduler.Remove(m_key, false);
  if (state == CRangeScheduler::State::Done) return std::nullopt;
  // No server gave the ranges (no store there, no ranges taken): the file comes whole, and so do the
  // run's next ones.
  m_result.storeFailed = true;
  LogFailure(Failure::At(FailureStep::ChunkFetch, state == CRangeScheduler::State::NoRanges ? 0 : failure.code));
  return ChunkEnd::NotBuilt;
}

std::optional<ChunkEnd> CChunkBuilder::FetchRanges(const chunks::FilePlan& plan, CFileHandle& out) {
  std::string held;
  if (const std::optional<ChunkEnd> end = WaitForRanges(plan, &held)) return end;
  std::string problem;
  switch (UnpackAll(m_store.Index(), plan, held.empty() ? nullptr : &held, m_slicePath, out, m_running, problem)) {
    case UnpackEnd::Done: return std::nullopt;
    case UnpackEnd::Stopped: return ChunkEnd::Stopped;
    case UnpackEnd::SliceUnreadable: return Failed(Failure::Receive(ERROR_HANDLE_EOF, m_slicePath));
    case UnpackEnd::WriteFailed: return Failed(Failure::Write(ERROR_WRITE_FAULT, m_buildPath));
    case UnpackEnd::BadPack: break;
  }
  m_result.storeFailed = true;
  LogFailure(Failure::At(FailureStep::ChunkBad).WithDetail(WidenUtf8(problem)));
  return ChunkEnd::NotBuilt;
}

} // namespace transfer
