#pragma once
// The player's side of a chunk store: which chunks of a new file the install holds already (cut from
// its old files the way the publisher cut them) and which must come from the packs, the latter joined
// into as few ranges as their places in the packs allow; then the file made from the plan, each chunk
// checked against its digest as it is written. What is fetched is read through a reader the caller
// gives (the network, or a folder in tests), so the plan knows no transport.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chunks/ChunkIndex.h"
#include "chunks/Chunker.h"
#include "platform/ErrorCodes.h"
#include "platform/Files.h"

namespace chunks {

// Chunks found in the player's files: for each digest, one file and the place of the chunk in it.
class CLocalChunks {
 public:
  struct Where {
    std::uint32_t file = 0;  // into Files()
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
  };
  explicit CLocalChunks(const ChunkSizes& sizes) : m_sizes(sizes) {}
  // Cuts the file at path and learns its chunks; 0 or the code of the failure to read it.
  platform::ErrorCode AddFile(std::u16string_view path);
  const Where* Find(const Digest& digest) const;
  const std::vector<std::u16string>& Files() const { return m_files; }

 private:
  ChunkSizes m_sizes;
  std::vector<std::u16string> m_files;
  std::unordered_map<Digest, Where, DigestHash> m_where;
};

// One chunk of the new file, in the file's order, and where its bytes come from.
struct PlannedChunk {
  enum class From { Local, Earlier, Pack };
  std::uint32_t chunk = 0;      // into the index's chunks
  std::uint64_t target = 0;     // its place in the new file
  From from = From::Pack;
  std::uint64_t source = 0;     // Local: the offset in the local file; Earlier: its first place in this file
  std::uint32_t localFile = 0;  // Local: into CLocalChunks::Files()
};

// One request to a pack: the frames of several chunks that lie close together.
struct PackRange {
  std::uint32_t pack = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::vector<std::uint32_t> chunks;  // into the index's chunks, by their place in the pack
};

struct FilePlan {
  std::vector<PlannedChunk> chunks;
  std::vector<PackRange> ranges;
  std::uint64_t localBytes = 0;  // taken from the player's files (and repeated within the new one)
  std::uint64_t packedBytes = 0; // asked of the packs, the gaps inside ranges included
};

// Two frames of one pack at most this far apart are asked for in one range: the gap costs less than
// another request. No range grows past kLargestRange, so what a range holds in memory stays bounded.
constexpr std::uint64_t kJoinGap = 64 * 1024;
constexpr std::uint64_t kLargestRange = 8u << 20;

FilePlan PlanFile(const ChunkIndex& index, const FileChunks& file, const CLocalChunks& local);

// Fetches one range of a pack whole; false (with the reason) when it cannot.
class IPackReader {
 public:
  virtual ~IPackReader() = default;
  virtual bool Read(const Pack& pack, std::uint64_t offset, std::uint64_t length, std::string& bytes,
                    std::string& problem) = 0;
};

// Makes the new file in `out` (opened for writing, its size set by the caller) from the plan: local
// chunks read from the player's files, the others fetched and unpacked. Every chunk is checked against
// its digest before it is written; a range that answers short, a frame that unpacks to other bytes or
// another size, or a local chunk that changed since it was found fails with the reason, and what was
// written stays where it is.
bool BuildFile(const ChunkIndex& index, const FilePlan& plan, const CLocalChunks& local, IPackReader& packs,
               platform::CFileHandle& out, std::string& problem);

} // namespace chunks
