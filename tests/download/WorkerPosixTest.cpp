// What only a POSIX system lets a test arrange: a file system that fills up, or takes no writing.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>
#include <unistd.h>

#include "WorkerFixture.h"
#include "download/DownloadThread.h"
#include "support/FaultServer.h"

namespace {

using namespace download;
using namespace testsupport;

const ::testing::Environment* const kLog = &LogEnvironment::Instance();

// A run of a list of one file, Data/x.pak, from the server into the folder (the disk said to have
// room); what it posted.
RunRecord RunOneFile(FaultServer& server, const std::string& content, const std::filesystem::path& folder) {
  FaultScript plain;
  plain.body = content;
  server.Script("/f/Data/x.pak", plain);
  CMessageQueue queue;
  CDownloadThread thread(queue.Handle());
  thread.SetFileList(MakeList(server.Url("/f/"), {{"Data/x.pak", content}}));
  thread.SetDownloadPath(platform::WidenUtf8(folder.string()));
  WorkerMediator mediator = DefaultWorkerMediator(2000);
  mediator.freeSpace = [](std::u16string_view) { return 1ULL << 40; };
  thread.SetMediator(mediator);
  if (!thread.Start()) return RunRecord();
  RunRecord run = Collect(queue);
  thread.Stop();
  return run;
}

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

} // namespace
