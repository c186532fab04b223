#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "WorkerFixture.h"
#include "chunks/StoreFixture.h"
#include "chunks/StoreWriter.h"
#include "support/NginxServer.h"

namespace {

using namespace download;
using namespace testsupport;
namespace fs = std::filesystem;

const ::testing::Environment* const kLog = &LogEnvironment::Instance();

using chunktest::Words;
using Files = std::vector<std::pair<std::string, std::string>>;

// Small chunks, so that files of a few hundred KB show what large ones do.
constexpr std::uint32_t kAverage = 4096;

// The bytes the files made from chunks asked of the packs, as the log says.
long long FetchedFromPacks(const std::string& log) {
  long long total = 0;
  for (std::size_t at = log.find("file chunk success"); at != std::string::npos; at = log.find("file chunk success", at + 1))
    total += std::stoll(log.substr(log.find("fetched ", at) + 8));
  return total;
}

// Releases published as the publisher's tool does: the files and a chunk store beside them on nginx,
// the list naming the release's index.
class ChunkedRelease : public ::testing::Test {
 protected:
  NginxServer server;
  // The publisher's folder: the release's files and the store that grows release by release.
  TempDir publisher;
  void SetUp() override { ASSERT_TRUE(server.Started()); }

  filelist::CFileList Publish(const Files& files) {
    chunks::CStoreWriter writer;
    std::string problem;
    EXPECT_TRUE(writer.Open(publisher.wide(".chunks"), kAverage, 3, problem)) << problem;
    for (const auto& [name, bytes] : files) {
      fs::create_directories((publisher / name).parent_path());
      WriteBytes(publisher / name, bytes);
      EXPECT_TRUE(writer.AddFile(publisher.wide(name), name, problem)) << problem;
      server.Put("files/" + name, bytes);
    }
    std::string indexName;
    std::string indexBytes;
    EXPECT_TRUE(writer.Finish(indexName, indexBytes, problem)) << problem;
    for (const auto& entry : fs::recursive_directory_iterator(publisher / ".chunks"))
      if (entry.is_regular_file())
        server.Put("files/" + fs::relative(entry.path(), publisher.path()).generic_string(), ReadBytes(entry.path()));
    filelist::CFileList list = MakeList(server.Url("/files/"), files);
    list.m_ChunkIndex = {".chunks/" + indexName, indexBytes.size(), Md5Of(indexBytes)};
    return list;
  }
  void ExpectInstalled(const Worker& worker, const Files& files, const char* what) {
    for (const auto& [name, bytes] : files)
      EXPECT_TRUE(worker.Read(name) == bytes) << what << ": " << name << " " << worker.Read(name).size() << " for " << bytes.size();
  }
};

// A fresh install and two updates into one folder: each file is made from compressed chunks, and an
// update asks only for the chunks the install does not hold, wherever they were in the release
// before (a folder renamed, bytes inserted, a file's content repeated in another).
TEST_F(ChunkedRelease, EachReleaseFetchesOnlyTheChunksTheInstallLacks) {
  const std::string map = Words(600 * 1024, 1);
  const std::string voice = Words(300 * 1024, 2);
  const std::string small = Words(3000, 3);
  // Random bytes: their packs' bytes are too many to be held in memory on their way.
  const std::string noise = Pattern(5 << 20, 9);
  std::string inserted = voice;
  inserted.insert(150 * 1024, Words(20 * 1024, 4));
  const struct {
    const char* name;
    Files files;
    long long mostFetched;  // bytes asked of the packs
  } releases[] = {
      {"a fresh install",
       {{"Maps/world.map", map}, {"Sound/voice.ogg", voice}, {"readme.txt", small}, {"Data/noise.pak", noise}},
       static_cast<long long>(map.size() + voice.size()) / 2 + static_cast<long long>(noise.size()) + 4096},
      {"a folder renamed, 20 KB inserted, a file repeated",
       {{"Worlds/world.map", map}, {"Sound/voice.ogg", inserted}, {"Sound/copy.ogg", voice}, {"readme.txt", small},
        {"Data/noise.pak", noise}},
       40 * 1024},
      {"the same release again",
       {{"Worlds/world.map", map}, {"Sound/voice.ogg", inserted}, {"readme.txt", small}, {"Data/noise.pak", noise}}, 0},
  };
  Worker worker(MakeList(server.Url("/files/"), {}), 4);
  for (const auto& release : releases) {
    const std::size_t logMark = LogText().size();
    worker.thread.SetFileList(Publish(release.files));
    const RunRecord run = worker.Run();
    EXPECT_TRUE(run.success) << release.name << ": " << run.message;
    ExpectInstalled(worker, release.files, release.name);
    const std::string log = LogText().substr(logMark);
    EXPECT_LE(FetchedFromPacks(log), release.mostFetched) << release.name << "\n" << log;
    // Only the small new file comes raw (ahead of its turn, beside the others).
    EXPECT_LE(CountOf(log, "file download success"), 1) << release.name << "\n" << log;
    EXPECT_FALSE(fs::exists(worker.folder / "Sound/voice.ogg.valdris-patch")) << release.name;
    EXPECT_FALSE(fs::exists(worker.folder / "Sound/voice.ogg.valdris-part")) << release.name;
  }
}

// What a stopped build made stays: the next run asks only for the chunks it lacks.
TEST_F(ChunkedRelease, AStoppedBuildGoesOnWhereItStopped) {
  const std::string map = Words(800 * 1024, 5);
  const Files files = {{"world.map", map}};
  const filelist::CFileList list = Publish(files);
  Worker worker(list, 4);
  std::string half = map.substr(0, 500 * 1024);
  half.resize(map.size(), '\0');
  worker.Write("world.map.valdris-patch", half);
  const std::size_t logMark = LogText().size();
  const RunRecord run = worker.Run();
  EXPECT_TRUE(run.success) << run.message;
  ExpectInstalled(worker, files, "resumed");
  const std::string log = LogText().substr(logMark);
  EXPECT_GT(FetchedFromPacks(log), 0) << log;
  // The 300 KB not built yet compress to well under 150 KB; all of it would be about twice that.
  EXPECT_LT(FetchedFromPacks(log), 150 * 1024) << log;
}

// Chunks the install should hold by the last release's index, in a file changed since at its size,
// are found changed as they are read and come from the packs: the new file is right all the same.
TEST_F(ChunkedRelease, ChunksOfAFileChangedSinceComeFromThePacks) {
  const std::string tale = Words(300 * 1024, 11);
  Worker worker(MakeList(server.Url("/files/"), {}), 4);
  worker.thread.SetFileList(Publish({{"tale.txt", tale}}));
  ASSERT_TRUE(worker.Run().success);
  std::string changed = tale;
  for (std::size_t at = 0; at < changed.size(); at += 4096) changed[at] = '#';
  worker.Write("tale.txt", changed);
  // The tale's text comes first, under a new name; the changed file is put right after it.
  const Files next = {{"copy.txt", tale}, {"tale.txt", tale}};
  worker.thread.SetFileList(Publish(next));
  const std::size_t logMark = LogText().size();
  const RunRecord run = worker.Run();
  EXPECT_TRUE(run.success) << run.message;
  ExpectInstalled(worker, next, "changed since");
  const std::string log = LogText().substr(logMark);
  EXPECT_GT(FetchedFromPacks(log), 0) << log;
  // Both made from chunks, the first right at once, neither fetched whole.
  EXPECT_EQ(CountOf(log, "file chunk success"), 2) << log;
  EXPECT_EQ(CountOf(log, "made from chunks is invalid"), 0) << log;
  EXPECT_EQ(CountOf(log, "file download success"), 0) << log;
}

// A store that cannot give a file's chunks (its pack missing, cut short, spoiled, or an index that is
// not the listed one) leaves the files to come whole: the run ends complete, and says why.
TEST_F(ChunkedRelease, ABrokenStoreLeavesTheFilesToComeWhole) {
  const Files files = {{"world.map", Words(400 * 1024, 6)}, {"voice.ogg", Words(300 * 1024, 7)}};
  const struct {
    const char* name;
    std::function<void(const std::string& pack, std::string& index)> spoil;
    const char* logged;
  } rows[] = {
      {"the pack missing", [&](const std::string& pack, std::string&) { fs::remove(server.Root() / pack); },
       "failed to get chunks so re-download"},
      {"the pack cut short", [&](const std::string& pack, std::string&) {
         server.Put(pack, ReadBytes(publisher / ".chunks/packs/000001.pack").substr(0, 1000)); },
       "failed to get chunks so re-download"},
      {"a byte of a frame flipped", [&](const std::string& pack, std::string&) {
         std::string bytes = ReadBytes(publisher / ".chunks/packs/000001.pack");
         bytes[bytes.size() / 2] ^= 0x20;
         server.Put(pack, bytes); },
       "chunk pack is invalid so re-download"},
      {"an index that is not the listed one", [&](const std::string&, std::string& index) { index[index.size() / 2] ^= 1; },
       "chunk index does not match the file list"},
  };
  for (const auto& row : rows) {
    filelist::CFileList list = Publish(files);
    std::string index = ReadBytes(publisher / list.m_ChunkIndex.Name);
    row.spoil("files/.chunks/packs/000001.pack", index);
    server.Put("files/" + list.m_ChunkIndex.Name, index);
    Worker worker(list, 4);
    const std::size_t logMark = LogText().size();
    const RunRecord run = worker.Run();
    EXPECT_TRUE(run.success) << row.name << ": " << run.message;
    ExpectInstalled(worker, files, row.name);
    const std::string log = LogText().substr(logMark);
    EXPECT_GE(CountOf(log, row.logged), 1) << row.name << "\n" << log;
    EXPECT_EQ(CountOf(log, "file download success"), 2) << row.name << "\n" << log;
    // The next row's store starts anew.
    fs::remove_all(publisher / ".chunks");
  }
}

} // namespace
