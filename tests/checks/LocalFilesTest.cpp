/*
 * Tests for the local file helpers: whole-file checksums and sizes, which list entry names are
 * accepted, which name pairs clash on a case-blind disk, and CConcurrentChecksum, which builds a
 * file's digest either from a file on disk as a writer extends it or from bytes handed to it
 * directly. Each of its ways is checked against ComputeFileChecksum of the finished file. The
 * hasher is reused across rounds, so a digest left unfinished or dropped must not affect the next
 * one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checks/ConcurrentChecksum.h"
#include "checks/LocalFiles.h"
#include "platform/Files.h"
#include "support/TempDir.h"

namespace {

using namespace checks;
using testsupport::TempDir;
using Clock = std::chrono::steady_clock;

TEST(LocalFiles, ChecksumAndSize) {
  TempDir dir;
  testsupport::WriteBytes(dir / "empty", "");
  testsupport::WriteBytes(dir / "abc", "abc");
  testsupport::WriteBytes(dir / "big", std::string(3 * 1024 * 1024, 'z'));
  // Starting from "old" shows that every call replaces the sum, and that a failing call leaves it
  // empty.
  std::u16string sum = u"old";
  EXPECT_EQ(ComputeFileChecksum(dir.wide("empty"), nullptr, sum), 0u);
  EXPECT_EQ(sum, u"D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(ComputeFileChecksum(dir.wide("abc"), nullptr, sum), 0u);
  EXPECT_EQ(sum, u"900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(ComputeFileChecksum(dir.wide("missing"), nullptr, sum), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(sum, u"");
  // The flag is read as "still running": false ends the 3 MiB read with CHECKSUM_STOPPED. With a
  // null pointer, as in the calls above, the read runs to the end.
  const std::atomic<bool> stopped{false};
  EXPECT_EQ(ComputeFileChecksum(dir.wide("big"), &stopped, sum), CHECKSUM_STOPPED);
  EXPECT_EQ(sum, u"");
  // A file another program holds a moment after it was written (a virus scanner): waited for.
  {
    platform::CFileHandle holder;
    // The exclusive hold blocks the checksum's open until the thread closes the handle 200 ms
    // later. The call below must wait for it and still succeed with the right digest.
    ASSERT_EQ(holder.Open(dir.wide("abc"), platform::OpenMode::ReadExisting, platform::Sharing::Exclusive), 0u);
    std::thread release([&holder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      holder.Close();
    });
    EXPECT_EQ(ComputeFileChecksum(dir.wide("abc"), nullptr, sum), 0u);
    EXPECT_EQ(sum, u"900150983CD24FB0D6963F7D28E17F72");
    release.join();
  }

  // The 9 shows that a missing file resets the size to 0. A null out-pointer is rejected with
  // ERROR_INVALID_PARAMETER before the file is looked at.
  std::uint64_t size = 9;
  EXPECT_EQ(GetLocalFileSize(dir.wide("abc"), nullptr), platform::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetLocalFileSize(dir.wide("missing"), &size), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(GetLocalFileSize(dir.wide("big"), &size), 0u);
  EXPECT_EQ(size, 3u * 1024 * 1024);
}

TEST(LocalFiles, NamesThatStayInsideTheInstallFolder) {
  const struct {
    const char16_t* name;
    bool safe;
  } rows[] = {
      {u"a.pak", true},          {u"Data/a.pak", true},    {u"a/b/c.pak", true},   {u"..a/b..c", true},
      {u"", false},              {u"../a.pak", false},     {u"Data/../../x", false}, {u"/etc/passwd", false},
      {u"Data\\a.pak", false},   {u"Data//a.pak", false},  {u"Data/", false},      {u"./a.pak", false},
      {u"a/\u0001b", false},     {u"..", false},
  };
  // Accepted names are relative, use single forward slashes, and have no empty, "." or ".."
  // segment and no control character. Dots inside a segment, as in "..a/b..c", are allowed.
  for (const auto& row : rows) EXPECT_EQ(IsSafeEntryName(row.name), row.safe) << platform::NarrowUtf8(row.name);
}

// Names alike but for letter case are one file on a case-blind disk, in every script that has case;
// names of other letters are not, however near their codes lie. The system's own case mapping is
// what decides (the C library's here, Windows' under Wine).
TEST(LocalFiles, NamesAlikeButForCaseClashOnACaseBlindDisk) {
  const struct {
    const char* a;
    const char* b;
    bool clash;
  } rows[] = {
      {"Data/x.bin", "data/X.BIN", true},
      {"\xC5\xBD"
       "aba.bin",
       "\xC5\xBE"
       "aba.bin",
       true},                                  // Žaba, žaba
      {"\xC5\xB8.bin", "\xC3\xBF.bin", true},  // Ÿ, ÿ (the pair lies far apart)
      {"\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "\xC5\x82\xC3\x93"
       "D\xC5\xB9",
       true},  // Łódź, łÓDŹ
      {"\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1", "\xCF\x83\xCE\x9F\xCE\xA6\xCE\x8A\xCE\x91", true},  // Σοφία, σΟΦΊΑ
      {"\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0", "\xD1\x91\xD0\x9B\xD0\x9A\xD0\x90", true},  // Ёлка, ёЛКА
      {"\xD4\xB1.bin", "\xD5\xA1.bin", true},                                          // Armenian Ա, ա
      {"\xC5\x82.bin", "\xC5\x83.bin", false},                                         // ł, Ń: neighbours, not a pair
      {"\xC5\x82.bin", "\xC5\x84.bin", false},                                         // ł, ń
      {"\xE6\x97\xA5\xE6\x9C\xAC.bin", "\xE6\x97\xA5\xE6\x9C\xAD.bin", false},         // 日本, 日札: no case
      {"a.bin", "b.bin", false},
  };
  for (const auto& row : rows) {
    const std::optional<NameClash> blind = FindNameClash(std::vector<std::string>{row.a, row.b}, true);
    EXPECT_EQ(blind.has_value(), row.clash) << row.a << " / " << row.b;
    // When the disk keeps case, no pair clashes, since every pair differs in its bytes.
    EXPECT_FALSE(FindNameClash(std::vector<std::string>{row.a, row.b}, false)) << row.a << " / " << row.b;
  }
}

TEST(ConcurrentChecksum, HashesAGrowingFileAsItIsWritten) {
  TempDir dir;
  std::string bytes(5 * 1024 * 1024 + 17, '\0');
  // Each byte depends on its position, so a block hashed twice, skipped or out of order changes
  // the digest. At 5 MiB + 17, the last 8192-byte write is a short one.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + (i >> 9));
  testsupport::WriteBytes(dir / "whole", bytes);
  std::u16string expected;
  ASSERT_EQ(ComputeFileChecksum(dir.wide("whole"), nullptr, expected), 0u);

  std::atomic<bool> running{true};
  CConcurrentChecksum hasher(&running);
  for (int round = 0; round < 2; ++round) {
    // A file that was dropped half-way leaves nothing behind for the next one.
    testsupport::WriteBytes(dir / "dropped", bytes.substr(0, 1000));
    // Begin takes the path and the count of bytes already on disk. Abandon drops that work, and
    // the round's digest must still match the whole file.
    hasher.Begin(dir.wide("dropped"), 1000);
    hasher.Abandon();

    // The second round reuses the hasher after Finish and starts with 123457 bytes already
    // written, as a resumed download does.
    const std::size_t prefix = round == 0 ? 0 : 123457;  // a resumed file starts with bytes on disk
    testsupport::WriteBytes(dir / "growing", bytes.substr(0, prefix));
    hasher.Begin(dir.wide("growing"), prefix);
    platform::CFileHandle file;
    ASSERT_EQ(file.Open(dir.wide("growing"), platform::OpenMode::AppendAlways), 0u);
    for (std::size_t at = prefix; at < bytes.size(); at += 8192) {
      const std::size_t n = std::min<std::size_t>(8192, bytes.size() - at);
      ASSERT_EQ(file.Write(bytes.data() + at, n), 0u);
      // After each write, Advance passes the file's new length, so the hasher reads only up to
      // bytes that exist.
      hasher.Advance(at + n);
    }
    std::u16string sum;
    EXPECT_EQ(hasher.Finish(bytes.size(), sum), 0u);
    EXPECT_EQ(sum, expected) << "round " << round;
  }

  running = false;
  // With running already false, Finish reports CHECKSUM_STOPPED and empties the "x" it was given.
  hasher.Begin(dir.wide("whole"), bytes.size());
  std::u16string sum = u"x";
  EXPECT_EQ(hasher.Finish(bytes.size(), sum), CHECKSUM_STOPPED);
  EXPECT_EQ(sum, u"");
}

TEST(ConcurrentChecksum, ASmallFileIsHashedWhereItsBytesAreAndOnlyWhole) {
  TempDir dir;
  const std::string bytes(40000, 'v');
  testsupport::WriteBytes(dir / "small", bytes);
  std::u16string expected;
  ASSERT_EQ(ComputeFileChecksum(dir.wide("small"), nullptr, expected), 0u);
  std::atomic<bool> running{true};
  CConcurrentChecksum hasher(&running);
  for (int round = 0; round < 2; ++round) {
    hasher.BeginHere();
    // The 40000 bytes arrive as two 16384-byte pieces and one of 7232.
    for (std::size_t at = 0; at < bytes.size(); at += 16384)
      hasher.Take(bytes.data() + at, std::min<std::size_t>(16384, bytes.size() - at));
    std::u16string sum;
    EXPECT_EQ(hasher.Finish(bytes.size(), sum), 0u);
    EXPECT_EQ(sum, expected) << "round " << round;
    // The helper's way still works after the writer's, and the other way round.
    hasher.Begin(dir.wide("small"), bytes.size());
    EXPECT_EQ(hasher.Finish(bytes.size(), sum), 0u);
    EXPECT_EQ(sum, expected) << "round " << round;
  }
  std::u16string sum = u"x";
  hasher.BeginHere();
  hasher.Take(bytes.data(), bytes.size() - 1);
  // Finish compares the bytes taken with the expected size. 39999 of 40000 yields an error and an
  // empty sum.
  EXPECT_NE(hasher.Finish(bytes.size(), sum), 0u) << "a byte short is no digest of the file";
  EXPECT_EQ(sum, u"");
  hasher.BeginHere();
  hasher.Take(bytes.data(), bytes.size());
  // Clearing running after every byte has been taken still makes Finish report a stop rather than
  // a digest.
  running = false;
  EXPECT_EQ(hasher.Finish(bytes.size(), sum), CHECKSUM_STOPPED);
}

} // namespace
