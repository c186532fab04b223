#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "chunks/ChunkIndex.h"
#include "chunks/Compression.h"
#include "chunks/StoreFixture.h"
#include "chunks/StoreWriter.h"
#include "support/TempDir.h"

namespace {

using chunks::ChunkIndex;
using chunktest::kAverage;
using chunktest::Publish;
using chunktest::Release;
using chunktest::Words;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

// A file as a player rebuilds it from the packs by its index.
std::string Rebuild(const TempDir& dir, const ChunkIndex& index, const chunks::FileChunks& file) {
  std::vector<std::string> packs;
  for (const chunks::Pack& pack : index.packs) packs.push_back(ReadBytes(dir / "store" / pack.name));
  std::string bytes;
  for (const std::uint32_t i : file.chunks) {
    const chunks::ChunkEntry& chunk = index.chunks[i];
    const std::string& pack = packs[chunk.pack];
    std::string out(chunk.size, '\0');
    EXPECT_TRUE(chunks::Decompress(std::string_view(pack).substr(chunk.offset, chunk.packedSize),
                                   reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
    bytes += out;
  }
  return bytes;
}

// A release adds only what the store lacks, in packs of its own: what is published stays as it is,
// and every file comes back whole from the packs by the release's index.
TEST(ChunkStore, AReleaseAddsOnlyWhatTheStoreLacks) {
  TempDir dir;
  const std::string map = Words(300000, 1);
  const std::string music = Words(120000, 2);
  const Release first = Publish(dir, {{"map.bin", map}, {"music.bin", music}, {"copy.bin", map}, {"empty.bin", ""}});
  EXPECT_EQ(first.stats.bytes, 2 * map.size() + music.size());
  EXPECT_EQ(first.stats.newBytes, map.size() + music.size()) << "the copy is the same chunks";
  EXPECT_LT(first.stats.packedBytes, first.stats.newBytes / 2) << "each chunk compressed";
  ASSERT_EQ(first.index.packs.size(), 1u);
  const std::string firstPack = ReadBytes(dir / "store" / first.index.packs[0].name);

  // The next release: a few bytes inserted into the map, the music unchanged, a file renamed.
  std::string edited = map;
  edited.insert(150000, "a new line in the middle of the map\n");
  const Release second = Publish(dir, {{"map.bin", edited}, {"tracks/music.bin", music}});
  EXPECT_GT(second.stats.newBytes, 0u);
  EXPECT_LE(second.stats.newBytes, 3 * chunks::ChunkSizes::ForAverage(kAverage).maximum);
  ASSERT_EQ(second.index.packs.size(), 2u) << "a pack of its own";
  EXPECT_EQ(ReadBytes(dir / "store" / second.index.packs[0].name), firstPack) << "published packs never change";
  EXPECT_NE(second.indexName, first.indexName);

  for (const auto& [release, files] :
       {std::pair{&first, std::vector<std::string>{map, music, map, ""}}, {&second, {edited, music}}}) {
    ASSERT_EQ(release->index.files.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
      EXPECT_TRUE(Rebuild(dir, release->index, release->index.files[i]) == files[i]) << release->index.files[i].name;
  }

  // A store cut at another average takes no release.
  chunks::CStoreWriter other;
  std::string problem;
  EXPECT_FALSE(other.Open(dir.wide("store"), 2 * kAverage, 3, problem));
  EXPECT_NE(problem.find("4 KiB"), std::string::npos) << problem;
}

// What a player's downloader reads from a server is checked before it is used: an index that does
// not hold together, and a frame that is not the chunk it claims to be.
TEST(ChunkStore, IndexesAndFramesThatDoNotHoldTogetherAreRefused) {
  ChunkIndex good;
  good.average = kAverage;
  good.packs = {{"packs/000001.pack", 1000}};
  chunks::ChunkEntry chunk;
  chunk.offset = 100;
  chunk.packedSize = 50;
  chunk.size = 4000;
  good.chunks = {chunk};
  good.files = {{"a.bin", 8000, {0, 0}}};
  const std::string bytes = good.Serialize();
  ChunkIndex read;
  std::string problem;
  ASSERT_TRUE(read.Parse(bytes, problem)) << problem;
  EXPECT_EQ(read.Serialize(), bytes);

  const auto changed = [&](auto change) {
    ChunkIndex copy = good;
    change(copy);
    return copy.Serialize();
  };
  const struct {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"not an index", "hello"},
      {"cut short", bytes.substr(0, bytes.size() - 3)},
      {"bytes after its end", bytes + "x"},
      {"a count past the bytes", changed([](ChunkIndex& i) { i.files[0].chunks.clear(); }).substr(0, bytes.size() - 8)},
      {"an unknown chunker", changed([](ChunkIndex& i) { i.average = 3000; })},
      {"a pack it does not have", changed([](ChunkIndex& i) { i.chunks[0].pack = 1; })},
      {"a frame past its pack's end", changed([](ChunkIndex& i) { i.chunks[0].offset = 990; })},
      {"a chunk larger than its chunker makes", changed([](ChunkIndex& i) { i.chunks[0].size = 4 * kAverage + 1; })},
      {"a frame larger than its chunk needs", changed([](ChunkIndex& i) {
         i.chunks[0].size = 10;
         i.chunks[0].packedSize = 500;
         i.files[0].size = 20;
       })},
      {"a chunk it does not have", changed([](ChunkIndex& i) { i.files[0].chunks[1] = 7; })},
      {"chunks that do not add up", changed([](ChunkIndex& i) { i.files[0].size = 8001; })},
  };
  for (const auto& row : rows) {
    read = good;
    EXPECT_FALSE(read.Parse(row.bytes, problem)) << row.name;
    EXPECT_TRUE(read.files.empty() && read.chunks.empty()) << row.name;
  }

  const std::string text = Words(5000, 3);
  std::string frame;
  chunks::CCompressor compressor;
  ASSERT_TRUE(compressor.Compress(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 3, frame));
  std::string out(text.size(), '\0');
  auto* room = reinterpret_cast<std::uint8_t*>(out.data());
  EXPECT_TRUE(chunks::Decompress(frame, room, out.size()));
  EXPECT_EQ(out, text);
  EXPECT_FALSE(chunks::Decompress(frame, room, out.size() - 1)) << "another size than the index says";
  EXPECT_FALSE(chunks::Decompress(frame.substr(0, frame.size() - 4), room, out.size())) << "cut short";
  EXPECT_FALSE(chunks::Decompress(frame + frame, room, out.size())) << "two frames";
  EXPECT_FALSE(chunks::Decompress("not a frame at all", room, out.size()));
  // A bomb: a small frame that unpacks to far more than the chunk it stands for.
  const std::string zeros(64u << 20, '\0');
  std::string bomb;
  ASSERT_TRUE(compressor.Compress(reinterpret_cast<const std::uint8_t*>(zeros.data()), zeros.size(), 1, bomb));
  ASSERT_LT(bomb.size(), 64u << 10);
  EXPECT_FALSE(chunks::Decompress(bomb, room, out.size()));
}

} // namespace
