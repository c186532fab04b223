#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chunks/Plan.h"
#include "chunks/StoreFixture.h"
#include "support/TempDir.h"

namespace {

using chunks::ChunkSizes;
using chunks::CLocalChunks;
using chunks::FilePlan;
using chunktest::kAverage;
using chunktest::Publish;
using chunktest::Release;
using chunktest::Words;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

// Ranges of the packs read from the store's folder, as a server would send them; a test may spoil
// what comes back.
class CFolderPacks : public chunks::IPackReader {
 public:
  explicit CFolderPacks(std::filesystem::path store) : m_store(std::move(store)) {}
  bool Read(const chunks::Pack& pack, std::uint64_t offset, std::uint64_t length, std::string& bytes,
            std::string& problem) override {
    ++requests;
    const std::string whole = ReadBytes(m_store / pack.name);
    if (offset > whole.size()) {
      problem = "past the end";
      return false;
    }
    bytes = whole.substr(offset, length);
    if (spoil) spoil(bytes);
    return true;
  }
  int requests = 0;
  std::function<void(std::string&)> spoil;

 private:
  std::filesystem::path m_store;
};

// The new file made in `dir/name.part` from the plan; its bytes, or "failed: REASON".
std::string Build(const TempDir& dir, const Release& release, const chunks::FileChunks& file, const FilePlan& plan,
                  const CLocalChunks& local, CFolderPacks& packs) {
  platform::CFileHandle out;
  const std::string part = "made.part";
  EXPECT_EQ(out.Open(dir.wide(part), platform::OpenMode::WriteTruncate), 0u);
  EXPECT_EQ(out.SetSize(file.size), 0u);
  std::string problem;
  const bool built = chunks::BuildFile(release.index, plan, local, packs, out, problem);
  out.Close();
  return built ? ReadBytes(dir / part) : "failed: " + problem;
}

// What a player with the first release fetches for each file of the second: nothing for what it holds
// anywhere in its install, about a chunk for each place a file changed, each new chunk once however
// often the file repeats it; and every file comes out as published.
TEST(ChunkPlan, APlayerFetchesOnlyWhatItsInstallLacks) {
  TempDir publisher, install;
  const std::string map = Words(200000, 1);
  const std::string music = Words(90000, 2);
  const std::string voice = Words(40000, 3);
  Publish(publisher, {{"map.bin", map}, {"music.bin", music}, {"voice.bin", voice}});
  for (const auto& [name, bytes] : {std::pair{"map.bin", map}, {"music.bin", music}, {"voice.bin", voice}})
    WriteBytes(install / name, bytes);
  std::string inserted = map;
  inserted.insert(100000, "a line the new release adds to the map\n");
  std::string removed = music;
  removed.erase(30000, 5000);
  const std::string fresh = Words(30000, 9);
  const Release next = Publish(publisher, {{"map.bin", inserted},
                                           {"music.bin", removed},
                                           {"sound/voice.bin", voice},  // moved to another folder
                                           {"twice.bin", fresh + fresh},
                                           {"new.bin", fresh + "!"}});
  CLocalChunks local(ChunkSizes::ForAverage(kAverage));
  for (const char* name : {"map.bin", "music.bin", "voice.bin"}) ASSERT_EQ(local.AddFile(install.wide(name)), 0u);
  const std::size_t oneChunk = ChunkSizes::ForAverage(kAverage).maximum;
  const struct {
    const char* name;
    std::string bytes;
    std::uint64_t mostFetched;  // of the chunks' own bytes, before compression
  } rows[] = {
      {"map.bin", inserted, 3 * oneChunk},
      {"music.bin", removed, 2 * oneChunk},
      {"sound/voice.bin", voice, 0},
      {"twice.bin", fresh + fresh, fresh.size() + 2 * oneChunk},
      {"new.bin", fresh + "!", fresh.size() + 1},
  };
  ASSERT_EQ(next.index.files.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const chunks::FileChunks& file = next.index.files[i];
    ASSERT_EQ(file.name, rows[i].name);
    const FilePlan plan = chunks::PlanFile(next.index, file, local);
    EXPECT_LE(file.size - plan.localBytes, rows[i].mostFetched) << file.name;
    CFolderPacks packs(publisher / "store");
    EXPECT_TRUE(Build(install, next, file, plan, local, packs) == rows[i].bytes) << file.name;
    EXPECT_LE(packs.requests, 2) << file.name << ": neighbouring frames come in one request";
    if (rows[i].mostFetched == 0) {
      EXPECT_EQ(packs.requests, 0) << file.name;
    }
  }
}

// What a server or the disk hands over is checked before it is written: each spoiled answer fails
// the file with its reason, never a file of other bytes.
TEST(ChunkPlan, SpoiledPacksAndChangedFilesFailTheFile) {
  TempDir publisher, install;
  const std::string old = Words(60000, 4);
  Publish(publisher, {{"a.bin", old}});
  WriteBytes(install / "a.bin", old);
  const std::string changed = Words(20000, 5) + old;
  const Release next = Publish(publisher, {{"a.bin", changed}});
  const chunks::FileChunks& file = next.index.files[0];
  const struct {
    const char* name;
    std::function<void(std::string&)> spoil;
    const char* reason;
  } rows[] = {
      {"a pack that answers short", [](std::string& b) { b.resize(b.size() / 2); }, "answered"},
      {"a frame that is no frame", [](std::string& b) { b[b.size() / 2] ^= 0x5A; }, "is not the chunk"},
      {"frames of other chunks",
       [&](std::string& b) { b = ReadBytes(publisher / "store" / next.index.packs[0].name).substr(0, b.size()); },
       "is not the chunk"},
  };
  for (const auto& row : rows) {
    CLocalChunks local(ChunkSizes::ForAverage(kAverage));
    ASSERT_EQ(local.AddFile(install.wide("a.bin")), 0u);
    const FilePlan plan = chunks::PlanFile(next.index, file, local);
    ASSERT_FALSE(plan.ranges.empty());
    CFolderPacks packs(publisher / "store");
    packs.spoil = row.spoil;
    const std::string made = Build(install, next, file, plan, local, packs);
    EXPECT_NE(made.find(row.reason), std::string::npos) << row.name << ": " << made.substr(0, 80);
  }
  // The old file changed after it was looked at: its chunks are no longer what the plan took them for.
  CLocalChunks local(ChunkSizes::ForAverage(kAverage));
  ASSERT_EQ(local.AddFile(install.wide("a.bin")), 0u);
  const FilePlan plan = chunks::PlanFile(next.index, file, local);
  WriteBytes(install / "a.bin", Words(60000, 6));
  CFolderPacks packs(publisher / "store");
  EXPECT_EQ(Build(install, next, file, plan, local, packs), "failed: a chunk of the install changed while the file was made");
}

} // namespace
