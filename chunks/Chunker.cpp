#include "chunks/Chunker.h"

#include <algorithm>
#include <array>

namespace chunks {
namespace {

// 256 fixed pseudo-random words (splitmix64 from a fixed seed): the gear hash adds one per byte.
constexpr std::array<std::uint64_t, 256> MakeGear() {
  std::array<std::uint64_t, 256> gear{};
  std::uint64_t state = 0x56414C4452495331ull;  // fixed forever: the store's cut points hang on it
  for (auto& word : gear) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    word = z ^ (z >> 31);
  }
  return gear;
}
constexpr std::array<std::uint64_t, 256> kGear = MakeGear();

// The top `bits` bits: they depend on the last 64 bytes, the window of the shifting hash.
constexpr std::uint64_t TopBits(int bits) { return bits <= 0 ? 0 : ~std::uint64_t{0} << (64 - bits); }

} // namespace

bool ChunkSizes::Valid() const {
  return average >= 64 && (average & (average - 1)) == 0 && minimum >= 1 && minimum < average && maximum > average;
}

std::size_t FirstCut(const std::uint8_t* data, std::size_t size, const ChunkSizes& sizes) {
  if (size <= sizes.minimum) return size;
  // Below the average a cut is four times harder to meet than the average asks, above it four times
  // easier: the lengths gather near the average instead of spreading as a plain mask leaves them.
  int bits = 0;
  while ((std::size_t{1} << bits) < sizes.average) ++bits;
  const std::uint64_t strict = TopBits(bits + 2);
  const std::uint64_t loose = TopBits(bits - 2);
  const std::size_t end = size < sizes.maximum ? size : sizes.maximum;
  const std::size_t middle = sizes.average < end ? sizes.average : end;
  std::uint64_t hash = 0;
  std::size_t i = sizes.minimum;
  for (; i < middle; ++i) {
    hash = (hash << 1) + kGear[data[i]];
    if ((hash & strict) == 0) return i + 1;
  }
  for (; i < end; ++i) {
    hash = (hash << 1) + kGear[data[i]];
    if ((hash & loose) == 0) return i + 1;
  }
  return end;
}

platform::ErrorCode CutFile(platform::CFileHandle& in, const ChunkSizes& sizes, std::size_t batch, const ChunkRun& each) {
  std::vector<std::uint8_t> buffer(batch + sizes.maximum);
  std::vector<std::size_t> lengths;
  std::size_t filled = 0;
  std::uint64_t start = 0;  // the file's offset of buffer[0]
  bool atEnd = false;
  while (!atEnd || filled > 0) {
    while (!atEnd && filled < buffer.size()) {
      std::size_t got = 0;
      if (const auto code = in.Read(buffer.data() + filled, buffer.size() - filled, got); code != 0) return code;
      atEnd = got == 0;
      filled += got;
    }
    lengths.clear();
    std::size_t at = 0;
    while (at < filled && (atEnd || filled - at >= sizes.maximum)) {
      lengths.push_back(FirstCut(buffer.data() + at, filled - at, sizes));
      at += lengths.back();
    }
    if (!each(buffer.data(), start, lengths)) return 0;
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(at), buffer.begin() + static_cast<std::ptrdiff_t>(filled),
              buffer.begin());
    filled -= at;
    start += at;
  }
  return 0;
}

} // namespace chunks
