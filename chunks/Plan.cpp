/*
 * Plans and makes one file of a new release on the player's side. CLocalChunks learns digests and
 * places from old files, by cutting them with AddFile or from an index with AddKnown, and
 * BuiltChunks checks what a stopped build already wrote. PlanFile gives each chunk of the new file
 * a source, then GatherRanges and PlanRanges group the chunks from the packs into ranges.
 * BuildFile runs CopyLocal before any fetch, then UnpackRange for each range in order; PlanOnly
 * makes a plan that fetches just given positions, such as those CopyLocal names in missed.
 */
#include "chunks/Plan.h"

#include <algorithm>

#include "chunks/Compression.h"
#include "platform/Crypto.h"

namespace chunks {
namespace {

// Bytes of a local file read and cut at once.
constexpr std::size_t kLocalBatch = 8u << 20;

// The hasher's 32-byte result is copied into a Digest; false when the hasher fails.
bool DigestOf(platform::CSha256Hasher& hasher, const std::uint8_t* data, std::size_t size, Digest& digest) {
  unsigned char bytes[32];
  if (!hasher.Digest(data, size, bytes)) return false;
  std::copy(std::begin(bytes), std::end(bytes), digest.begin());
  return true;
}

// Seeks, then writes; either failing sets the one reason given for every write.
bool WriteAt(platform::CFileHandle& out, std::uint64_t at, const void* data, std::size_t size, std::string& problem) {
  if (out.Seek(at) != 0 || out.Write(data, size) != 0) {
    problem = "cannot write the file";
    return false;
  }
  return true;
}

// A short read counts as a failure, so a truncated file never passes as a chunk.
bool ReadAt(platform::CFileHandle& in, std::uint64_t at, std::vector<std::uint8_t>& buffer, std::size_t size) {
  buffer.resize(size);
  std::size_t got = 0;
  return in.ReadAt(buffer.data(), size, at, got) == 0 && got == size;
}

} // namespace

platform::ErrorCode CLocalChunks::AddFile(std::u16string_view path) {
  platform::CFileHandle in;
  if (const auto code = in.Open(path, platform::OpenMode::ReadExisting); code != 0) return code;
  in.AdviseSequential();
  // The file's index is taken before it is cut, and its path stays even when a later read fails;
  // chunks learnt before a failed read stay in the map too.
  const auto file = static_cast<std::uint32_t>(m_files.size());
  m_files.emplace_back(path);
  platform::CSha256Hasher hasher;
  bool hashed = true;
  const auto code = CutFile(in, m_sizes, kLocalBatch, [&](const std::uint8_t* data, std::uint64_t offset, const std::vector<std::size_t>& lengths) {
    for (const std::size_t size : lengths) {
      Digest digest;
      // A failed hash stops CutFile by returning false, and CutFile then returns 0, so only hashed
      // tells the caller, who gets the out-of-memory code.
      if (!(hashed = DigestOf(hasher, data, size, digest))) return false;
      // insert_or_assign lets a later file, or a later place in this one, replace an earlier place
      // for the same digest.
      m_where.insert_or_assign(digest, Where{file, offset, static_cast<std::uint32_t>(size)});
      data += size;
      offset += size;
    }
    return true;
  });
  if (code != 0) return code;
  return hashed ? 0 : platform::ERROR_NOT_ENOUGH_MEMORY;
}

void CLocalChunks::AddKnown(std::u16string_view path, const ChunkIndex& index, const FileChunks& file) {
  const auto at = static_cast<std::uint32_t>(m_files.size());
  m_files.emplace_back(path);
  // Places come from summing chunk sizes in the file's order: chunks of 100 and 300 bytes sit at 0
  // and 100.
  std::uint64_t offset = 0;
  for (const std::uint32_t chunk : file.chunks) {
    const ChunkEntry& entry = index.chunks[chunk];
    m_where.insert_or_assign(entry.digest, Where{at, offset, entry.size});
    offset += entry.size;
  }
}

const CLocalChunks::Where* CLocalChunks::Find(const Digest& digest) const {
  const auto it = m_where.find(digest);
  return it == m_where.end() ? nullptr : &it->second;
}

FilePlan PlanFile(const ChunkIndex& index, const FileChunks& file, const CLocalChunks& local,
                  const std::vector<bool>* built) {
  FilePlan plan;
  std::unordered_map<std::uint32_t, std::uint64_t> fetched;  // a chunk from the packs -> its first place
  std::uint64_t target = 0;
  for (std::size_t i = 0; i < file.chunks.size(); ++i) {
    const std::uint32_t chunk = file.chunks[i];
    const ChunkEntry& entry = index.chunks[chunk];
    PlannedChunk planned;
    planned.chunk = chunk;
    planned.target = target;
    // The order of the tests sets priority: already built, then held locally, then repeated
    // earlier in this file, else the packs. A built vector shorter than the file leaves its later
    // chunks unmarked.
    if (built != nullptr && i < built->size() && (*built)[i]) {
      planned.from = PlannedChunk::From::Built;
      plan.localBytes += entry.size;
    } else if (const CLocalChunks::Where* where = local.Find(entry.digest); where != nullptr) {
      planned.from = PlannedChunk::From::Local;
      planned.source = where->offset;
      planned.localFile = where->file;
      plan.localBytes += entry.size;
    } else if (const auto earlier = fetched.find(chunk); earlier != fetched.end()) {
      planned.from = PlannedChunk::From::Earlier;
      planned.source = earlier->second;
      plan.localBytes += entry.size;
    } else {
      // from keeps its default, Pack; this first place is what later repeats of the chunk point
      // to.
      fetched.emplace(chunk, target);
    }
    plan.chunks.push_back(planned);
    target += entry.size;
  }
  GatherRanges(index, plan);
  return plan;
}

void GatherRanges(const ChunkIndex& index, FilePlan& plan) {
  plan.places.clear();
  std::vector<std::uint32_t> needed;
  for (const PlannedChunk& planned : plan.chunks) {
    // Earlier chunks add their places to their first Pack occurrence's list, so one fetched frame
    // is written to every place; needed lists each chunk once.
    if (planned.from != PlannedChunk::From::Pack && planned.from != PlannedChunk::From::Earlier) continue;
    std::vector<std::uint64_t>& places = plan.places[planned.chunk];
    if (places.empty()) needed.push_back(planned.chunk);
    places.push_back(planned.target);
  }
  plan.ranges = PlanRanges(index, std::move(needed));
  // packedBytes includes the gaps between frames joined into one range.
  plan.packedBytes = 0;
  for (const PackRange& range : plan.ranges) plan.packedBytes += range.length;
}

FilePlan PlanOnly(const ChunkIndex& index, const FilePlan& plan, const std::vector<std::size_t>& chunks) {
  FilePlan only;
  only.chunks = plan.chunks;
  // Every chunk is marked Built, then the given positions Pack, so GatherRanges asks only for
  // those; localBytes stays 0. Positions must lie within plan.chunks.
  for (PlannedChunk& planned : only.chunks) planned.from = PlannedChunk::From::Built;
  for (const std::size_t i : chunks) only.chunks[i].from = PlannedChunk::From::Pack;
  GatherRanges(index, only);
  return only;
}

std::vector<PackRange> PlanRanges(const ChunkIndex& index, std::vector<std::uint32_t> needed) {
  // By their places in the packs, neighbours joined into one range.
  std::sort(needed.begin(), needed.end(), [&](std::uint32_t a, std::uint32_t b) {
    const ChunkEntry& x = index.chunks[a];
    const ChunkEntry& y = index.chunks[b];
    return x.pack != y.pack ? x.pack < y.pack : x.offset < y.offset;
  });
  // Repeats that sort side by side are dropped, so a frame is asked for once.
  needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
  std::vector<PackRange> ranges;
  for (const std::uint32_t chunk : needed) {
    const ChunkEntry& entry = index.chunks[chunk];
    const std::uint64_t end = entry.offset + entry.packedSize;
    if (!ranges.empty()) {
      PackRange& last = ranges.back();
      const std::uint64_t lastEnd = last.offset + last.length;
      // Example: a range at 0 of length 1,000 takes a frame at 50,000 of 2,000 bytes (within 1,000
      // + 65,536, and 52,000 under 8 MiB) and grows to 52,000; a frame at 70,000 would start a new
      // range. max keeps the range's end when a frame ends inside it.
      if (last.pack == entry.pack && entry.offset <= lastEnd + kJoinGap && end - last.offset <= kLargestRange) {
        last.length = std::max(lastEnd, end) - last.offset;
        last.chunks.push_back(chunk);
        continue;
      }
    }
    // A frame is never split, so one larger than kLargestRange still makes a range of its own.
    ranges.push_back(PackRange{entry.pack, entry.offset, entry.packedSize, {chunk}});
  }
  return ranges;
}

platform::ErrorCode BuiltChunks(std::u16string_view path, const ChunkIndex& index, const FileChunks& file,
                                const std::atomic<bool>* running, std::vector<bool>& built) {
  built.assign(file.chunks.size(), false);
  platform::CFileHandle in;
  // A file that cannot be opened counts as nothing built, not as an error.
  if (in.Open(path, platform::OpenMode::ReadExisting) != 0) return 0;  // none yet
  in.AdviseSequential();
  platform::CSha256Hasher hasher;
  std::vector<std::uint8_t> bytes;
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < file.chunks.size(); ++i) {
    // The stop is checked before each chunk, so at most one chunk's read and hash runs after
    // running turns false.
    if (running != nullptr && !running->load()) return platform::ERROR_OPERATION_ABORTED;
    const ChunkEntry& entry = index.chunks[file.chunks[i]];
    Digest digest;
    // A short read ends the scan: chunks past the file's end stay false.
    if (!ReadAt(in, at, bytes, entry.size)) break;
    built[i] = DigestOf(hasher, bytes.data(), bytes.size(), digest) && digest == entry.digest;
    at += entry.size;
  }
  return 0;
}

