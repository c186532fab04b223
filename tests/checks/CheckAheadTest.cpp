// The digests taken ahead of the worker: given only for a file as it still is, and ended at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "checks/CheckAhead.h"
#include "platform/Files.h"
#include "platform/Utf.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace {

using namespace checks;
using namespace testsupport;
namespace fs = std::filesystem;

struct Stamp {
  std::uint64_t size = 0;
  std::uint64_t changed = 0;
};

Stamp StampOf(const fs::path& path) {
  Stamp stamp;
  platform::ErrorCode error = 0;
  platform::QueryPath(platform::WidenUtf8(path.u8string()), stamp.size, error, &stamp.changed);
  return stamp;
}

// A file that changed between the digest taken ahead and its turn (in its bytes, its size or only its
// time) never gets the digest of what it was: none is given, and the worker reads it again and judges
// the file as it is then.
TEST(CheckAhead, OnlyAFileAsItStillIsGetsItsDigest) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"same.bin", Pattern(5000, 1)},      {"rewritten.bin", Pattern(5000, 2)}, {"touched.bin", Pattern(5000, 3)},
      {"Sub/grown.bin", Pattern(5000, 4)}, {"missing.bin", Pattern(10, 5)},     {"short.bin", Pattern(5000, 6)},
      {"timeKept.bin", Pattern(5000, 7)},  {"replaced.bin", Pattern(5000, 8)}};
  for (const auto& [name, bytes] : files) {
    fs::create_directories((dir / name).parent_path());
    WriteBytes(dir / name, bytes);
  }
  fs::remove(dir / "missing.bin");
  WriteBytes(dir / "short.bin", Pattern(100, 6));
  const filelist::CFileList list = MakeList("http://127.0.0.1:1/", files);
  std::atomic<bool> running{true};
  CEntryLooks looks;
  looks.Take(list, platform::WidenUtf8(dir.path().u8string()), 0, &running);
  CCheckAhead ahead(list, platform::WidenUtf8(dir.path().u8string()), 0, &running, looks);
  std::u16string checksum;
  platform::ErrorCode code = 0;
  // The reader has gone past every entry once the first is taken and the last one waited for.
  const Stamp first = StampOf(dir / "same.bin");
  ASSERT_TRUE(ahead.Take(0, first.size, first.changed, checksum, code));
  EXPECT_EQ(platform::NarrowUtf8(checksum), Md5Of(files[0].second));
  EXPECT_EQ(code, 0u);

  // Changes made once the reader has (most likely) passed: new bytes of the same size, a new time
  // alone, more bytes. Whenever it read them, a digest given is the file's as it is now.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const Stamp beforeRewrite = StampOf(dir / "rewritten.bin");
  WriteBytes(dir / "rewritten.bin", Pattern(5000, 9));
  fs::last_write_time(dir / "touched.bin", fs::last_write_time(dir / "touched.bin") + std::chrono::seconds(1));
  {
    std::ofstream grow(dir / "Sub/grown.bin", std::ios::binary | std::ios::app);
    grow << "more";
  }
  // New bytes with the old time set back (touch -r), and a copy with the old time renamed over (cp -p).
  const auto oldTime = fs::last_write_time(dir / "timeKept.bin");
  WriteBytes(dir / "timeKept.bin", Pattern(5000, 17));
  fs::last_write_time(dir / "timeKept.bin", oldTime);
  WriteBytes(dir / "replaced.tmp", Pattern(5000, 18));
  fs::last_write_time(dir / "replaced.tmp", fs::last_write_time(dir / "replaced.bin"));
  fs::rename(dir / "replaced.tmp", dir / "replaced.bin");
  const Stamp rewritten = StampOf(dir / "rewritten.bin");
  ASSERT_NE(rewritten.changed, beforeRewrite.changed) << "the file system keeps times finer than this test's pause";
  const auto current = [&](const char* name, std::uint32_t index) {
    const Stamp now = StampOf(dir / name);
    const bool given = ahead.Take(index, now.size, now.changed, checksum, code);
    return !given || platform::NarrowUtf8(checksum) == Md5Of(ReadBytes(dir / name));
  };
  EXPECT_TRUE(current("rewritten.bin", 1));
  EXPECT_TRUE(current("touched.bin", 2));
  EXPECT_TRUE(current("Sub/grown.bin", 3));
  EXPECT_TRUE(current("timeKept.bin", 6));
  EXPECT_TRUE(current("replaced.bin", 7));
  // Nothing is read for a missing file or one of another size than listed.
  EXPECT_FALSE(ahead.Take(4, 10, 0, checksum, code));
  const Stamp shorter = StampOf(dir / "short.bin");
  EXPECT_FALSE(ahead.Take(5, shorter.size, shorter.changed, checksum, code));
}

// A stop ends a digest under way at once: the worker's wait for it and the reader itself.
TEST(CheckAhead, AStopEndsItAtOnce) {
  TempDir dir;
  // A sparse file of 16 GiB reads as zeros at the disk's cache speed: many seconds of hashing.
  constexpr std::uint64_t kHuge = std::uint64_t{16} << 30;
  { std::ofstream huge(dir / "huge.bin", std::ios::binary); }
  fs::resize_file(dir / "huge.bin", kHuge);
  filelist::CFileList list = MakeList("http://127.0.0.1:1/", {{"huge.bin", "x"}, {"next.bin", "y"}});
  list.m_vecFileInfo[0].Size = kHuge;
  std::atomic<bool> running{true};
  const Stamp stamp = StampOf(dir / "huge.bin");
  const auto started = std::chrono::steady_clock::now();
  {
    CEntryLooks looks;
    looks.Take(list, platform::WidenUtf8(dir.path().u8string()), 0, &running);
    CCheckAhead ahead(list, platform::WidenUtf8(dir.path().u8string()), 0, &running, looks);
    std::thread stopper([&running] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      running = false;
    });
    std::u16string checksum;
    platform::ErrorCode code = 0;
    EXPECT_FALSE(ahead.Take(0, stamp.size, stamp.changed, checksum, code)) << "the worker's stop ends its wait";
    stopper.join();
  }  // and the reader ends with its owner
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
      << "hashing 16 GiB takes far longer than a stop";
}

}  // namespace
