// What only a POSIX system lets a test arrange: a file system that fills up, or takes no writing.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "WorkerFixture.h"
#include "download/DownloadThread.h"
#include "support/FaultServer.h"

namespace {

using namespace download;
using namespace testsupport;

const ::testing::Environment* const kLog = &LogEnvironment::Instance();

// A run of a list of `files` from the server into the folder (the disk said to have room); what it
// posted.
RunRecord RunFiles(FaultServer& server, const std::vector<std::pair<std::string, std::string>>& files,
                   const std::filesystem::path& folder, bool quick = false) {
  for (const auto& [name, content] : files) {
    FaultScript plain;
    plain.body = content;
    server.Script("/f/" + name, plain);
  }
  CMessageQueue queue;
  CDownloadThread thread(queue.Handle());
  thread.SetFileList(MakeList(server.Url("/f/"), files));
  thread.SetDownloadPath(platform::WidenUtf8(folder.string()));
  thread.SetQuickCheck(quick);
  WorkerMediator mediator = DefaultWorkerMediator(2000);
  mediator.freeSpace = [](std::u16string_view) { return 1ULL << 40; };
  thread.SetMediator(mediator);
  if (!thread.Start()) return RunRecord();
  RunRecord run = Collect(queue);
  thread.Stop();
  return run;
}

RunRecord RunOneFile(FaultServer& server, const std::string& content, const std::filesystem::path& folder) {
  return RunFiles(server, {{"Data/x.pak", content}}, folder);
}

// An exFAT disk as many Linux systems mount one (a file through a loop device, FUSE): names alike
// but for case are one file there, and a file's change time is its last write's.
class ExfatDisk {
 public:
  ExfatDisk() {
    if (geteuid() != 0) {
      m_why = "mounting a disk image needs root";
      return;
    }
    const std::string image = (m_dir / "disk.img").string();
    const std::string point = Path().string();
    std::filesystem::create_directory(Path());
    if (std::system(("truncate -s 32M '" + image + "' && mkfs.exfat '" + image + "' >/dev/null 2>&1").c_str()) != 0) {
      m_why = "no mkfs.exfat here (exfatprogs)";
      return;
    }
    const std::string device = m_dir / "device";
    if (std::system(("losetup -f --show '" + image + "' > '" + device + "' 2>/dev/null").c_str()) != 0) {
      m_why = "no loop device here";
      return;
    }
    m_device = ReadBytes(device);
    while (!m_device.empty() && m_device.back() == '\n') m_device.pop_back();
    if (std::system(("mount.exfat-fuse -o noatime '" + m_device + "' '" + point + "' >/dev/null 2>&1").c_str()) != 0) {
      m_why = "no FUSE exFAT mount here (exfat-fuse, /dev/fuse)";
      return;
    }
    m_bMounted = true;
  }
  ~ExfatDisk() {
    if (m_bMounted) std::system(("umount '" + Path().string() + "'").c_str());
    if (!m_device.empty()) std::system(("losetup -d '" + m_device + "'").c_str());
  }
  ExfatDisk(const ExfatDisk&) = delete;
  ExfatDisk& operator=(const ExfatDisk&) = delete;

  // Empty once mounted; else why it could not be.
  const std::string& Why() const { return m_why; }
  std::filesystem::path Path() const { return m_dir / "mnt"; }