bool CopyLocal(const ChunkIndex& index, const FilePlan& plan, const CLocalChunks& local, platform::CFileHandle& out,
               std::vector<std::size_t>& missed, std::string& problem) {
  platform::CSha256Hasher hasher;
  // Only the files this plan reads are opened (the install may hold many).
  std::unordered_map<std::uint32_t, platform::CFileHandle> files;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < plan.chunks.size(); ++i) {
    const PlannedChunk& planned = plan.chunks[i];
    if (planned.from != PlannedChunk::From::Local) continue;
    const ChunkEntry& entry = index.chunks[planned.chunk];
    // Each local file is opened once, on first need; a failed open stays in the map, so every
    // later chunk from that file is missed as well.
    const auto [opened, first] = files.try_emplace(planned.localFile);
    platform::CFileHandle& source = opened->second;
    if (first) source.Open(local.Files()[planned.localFile], platform::OpenMode::ReadExisting);
    Digest digest;
    // A failed read or a digest mismatch sends the chunk's position to missed instead of failing;
    // only a failed write ends the copy.
    if (!source.IsOpen() || !ReadAt(source, planned.source, bytes, entry.size) ||
        !DigestOf(hasher, bytes.data(), bytes.size(), digest) || digest != entry.digest) {
      missed.push_back(i);
      continue;
    }
    if (!WriteAt(out, planned.target, bytes.data(), bytes.size(), problem)) return false;
  }
  return true;
}

