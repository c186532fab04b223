#pragma once
// The index of a chunk store: the packs (files of zstd frames, only ever added to a store), every
// chunk a release needs (its digest, where its frame lies in which pack, its sizes), and for each file
// of the release the chunks that make it up, in order. The publisher writes one per release, named
// by its content; the file list names it and carries its digest. The same form, without files, is
// the store's catalog of every chunk its packs hold, which the publisher's next release builds on.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace chunks {

using Digest = std::array<std::uint8_t, 32>;  // SHA-256 of the chunk's bytes

// A digest's first bytes as its hash: they are as good as any.
struct DigestHash {
  std::size_t operator()(const Digest& digest) const {
    std::size_t value = 0;
    for (std::size_t i = 0; i < sizeof value; ++i) value = value << 8 | digest[i];
    return value;
  }
};

struct Pack {
  std::string name;  // relative to the store's folder, "/" between folders
  std::uint64_t size = 0;
};

struct ChunkEntry {
  Digest digest{};
  std::uint32_t pack = 0;      // into the index's packs
  std::uint64_t offset = 0;    // of its frame in the pack
  std::uint32_t packedSize = 0;
  std::uint32_t size = 0;      // of the chunk itself
};

struct FileChunks {
  std::string name;            // as in the file list
  std::uint64_t size = 0;
  std::vector<std::uint32_t> chunks;  // into the index's chunks, in the file's order
};

struct ChunkIndex {
  std::uint32_t average = 0;   // of the chunker that cut them (see ChunkSizes::ForAverage)
  std::vector<Pack> packs;
  std::vector<ChunkEntry> chunks;
  std::vector<FileChunks> files;

  std::string Serialize() const;
  // Reads an index written by Serialize. Anything that does not hold together (a count past the
  // bytes there are, a frame past its pack's end, a chunk larger than its chunker makes, a frame
  // larger than its chunk can need, a file whose chunks do not add up to it) is refused with the
  // reason, and the index is left empty.
  bool Parse(std::string_view bytes, std::string& problem);
};

} // namespace chunks
