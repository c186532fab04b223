/*
 * Writes a chunk index as bytes and reads it back with every count, reference and size checked.
 * The layout is the magic text, then the chunker's average chunk size, the packs (name and size),
 * the chunks (digest, pack number, offset, packed and plain size), and the files (name, size and
 * the chunk numbers that make them). Each section is led by a 4-byte count, and all numbers are
 * little-endian. Parse reads through CReader, which stops at the first short field and refuses any
 * count the remaining bytes cannot hold.
 */
#include "chunks/ChunkIndex.h"

#include "chunks/Chunker.h"
#include "chunks/Compression.h"

namespace chunks {
namespace {

constexpr std::string_view kMagic = "VCHUNKS1";
constexpr std::uint32_t kSmallestAverage = 4096;
constexpr std::uint32_t kLargestAverage = 4u << 20;

// Least significant byte first: 0x0102 with bytes 2 is written as 02 01, and any higher bytes of
// value are dropped.
void Put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void PutName(std::string& out, const std::string& name) {
  Put(out, name.size(), 2);
  out += name;
}

// Reads fields off the front of the bytes; once a read runs past the end every later read fails too.
class CReader {
 public:
  explicit CReader(std::string_view bytes) : m_bytes(bytes) {}
  bool Take(std::uint64_t& value, int bytes) {
    value = 0;
    // A failed read leaves value 0 and clears m_ok; the assignment yields false, and no later read
    // of this reader succeeds.
    if (!m_ok || m_bytes.size() < static_cast<std::size_t>(bytes)) return m_ok = false;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{static_cast<std::uint8_t>(m_bytes[i])} << (8 * i);
    m_bytes.remove_prefix(static_cast<std::size_t>(bytes));
    return true;
  }
  template <typename T>
  bool TakeAs(T& value, int bytes) {
    std::uint64_t wide = 0;
    if (!Take(wide, bytes)) return false;
    value = static_cast<T>(wide);
    return true;
  }
  bool TakeName(std::string& name) {
    std::uint64_t length = 0;
    if (!Take(length, 2) || m_bytes.size() < length) return m_ok = false;
    name.assign(m_bytes.substr(0, static_cast<std::size_t>(length)));
    m_bytes.remove_prefix(static_cast<std::size_t>(length));
    return true;
  }
  bool TakeDigest(Digest& digest) {
    if (!m_ok || m_bytes.size() < digest.size()) return m_ok = false;
    for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(m_bytes[i]);
    m_bytes.remove_prefix(digest.size());
    return true;
  }
  // A count of records of at least `each` bytes: no more than the bytes left can hold.
  bool TakeCount(std::uint64_t& count, std::size_t each) {
    // With 100 bytes left and each 10, a count of 10 passes and 11 fails, so the resize that
    // follows never asks for more records than the input could hold.
    return Take(count, 4) && (count <= m_bytes.size() / each || (m_ok = false));
  }
  bool AtEnd() const { return m_ok && m_bytes.empty(); }