bool UnpackRange(const ChunkIndex& index, const FilePlan& plan, const PackRange& range, std::string_view bytes,
                 platform::CFileHandle& out, std::string& problem, bool& writeFailed) {
  writeFailed = false;
  // A reply of another length is refused before any frame is cut from it, so every substr below
  // lies within bytes.
  if (bytes.size() != range.length) {
    problem = index.packs[range.pack].name + " answered " + std::to_string(bytes.size()) + " bytes for " +
              std::to_string(range.length);
    return false;
  }
  platform::CSha256Hasher hasher;
  std::vector<std::uint8_t> chunk;
  for (const std::uint32_t wanted : range.chunks) {
    const ChunkEntry& entry = index.chunks[wanted];
    const std::string_view frame = bytes.substr(entry.offset - range.offset, entry.packedSize);
    chunk.resize(entry.size);
    Digest digest;
    if (!Decompress(frame, chunk.data(), chunk.size()) || !DigestOf(hasher, chunk.data(), chunk.size(), digest) ||
        digest != entry.digest) {
      problem = "a chunk of " + index.packs[range.pack].name + " at " + std::to_string(entry.offset) +
                " is not the chunk its index names";
      return false;
    }
    // A chunk the plan has no places for is still unpacked and checked, but not written.
    const auto places = plan.places.find(wanted);
    if (places == plan.places.end()) continue;
    for (const std::uint64_t place : places->second) {
      if (!WriteAt(out, place, chunk.data(), chunk.size(), problem)) {
        writeFailed = true;
        return false;
      }
    }
  }
  return true;
}

bool BuildFile(const ChunkIndex& index, const FilePlan& plan, const CLocalChunks& local, IPackReader& packs,
               platform::CFileHandle& out, std::string& problem) {
  std::vector<std::size_t> missed;
  // Local chunks are copied first, and any missed one fails the build before anything is fetched.
  if (!CopyLocal(index, plan, local, out, missed, problem)) return false;
  if (!missed.empty()) {
    problem = "a chunk of the install changed while the file was made";
    return false;
  }
  // One buffer serves every range; ranges are fetched and written one at a time, and the first
  // failure stops the rest.
  std::string fetched;
  bool writeFailed = false;
  for (const PackRange& range : plan.ranges) {
    if (!packs.Read(index.packs[range.pack], range.offset, range.length, fetched, problem) ||
        !UnpackRange(index, plan, range, fetched, out, problem, writeFailed))
      return false;
  }
  return true;
}

} // namespace chunks
