#pragma once
// The publisher's side of a chunk store: a release's files cut into chunks, each chunk the store's
// packs do not hold yet compressed (on every core) and appended to a new pack, and the release's
// index written beside them. Packs already published are never opened for writing, so mirrors and
// caches that hold them stay valid; a release adds packs, an index, and a new catalog.
//
// The store's folder:  catalog               every chunk of every pack (an index without files)
//                      packs/NNNNNN.pack     zstd frames, one per chunk
//                      index/HEX.index       one per release, named by its content
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chunks/ChunkIndex.h"
#include "chunks/Chunker.h"
#include "platform/ErrorCodes.h"
#include "platform/Files.h"

namespace chunks {

// What a release added to its store and what it found there already.
struct StoreStats {
  std::uint64_t chunks = 0;       // in the release's files, each use counted
  std::uint64_t bytes = 0;        // of the release's files
  std::uint64_t newChunks = 0;    // the store did not hold them
  std::uint64_t newBytes = 0;     // their size
  std::uint64_t packedBytes = 0;  // their frames: what the packs grew by
};

// A pack is closed and the next begun once it holds this much: ranges of any pack work alike, and
// files of this size keep a cache's slices and a mirror's copy simple.
constexpr std::uint64_t kPackLimit = 256ull << 20;

class CStoreWriter {
 public:
  CStoreWriter();
  ~CStoreWriter();
  CStoreWriter(const CStoreWriter&) = delete;
  CStoreWriter& operator=(const CStoreWriter&) = delete;

  // Opens the store in folder (made when missing) for a release cut at `average` and compressed at
  // `level`. A store whose catalog was cut at another average cannot take the release.
  bool Open(std::u16string_view folder, std::uint32_t average, int level, std::string& problem);
  // Adds one file of the release (at path, named `name` in the list); files come in the list's order.
  bool AddFile(std::u16string_view path, std::string_view name, std::string& problem);
  // Ends the release: the last pack closed, the index written (its name, relative to the store's
  // folder, and its bytes given back) and the catalog replaced.
  bool Finish(std::string& indexName, std::string& indexBytes, std::string& problem);

  const StoreStats& Stats() const { return m_stats; }

 private:
  struct Piece;
  // Digests, then the new chunks' frames, of a run of pieces, on every core.
  bool DigestAll(std::vector<Piece>& pieces);
  bool CompressNew(std::vector<Piece>& pieces);
  // The pieces into the file's chunk list, new frames appended to the pack.
  bool Store(std::vector<Piece>& pieces, FileChunks& file, std::string& problem);
  bool StartPack(std::string& problem);
  bool Failed(std::string& problem, std::string_view what, platform::ErrorCode code);

  std::u16string m_strFolder;
  ChunkSizes m_sizes;
  int m_nLevel = 0;
  ChunkIndex m_catalog;  // every chunk of the store; the release's packs are added as they fill
  std::unordered_map<Digest, std::uint32_t, DigestHash> m_known;  // into the catalog's chunks
  std::vector<FileChunks> m_files;  // the release's, chunks numbered as in the catalog
  platform::CFileHandle m_pack;     // the pack being filled (the catalog's last)
  bool m_bPackOpen = false;
  StoreStats m_stats;
};

} // namespace chunks
