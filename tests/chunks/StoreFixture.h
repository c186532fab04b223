#pragma once
// Releases published into a chunk store in a test's folder, as the publisher's tool does.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "chunks/ChunkIndex.h"
#include "chunks/StoreWriter.h"
#include "support/TempDir.h"

namespace chunktest {

// Small chunks, so that small files show what large ones do.
constexpr std::uint32_t kAverage = 4096;

// Text-like bytes that compress, varied enough to cut everywhere.
inline std::string Words(std::size_t size, std::uint64_t seed) {
  static const char* const kWords[] = {"valdris ", "sword ", "shield ", "dungeon ", "region ", "map ", "voice ", "\n"};
  std::string text;
  while (text.size() < size) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    text += kWords[seed >> 61];
    text += std::to_string(seed >> 40);
  }
  text.resize(size);
  return text;
}

struct Release {
  std::string indexName;
  chunks::ChunkIndex index;
  chunks::StoreStats stats;
};

// Publishes the files (name -> bytes), written into dir, into the store at dir/store.
inline Release Publish(const testsupport::TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  Release release;
  chunks::CStoreWriter writer;
  std::string problem;
  EXPECT_TRUE(writer.Open(dir.wide("store"), kAverage, 3, problem)) << problem;
  for (const auto& [name, bytes] : files) {
    std::filesystem::create_directories((dir / name).parent_path());
    testsupport::WriteBytes(dir / name, bytes);
    EXPECT_TRUE(writer.AddFile(dir.wide(name), name, problem)) << problem;
  }
  std::string indexBytes;
  EXPECT_TRUE(writer.Finish(release.indexName, indexBytes, problem)) << problem;
  EXPECT_EQ(testsupport::ReadBytes(dir / "store" / release.indexName), indexBytes);
  EXPECT_TRUE(release.index.Parse(indexBytes, problem)) << problem;
  release.stats = writer.Stats();
  return release;
}

} // namespace chunktest
