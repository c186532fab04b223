#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "chunks/Chunker.h"

namespace {

using chunks::ChunkSizes;
using chunks::FirstCut;

std::vector<std::uint8_t> Noise(std::size_t size, std::uint64_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    byte = static_cast<std::uint8_t>(seed >> 56);
  }
  return bytes;
}

// The lengths of every chunk of data, cut as a reader that holds at most `maximum` bytes ahead.
std::vector<std::size_t> Cuts(const std::vector<std::uint8_t>& data, const ChunkSizes& sizes) {
  std::vector<std::size_t> lengths;
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t ahead = std::min(sizes.maximum, data.size() - at);
    lengths.push_back(FirstCut(data.data() + at, ahead, sizes));
    at += lengths.back();
  }
  return lengths;
}

std::set<std::string> ChunksOf(const std::vector<std::uint8_t>& data, const ChunkSizes& sizes) {
  std::set<std::string> found;
  std::size_t at = 0;
  for (const std::size_t length : Cuts(data, sizes)) {
    found.emplace(reinterpret_cast<const char*>(data.data()) + at, length);
    at += length;
  }
  return found;
}

// Bytes of `changed` in chunks that `original` does not have: what a player would fetch.
std::size_t NewBytes(const std::vector<std::uint8_t>& original, const std::vector<std::uint8_t>& changed,
                     const ChunkSizes& sizes) {
  const std::set<std::string> had = ChunksOf(original, sizes);
  std::size_t bytes = 0;
  for (const std::string& chunk : ChunksOf(changed, sizes))
    if (had.count(chunk) == 0) bytes += chunk.size();
  return bytes;
}

// The cut points are part of every published store: the same bytes must cut the same way in every
// later build, or a player's install would match nothing.
TEST(Chunker, TheCutsOfKnownBytesNeverChange) {
  const std::vector<std::uint8_t> data = Noise(1 << 20, 7);
  const std::vector<std::size_t> cuts = Cuts(data, ChunkSizes::ForAverage(64 * 1024));
  const std::vector<std::size_t> known = {68468, 76180, 96746, 67637, 81191, 66530, 78275, 86289,
                                          68433, 65601, 74966, 77651, 66808, 67587, 6214};
  EXPECT_EQ(cuts, known);
}

TEST(Chunker, LengthsStayInTheirBoundsAndGatherNearTheAverage) {
  for (const std::size_t average : {std::size_t{4096}, std::size_t{16384}, std::size_t{65536}}) {
    const ChunkSizes sizes = ChunkSizes::ForAverage(average);
    ASSERT_TRUE(sizes.Valid());
    const std::vector<std::uint8_t> data = Noise(256 * average, average);
    const std::vector<std::size_t> cuts = Cuts(data, sizes);
    std::size_t total = 0;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      total += cuts[i];
      EXPECT_LE(cuts[i], sizes.maximum);
      if (i + 1 < cuts.size()) {
        EXPECT_GE(cuts[i], sizes.minimum);
      }
    }
    EXPECT_EQ(total, data.size());
    const double mean = static_cast<double>(total) / static_cast<double>(cuts.size());
    EXPECT_GT(mean, 0.75 * static_cast<double>(average)) << average;
    EXPECT_LT(mean, 1.5 * static_cast<double>(average)) << average;
  }
  // Bytes that never meet the mask (all alike) are cut at the maximum; a short rest is one chunk.
  const ChunkSizes sizes = ChunkSizes::ForAverage(4096);
  const std::vector<std::uint8_t> alike(100000, 0);
  EXPECT_EQ(FirstCut(alike.data(), alike.size(), sizes), sizes.maximum);
  EXPECT_EQ(FirstCut(alike.data(), 10, sizes), 10u);
  EXPECT_FALSE((ChunkSizes{1000, 3000, 9000}.Valid())) << "the average is a power of two";
}

// An edit costs the chunks it touches and about one more, wherever it lands; everything else is
// found again, also when it moved within the file or went to another one.
TEST(Chunker, AnEditCostsOnlyTheChunksAroundIt) {
  const ChunkSizes sizes = ChunkSizes::ForAverage(16384);
  const std::vector<std::uint8_t> original = Noise(4 << 20, 11);
  const auto with = [&](std::size_t at, std::size_t removed, std::vector<std::uint8_t> inserted) {
    std::vector<std::uint8_t> changed(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(at));
    changed.insert(changed.end(), inserted.begin(), inserted.end());
    changed.insert(changed.end(), original.begin() + static_cast<std::ptrdiff_t>(at + removed), original.end());
    return changed;
  };
  const std::vector<std::uint8_t> middle(original.begin() + (1 << 20), original.begin() + (2 << 20));
  const struct {
    const char* name;
    std::vector<std::uint8_t> changed;
    std::size_t edit;    // bytes the edit itself wrote
    std::size_t places;  // where the bytes around change
  } rows[] = {
      {"unchanged", original, 0, 0},
      {"one byte inserted in the middle", with(2 << 20, 0, {42}), 1, 1},
      {"a kilobyte inserted at the start", with(0, 0, Noise(1024, 3)), 1024, 1},
      {"100 KiB removed", with(1 << 20, 100 * 1024, {}), 0, 1},
      {"64 KiB overwritten", with(3 << 20, 65536, Noise(65536, 5)), 65536, 1},
      {"appended to", with(original.size(), 0, Noise(5000, 9)), 5000, 1},
      {"a megabyte moved to the end", [&] {
         std::vector<std::uint8_t> moved = with(1 << 20, 1 << 20, {});
         moved.insert(moved.end(), middle.begin(), middle.end());
         return moved;
       }(), 0, 2},
      {"a megabyte duplicated", with(4 << 20, 0, middle), 0, 2},
  };
  for (const auto& row : rows) {
    const std::size_t fetched = NewBytes(original, row.changed, sizes);
    // Each place where the bytes change costs the chunk it lands in and about one more.
    EXPECT_LE(fetched, row.edit + row.places * 3 * sizes.average) << row.name;
    if (row.changed == original) {
      EXPECT_EQ(fetched, 0u) << row.name;
    }
  }
}

} // namespace
