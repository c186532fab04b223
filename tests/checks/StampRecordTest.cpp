// The quick check's record: a stamp counts only for the name and digest it was recorded with, only
// when the file's times are safely older than the record, and only from a sound record of this
// folder and list. Anything else reads every file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "checks/StampRecord.h"
#include "platform/Utf.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace {

using namespace checks;
using namespace testsupport;
namespace fs = std::filesystem;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

filelist::CFileList ListOf(std::vector<std::pair<std::string, std::string>> entries) {
  filelist::CFileList list;
  list.m_strVersion = "2017.12.27.1";
  for (auto& [name, digest] : entries) {
    filelist::FileInfo info;
    info.Name = name;
    info.CheckSum = digest;
    list.m_vecFileInfo.push_back(info);
  }
  return list;
}

TEST(StampRecord, OnlyASoundRecordOfThisFolderAndListCounts) {
  TempDir dir;
  const std::u16string path = platform::WidenUtf8((dir / "record.txt").u8string());
  const std::u16string folder = u"/games/VALDRIS";
  const std::int64_t longAgo = NowNs() - 3600'000'000'000;
  const filelist::CFileList list =
      ListOf({{"Data/a.pak", "00aa"}, {"name with spaces.bin", "00bb"}, {"fresh.bin", "00cc"}, {"missing.bin", "00dd"}});
  const std::vector<StampEntry> entries = {{0, {100, 7, longAgo}},
                                           {1, {200, 8, longAgo}},
                                           // Changed after the record's moment (or in its tick): proves nothing.
                                           {2, {300, 9, NowNs() + 3600'000'000'000}}};
  ASSERT_EQ(CStampRecord::Save(path, folder, list, entries), platform::ERROR_SUCCESS);
  const std::string sound = ReadBytes(dir / "record.txt");
  // The lines as every build has written them, so a record of an earlier build is read as one.
  EXPECT_EQ(sound.substr(0, sound.find('\n', sound.find("list ")) + 1),
            "valdris-stamps 1\nfolder /games/VALDRIS\nlist 2017.12.27.1\n");
  EXPECT_NE(sound.find("\n00aa 100 7 " + std::to_string(longAgo) + " Data/a.pak\n"), std::string::npos) << sound;
  EXPECT_EQ(sound.substr(sound.size() - 6), "end 3\n");

  CStampRecord record;
  std::string why;
  ASSERT_TRUE(record.Load(path, folder, list, why)) << why;
  EXPECT_EQ(record.Size(), 3u);
  ASSERT_NE(record.Trusted(0), nullptr);
  EXPECT_EQ(record.Trusted(0)->changed, 7u);
  EXPECT_NE(record.Trusted(1), nullptr);
  EXPECT_EQ(record.Trusted(2), nullptr) << "a file changed in the record's own tick";
  EXPECT_EQ(record.Trusted(3), nullptr) << "not recorded";
  EXPECT_EQ(record.Trusted(4), nullptr) << "past the list";

  // The same version's list in another order, and one whose digest of a.pak is another.
  const filelist::CFileList reordered =
      ListOf({{"missing.bin", "00dd"}, {"name with spaces.bin", "00bb"}, {"Data/a.pak", "00ff"}});
  ASSERT_TRUE(record.Load(path, folder, reordered, why)) << why;
  EXPECT_NE(record.Trusted(1), nullptr) << "found by its name";
  EXPECT_EQ(record.Trusted(2), nullptr) << "another digest listed: the file is read";
  EXPECT_EQ(record.Trusted(0), nullptr);

  const struct {
    const char* name;
    std::string bytes;
    std::u16string folder;
    std::string version;
    std::string why;
  } rows[] = {
      {"another folder", sound, u"/games/OTHER", "2017.12.27.1", "of another folder"},
      {"another list", sound, folder, "2018.01.01.1", "of another list"},
      {"cut short", sound.substr(0, sound.size() - 10), folder, "2017.12.27.1", "cut short"},
      {"its end line lost", sound.substr(0, sound.rfind("end ")), folder, "2017.12.27.1", "cut short"},
      {"a count that is not its entries'", sound.substr(0, sound.rfind("end ")) + "end 2\n", folder, "2017.12.27.1",
       "broken"},
      {"a line edited by hand", sound.substr(0, sound.find("00aa")) + "00aa x y z Data/a.pak\n" +
                                    sound.substr(sound.find('\n', sound.find("00aa")) + 1),
       folder, "2017.12.27.1", "broken"},
      {"not a record", "hello\n", folder, "2017.12.27.1", "not a record"},
      {"empty", "", folder, "2017.12.27.1", "not a record"},
  };
  for (const auto& row : rows) {
    WriteBytes(dir / "record.txt", row.bytes);
    CStampRecord other;
    filelist::CFileList rowList = list;
    rowList.m_strVersion = row.version;
    EXPECT_FALSE(other.Load(path, row.folder, rowList, why)) << row.name;
    EXPECT_EQ(why, row.why) << row.name;
    EXPECT_EQ(other.Trusted(0), nullptr) << row.name;
  }

  // A record far larger than the list could make (here a sparse 1 GiB; the size of a disk alike) is
  // never read.
  std::error_code error;
  fs::resize_file(dir / "record.txt", std::uintmax_t{1} << 30, error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_FALSE(record.Load(path, folder, list, why));
  EXPECT_EQ(why, "too large");
  EXPECT_FALSE(record.Load(platform::WidenUtf8((dir / "none.txt").u8string()), folder, list, why));
  EXPECT_EQ(why, "none yet");
}

} // namespace