 private:
  TempDir m_dir;
  std::string m_device;
  std::string m_why;
  bool m_bMounted = false;
};

// The disk fills up during a transfer (another program took the space after the check): the user is
// told it is the disk, not the network, and what was written stays for a resume.
TEST(DiskFull, DuringATransferTheMessageSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  TempDir mountPoint;
  if (mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no tmpfs here: " << std::strerror(errno);
  {
    FaultServer server;
    const std::string content = Pattern(200000, 7);
    const RunRecord run = RunOneFile(server, content, mountPoint / "VALDRIS");
    ASSERT_TRUE(run.gotResult);
    EXPECT_FALSE(run.success);
    EXPECT_EQ(run.message, "Insufficient free space in storage.");
    EXPECT_EQ(CountOf(LogText(), "[ERROR] failed to download file - (112)"), 1);
    const std::string partial = ReadBytes(mountPoint / "VALDRIS/Data/x.pak");
    EXPECT_GT(partial.size(), 0u);
    EXPECT_EQ(partial, content.substr(0, partial.size()));
  }
  EXPECT_EQ(umount(mountPoint.path().c_str()), 0);
}

// An install folder on a disk that takes no writing: the message names the folder that refuses, not
// a file that is not there.
TEST(ReadOnlyDisk, TheMessageNamesTheFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  TempDir mountPoint;
  if (mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no tmpfs here: " << std::strerror(errno);
  std::filesystem::create_directory(mountPoint / "VALDRIS");
  if (mount("tmpfs", mountPoint.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k") != 0) {
    umount(mountPoint.path().c_str());
    GTEST_SKIP() << "no read-only remount here: " << std::strerror(errno);
  }
  {
    FaultServer server;
    const RunRecord run = RunOneFile(server, Pattern(1000, 7), mountPoint / "VALDRIS");
    ASSERT_TRUE(run.gotResult);
    EXPECT_FALSE(run.success);
    EXPECT_EQ(run.message.rfind("This program is not allowed to write in " + (mountPoint / "VALDRIS/Data").string() + ".", 0),
              0u)
        << run.message;
    EXPECT_NE(run.message.find("(19)"), std::string::npos) << run.message;
    EXPECT_TRUE(server.Requests().empty()) << "nothing is asked for a file that cannot be made";
  }
  EXPECT_EQ(umount(mountPoint.path().c_str()), 0);
}

// On a case-blind disk two names alike but for case are one file: the list is refused before
// anything is fetched, as on Windows. And a file there rewritten with its size and last write kept
// looks unchanged by its stamp: the quick check reads it again and fetches the listed one.
TEST(ExfatDisk, NamesAlikeButForCaseClashAndStampsAreNotTrusted) {
  ExfatDisk disk;
  if (!disk.Why().empty()) GTEST_SKIP() << disk.Why();
  const std::filesystem::path folder = disk.Path() / "VALDRIS";
  {
    FaultServer server;
    const RunRecord run =
        RunFiles(server, {{"Data/x.bin", Pattern(1000, 1)}, {"data/X.bin", Pattern(1000, 2)}}, folder);
    ASSERT_TRUE(run.gotResult);
    EXPECT_FALSE(run.success);
    EXPECT_EQ(run.message, "Invalid File List.");
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(CountOf(LogText(), "Data/x.bin and data/X.bin: the same file"), 1);
  }
  FaultServer server;
  const std::string content = Pattern(300000, 3);
  const std::filesystem::path file = folder / "Data/x.pak";
  // Both times set (FUSE's exFAT ignores a last write set alone), an hour back.
  const auto setAnHourBack = [&file] {
    const struct timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  // Fetched, then recorded by a quick check with a stamp safely older than the record.
  ASSERT_TRUE(RunFiles(server, {{"Data/x.pak", content}}, folder, true).success);
  setAnHourBack();
  ASSERT_TRUE(RunFiles(server, {{"Data/x.pak", content}}, folder, true).success);
  std::string changed = content;
  changed[1000] ^= 0x55;
  WriteBytes(file, changed);
  setAnHourBack();
  const std::size_t asked = server.Requests().size();
  const RunRecord run = RunFiles(server, {{"Data/x.pak", content}}, folder, true);
  EXPECT_TRUE(run.success) << run.message;
  EXPECT_EQ(run.summary.nValid, 0u);
  EXPECT_GT(server.Requests().size(), asked);
  EXPECT_TRUE(ReadBytes(file) == content) << "the changed file is fetched again";
  EXPECT_GE(CountOf(LogText(), "quick check: every file is read - this disk keeps no change time of its own"), 3);
}

} // namespace
