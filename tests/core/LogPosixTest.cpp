// What only a POSIX system lets a test arrange for the log: its folder removed while its file is open,
// a disk that fills up, one that takes no writes at all.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

#include "core/Log.h"
#include "platform/Utf.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// A small file system of its own, mounted for one test and unmounted at its end.
class SmallDisk {
 public:
  explicit SmallDisk(unsigned long flags) {
    if (geteuid() != 0) {
      m_why = "mounting a small file system needs root";
      return;
    }
    if (mount("tmpfs", m_dir.path().c_str(), "tmpfs", flags, "size=64k") != 0) m_why = std::strerror(errno);
  }
  ~SmallDisk() {
    if (m_why.empty()) umount(m_dir.path().c_str());
  }
  const std::string& Why() const { return m_why; }
  fs::path operator/(const std::string& name) const { return m_dir / name; }

 private:
  TempDir m_dir;
  std::string m_why;
};

// Decodes UTF-16LE bytes of ASCII text.
std::string Ascii(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) text.push_back(bytes[i]);
  return text;
}

TEST(LogFolder, RemovedIsMadeAgainOnlyInFlatMode) {
  TempDir dir;
  const fs::path folder = dir / "logs";
  core::CLog log;
  log.SetFolder(platform::WidenUtf8(folder.string()));
  log.SetName(u"Mervo_Downloader");
  log.m_nFileMode = core::LOG_FILE_SINGLE;
  log.Write(core::LOG_INFO, u"one");
  fs::remove_all(folder);
  log.Write(core::LOG_INFO, u"two");
  log.Write(core::LOG_INFO, u"three");
  EXPECT_EQ(Ascii(testsupport::ReadBytes(folder / "Mervo_Downloader.txt")), "two\r\nthree\r\n");

  log.m_nFolderMode = core::LOG_FOLDER_DAILY;
  fs::remove_all(folder);
  log.Write(core::LOG_INFO, u"dropped");  // the dated folder's parent is gone
  EXPECT_FALSE(fs::exists(folder));
}

// Whatever the log's disk refuses, the program goes on: lines are lost, nothing else; once the disk
// has room again the next line is written.
TEST(LogDisk, AFullDiskLosesLinesAndTheLogComesBack) {
  SmallDisk disk(0);
  if (!disk.Why().empty()) GTEST_SKIP() << disk.Why();
  core::CLog log;
  log.SetFolder(platform::WidenUtf8((disk / "logs").string()));
  log.SetName(u"Mervo_Downloader");
  log.m_nFileMode = core::LOG_FILE_SINGLE;
  const fs::path file = disk / "logs/Mervo_Downloader.txt";
  const std::u16string line(400, u'x');
  for (int i = 0; i < 200; ++i) log.Write(core::LOG_INFO, u"%s", line);  // 160 KB into 64 KB
  const auto full = fs::file_size(file);
  EXPECT_LE(full, 64u * 1024);
  log.Write(core::LOG_INFO, u"%s", line);
  EXPECT_EQ(fs::file_size(file), full) << "a full disk takes nothing more";

  fs::rename(file, disk / "logs/old.txt");  // a support script takes the day's file away
  fs::remove(disk / "logs/old.txt");
  log.Write(core::LOG_INFO, u"back");
  EXPECT_EQ(testsupport::ReadBytes(file), std::string("b\0a\0c\0k\0\r\0\n\0", 12));
}

TEST(LogDisk, AReadOnlyDiskIsSilent) {
  SmallDisk disk(MS_RDONLY);
  if (!disk.Why().empty()) GTEST_SKIP() << disk.Why();
  core::CLog log;
  EXPECT_FALSE(log.SetFolder(platform::WidenUtf8((disk / "logs").string())));
  log.SetName(u"Mervo_Downloader");
  for (int i = 0; i < 3; ++i) log.Write(core::LOG_INFO, u"line %d", i);
  EXPECT_FALSE(fs::exists(disk / "logs"));
}

} // namespace
