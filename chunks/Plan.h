#pragma once
// The player's side of a chunk store: which chunks of a new file the install holds already (cut from
// its old files the way the publisher cut them) and which must come from the packs, the latter joined
// into as few ranges as their places in the packs allow; then the file made from the plan, each chunk
// checked against its digest as it is written. What is fetched is read through a reader the caller
// gives (the network, or a folder in tests), so the plan knows no transport.
#include <atomic>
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

// Chunks found in the player's files: for each digest, one file and the place of the chunk in it, the
// one learnt last (files change as a run replaces them: what was learnt last is likeliest still there).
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
  // Learns the chunks a file holds by an index of its release, without reading it: where the file
  // changed since, its chunks fail their check as they are read, and come from the packs instead.
  void AddKnown(std::u16string_view path, const ChunkIndex& index, const FileChunks& file);
  bool Empty() const { return m_where.empty(); }
  const Where* Find(const Digest& digest) const;
  const std::vector<std::u16string>& Files() const { return m_files; }

 private:
  ChunkSizes m_sizes;
  std::vector<std::u16string> m_files;
  std::unordered_map<Digest, Where, DigestHash> m_where;
};

// One chunk of the new file, in the file's order, and where its bytes come from.
struct PlannedChunk {
  enum class From { Local, Earlier, Pack, Built };  // Built: the file holds it already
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
  // A chunk from the packs -> every place of it in the file (a file may repeat a chunk).
  std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> places;
};

// Two frames of one pack at most this far apart are asked for in one range: the gap costs less than
// another request. No range grows past kLargestRange, so what a range holds in memory stays bounded.
constexpr std::uint64_t kJoinGap = 64 * 1024;
constexpr std::uint64_t kLargestRange = 8u << 20;

// `built`, when given, marks the chunks (by their place in the file) that the file being made holds
// already: an earlier, stopped build's.
FilePlan PlanFile(const ChunkIndex& index, const FileChunks& file, const CLocalChunks& local,
                  const std::vector<bool>* built = nullptr);
// The chunks (into the index's chunks) asked of the packs, joined by their places there.
std::vector<PackRange> PlanRanges(const ChunkIndex& index, std::vector<std::uint32_t> needed);
// The plan's ranges and places anew from the chunks it takes from the packs.
void GatherRanges(const ChunkIndex& index, FilePlan& plan);
// A plan that asks the packs for only these chunks of `plan` (places in its chunks: local ones found
// changed), every other taken as made.
FilePlan PlanOnly(const ChunkIndex& index, const FilePlan& plan, const std::vector<std::size_t>& chunks);

// Which chunks of `file` the file at `path` holds at their places (a build that was stopped): read
// and checked, one flag per chunk; all false when there is no such file. Ends early when `running`
// turns false.
platform::ErrorCode BuiltChunks(std::u16string_view path, const ChunkIndex& index, const FileChunks& file,
                                const std::atomic<bool>* running, std::vector<bool>& built);

// Copies the plan's local chunks into `out`, each checked against its digest first. A chunk whose
// bytes are no longer there (its file changed) is left out and named in `missed` (a place in the
// plan's chunks): it must come from the packs. False (with the reason) only when `out` cannot be written.
bool CopyLocal(const ChunkIndex& index, const FilePlan& plan, const CLocalChunks& local, platform::CFileHandle& out,
               std::vector<std::size_t>& missed, std::string& problem);

// Unpacks the frames of one range (its bytes as fetched) and writes each chunk at every place the
// plan has it from the packs, checked against its digest first. False with the reason when the bytes
// are not the chunks the index names, or `out` cannot be written (then writeFailed).
bool UnpackRange(const ChunkIndex& index, const FilePlan& plan, const PackRange& range, std::string_view bytes,
                 platform::CFileHandle& out, std::string& problem, bool& writeFailed);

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
