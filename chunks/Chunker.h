#pragma once
// Cutting a file into chunks by its content: a cut falls where a rolling hash of the last bytes meets
// a mask, so an insertion or a deletion moves only the cuts near it and every chunk after them is
// the same chunk again, whatever file it sits in and at whatever offset. The publisher's store names
// each chunk by its digest, and a player's earlier install is cut the same way to find the chunks
// it already holds. The cut points are part of the store's format: the hash's table, its masks and
// the sizes below never change for a store that is already published.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/ErrorCodes.h"
#include "platform/Files.h"

namespace chunks {

// The bounds of one chunker: no chunk below minimum (but a file's last), none above maximum, and most
// a little above average (the mean is about 1.2 times it). average is a power of two; minimum =
// average / 4, maximum = average * 4.
struct ChunkSizes {
  std::size_t minimum = 0;
  std::size_t average = 0;
  std::size_t maximum = 0;
  static ChunkSizes ForAverage(std::size_t average) { return {average / 4, average, average * 4}; }
  bool Valid() const;
};

// The average of a store's chunks. On releases of compiled programs the share of new bytes falls as
// chunks get smaller (a kernel's modules: 83% at 64 KiB, 90% at 128 KiB, 96% at 256 KiB), while the
// map a player holds grows with their number (a 50 GB game: about 350,000 chunks at 128 KiB): half
// the map of 64 KiB for a few points more.
constexpr std::size_t kDefaultAverage = 128 * 1024;

// The length of the first chunk of the size bytes at data. They are at least sizes.maximum bytes, or
// all that is left of the file (whose end is then a cut). Never 0 for bytes that are not empty.
std::size_t FirstCut(const std::uint8_t* data, std::size_t size, const ChunkSizes& sizes);

// A run of whole chunks read from a file: their bytes, the file's offset of the first, each length.
// False stops the reading.
using ChunkRun = std::function<bool(const std::uint8_t* data, std::uint64_t offset, const std::vector<std::size_t>& lengths)>;

// Reads the open file to its end, about `batch` bytes at a time, and hands every run of whole chunks
// to each (a chunk that may run on past what was read waits for the next read). 0 (also when each
// stopped it), or the code of a failed read.
platform::ErrorCode CutFile(platform::CFileHandle& in, const ChunkSizes& sizes, std::size_t batch, const ChunkRun& each);

} // namespace chunks