 private:
  std::string_view m_bytes;
  bool m_ok = true;
};

} // namespace

std::string ChunkIndex::Serialize() const {
  std::string out(kMagic);
  Put(out, average, 4);
  Put(out, packs.size(), 4);
  for (const Pack& pack : packs) {
    PutName(out, pack.name);
    Put(out, pack.size, 8);
  }
  Put(out, chunks.size(), 4);
  for (const ChunkEntry& chunk : chunks) {
    out.append(reinterpret_cast<const char*>(chunk.digest.data()), chunk.digest.size());
    Put(out, chunk.pack, 4);
    Put(out, chunk.offset, 8);
    Put(out, chunk.packedSize, 4);
    Put(out, chunk.size, 4);
  }
  Put(out, files.size(), 4);
  for (const FileChunks& file : files) {
    PutName(out, file.name);
    Put(out, file.size, 8);
    Put(out, file.chunks.size(), 4);
    for (const std::uint32_t chunk : file.chunks) Put(out, chunk, 4);
  }
  return out;
}

bool ChunkIndex::Parse(std::string_view bytes, std::string& problem) {
  *this = ChunkIndex();
  // The index is emptied first and the new one built aside, so a refused input leaves this object
  // empty, never half read.
  ChunkIndex read;
  const auto refuse = [&](const char* why) {
    problem = why;
    return false;
  };
  if (bytes.substr(0, kMagic.size()) != kMagic) return refuse("not a chunk index");
  CReader in(bytes.substr(kMagic.size()));
  std::uint64_t count = 0;
  if (!in.TakeAs(read.average, 4)) return refuse("the index ends early");
  // The average must be a power of two from 4096 to 4 MiB: x & (x - 1) is 0 only for powers of
  // two, so 65536 passes and 65537 fails.
  if (read.average < kSmallestAverage || read.average > kLargestAverage || (read.average & (read.average - 1)) != 0)
    return refuse("the index names no chunker this program knows");
  const std::uint64_t largestChunk = ChunkSizes::ForAverage(read.average).maximum;
  // A pack takes at least 10 bytes: a 2-byte name length and an 8-byte size.
  if (!in.TakeCount(count, 10)) return refuse("the index ends early");
  read.packs.resize(static_cast<std::size_t>(count));
  for (Pack& pack : read.packs)
    if (!in.TakeName(pack.name) || !in.Take(pack.size, 8)) return refuse("the index ends early");
  // A chunk record is its digest followed by 4 + 8 + 4 + 4 bytes of numbers.
  if (!in.TakeCount(count, 52)) return refuse("the index ends early");
  read.chunks.resize(static_cast<std::size_t>(count));
  for (ChunkEntry& chunk : read.chunks) {
    if (!in.TakeDigest(chunk.digest) || !in.TakeAs(chunk.pack, 4) || !in.Take(chunk.offset, 8) ||
        !in.TakeAs(chunk.packedSize, 4) || !in.TakeAs(chunk.size, 4))
      return refuse("the index ends early");
    if (chunk.pack >= read.packs.size()) return refuse("a chunk names a pack the index does not have");
    if (chunk.size == 0 || chunk.size > largestChunk) return refuse("a chunk is larger than its chunker makes");
    if (chunk.packedSize == 0 || chunk.packedSize > LargestFrame(chunk.size))
      return refuse("a chunk's frame is larger than its chunk can need");
    const std::uint64_t packSize = read.packs[chunk.pack].size;
    // Written as two tests so no sum can wrap: an offset past the pack, or a frame longer than
    // what is left after that offset, is refused.
    if (chunk.offset > packSize || chunk.packedSize > packSize - chunk.offset)
      return refuse("a chunk lies past its pack's end");
  }
  // A file takes at least 14 bytes: name length, size and chunk count.
  if (!in.TakeCount(count, 14)) return refuse("the index ends early");
  read.files.resize(static_cast<std::size_t>(count));
  for (FileChunks& file : read.files) {
    if (!in.TakeName(file.name) || !in.Take(file.size, 8) || !in.TakeCount(count, 4))
      return refuse("the index ends early");
    file.chunks.resize(static_cast<std::size_t>(count));
    std::uint64_t total = 0;
    for (std::uint32_t& chunk : file.chunks) {
      if (!in.TakeAs(chunk, 4)) return refuse("the index ends early");
      if (chunk >= read.chunks.size()) return refuse("a file names a chunk the index does not have");
      // The sizes of the chunks a file names must add up to exactly its recorded size; nothing
      // stops a chunk from being named by several files or several times.
      total += read.chunks[chunk].size;
    }
    if (total != file.size) return refuse("a file's chunks do not add up to its size");
  }
  // Trailing bytes refuse the whole index, as does a reader that failed earlier.
  if (!in.AtEnd()) return refuse("the index has bytes after its end");
  *this = std::move(read);
  return true;
}

} // namespace chunks
