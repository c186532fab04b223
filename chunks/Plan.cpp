#include "chunks/Plan.h"

#include <algorithm>

#include "chunks/Compression.h"
#include "platform/Crypto.h"

namespace chunks {
namespace {

// Bytes of a local file read and cut at once.
constexpr std::size_t kLocalBatch = 8u << 20;

bool DigestOf(platform::CSha256Hasher& hasher, const std::uint8_t* data, std::size_t size, Digest& digest) {
  unsigned char bytes[32];
  if (!hasher.Digest(data, size, bytes)) return false;
  std::copy(std::begin(bytes), std::end(bytes), digest.begin());
  return true;
}

bool WriteAt(platform::CFileHandle& out, std::uint64_t at, const void* data, std::size_t size, std::string& problem) {
  if (out.Seek(at) != 0 || out.Write(data, size) != 0) {
    problem = "cannot write the file";
    return false;
  }
  return true;
}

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
  const auto file = static_cast<std::uint32_t>(m_files.size());
  m_files.emplace_back(path);
  platform::CSha256Hasher hasher;
  bool hashed = true;
  const auto code = CutFile(in, m_sizes, kLocalBatch, [&](const std::uint8_t* data, std::uint64_t offset, const std::vector<std::size_t>& lengths) {
    for (const std::size_t size : lengths) {
      Digest digest;
      if (!(hashed = DigestOf(hasher, data, size, digest))) return false;
      m_where.emplace(digest, Where{file, offset, static_cast<std::uint32_t>(size)});
      data += size;
      offset += size;
    }
    return true;
  });
  if (code != 0) return code;
  return hashed ? 0 : platform::ERROR_NOT_ENOUGH_MEMORY;
}

const CLocalChunks::Where* CLocalChunks::Find(const Digest& digest) const {
  const auto it = m_where.find(digest);
  return it == m_where.end() ? nullptr : &it->second;
}

FilePlan PlanFile(const ChunkIndex& index, const FileChunks& file, const CLocalChunks& local) {
  FilePlan plan;
  std::unordered_map<std::uint32_t, std::uint64_t> fetched;  // a chunk from the packs -> its first place
  std::vector<std::uint32_t> needed;
  std::uint64_t target = 0;
  for (const std::uint32_t chunk : file.chunks) {
    const ChunkEntry& entry = index.chunks[chunk];
    PlannedChunk planned;
    planned.chunk = chunk;
    planned.target = target;
    if (const CLocalChunks::Where* where = local.Find(entry.digest); where != nullptr) {
      planned.from = PlannedChunk::From::Local;
      planned.source = where->offset;
      planned.localFile = where->file;
      plan.localBytes += entry.size;
    } else if (const auto earlier = fetched.find(chunk); earlier != fetched.end()) {
      planned.from = PlannedChunk::From::Earlier;
      planned.source = earlier->second;
      plan.localBytes += entry.size;
    } else {
      fetched.emplace(chunk, target);
      needed.push_back(chunk);
    }
    plan.chunks.push_back(planned);
    target += entry.size;
  }
  // By their places in the packs, neighbours joined into one range.
  std::sort(needed.begin(), needed.end(), [&](std::uint32_t a, std::uint32_t b) {
    const ChunkEntry& x = index.chunks[a];
    const ChunkEntry& y = index.chunks[b];
    return x.pack != y.pack ? x.pack < y.pack : x.offset < y.offset;
  });
  for (const std::uint32_t chunk : needed) {
    const ChunkEntry& entry = index.chunks[chunk];
    const std::uint64_t end = entry.offset + entry.packedSize;
    if (!plan.ranges.empty()) {
      PackRange& last = plan.ranges.back();
      const std::uint64_t lastEnd = last.offset + last.length;
      if (last.pack == entry.pack && entry.offset <= lastEnd + kJoinGap && end - last.offset <= kLargestRange) {
        last.length = std::max(lastEnd, end) - last.offset;
        last.chunks.push_back(chunk);
        continue;
      }
    }
    plan.ranges.push_back(PackRange{entry.pack, entry.offset, entry.packedSize, {chunk}});
  }
  for (const PackRange& range : plan.ranges) plan.packedBytes += range.length;
  return plan;
}

bool BuildFile(const ChunkIndex& index, const FilePlan& plan, const CLocalChunks& local, IPackReader& packs,
               platform::CFileHandle& out, std::string& problem) {
  platform::CSha256Hasher hasher;
  // A chunk from the packs -> every place of it in the file (a file may repeat a chunk).
  std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> placesOf;
  for (const PlannedChunk& planned : plan.chunks)
    if (planned.from != PlannedChunk::From::Local) placesOf[planned.chunk].push_back(planned.target);
  const auto checked = [&](const ChunkEntry& entry, const std::vector<std::uint8_t>& bytes) {
    Digest digest;
    return DigestOf(hasher, bytes.data(), bytes.size(), digest) && digest == entry.digest;
  };
  std::string fetched;
  std::vector<std::uint8_t> bytes;
  for (const PackRange& range : plan.ranges) {
    if (!packs.Read(index.packs[range.pack], range.offset, range.length, fetched, problem)) return false;
    if (fetched.size() != range.length) {
      problem = index.packs[range.pack].name + " answered " + std::to_string(fetched.size()) + " bytes for " +
                std::to_string(range.length);
      return false;
    }
    for (const std::uint32_t chunk : range.chunks) {
      const ChunkEntry& entry = index.chunks[chunk];
      const std::string_view frame = std::string_view(fetched).substr(entry.offset - range.offset, entry.packedSize);
      bytes.resize(entry.size);
      if (!Decompress(frame, bytes.data(), bytes.size()) || !checked(entry, bytes)) {
        problem = "a chunk of " + index.packs[range.pack].name + " at " + std::to_string(entry.offset) +
                  " is not the chunk its index names";
        return false;
      }
      for (const std::uint64_t place : placesOf[chunk])
        if (!WriteAt(out, place, bytes.data(), bytes.size(), problem)) return false;
    }
  }
  std::vector<platform::CFileHandle> files(local.Files().size());
  for (const PlannedChunk& planned : plan.chunks) {
    if (planned.from != PlannedChunk::From::Local) continue;
    const ChunkEntry& entry = index.chunks[planned.chunk];
    platform::CFileHandle& source = files[planned.localFile];
    if (!source.IsOpen() && source.Open(local.Files()[planned.localFile], platform::OpenMode::ReadExisting) != 0) {
      problem = "cannot read a file of the install again";
      return false;
    }
    if (!ReadAt(source, planned.source, bytes, entry.size) || !checked(entry, bytes)) {
      problem = "a chunk of the install changed while the file was made";
      return false;
    }
    if (!WriteAt(out, planned.target, bytes.data(), bytes.size(), problem)) return false;
  }
  return true;
}

} // namespace chunks
