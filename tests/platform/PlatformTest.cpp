#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Console.h"
#include "platform/Crash.h"
#include "platform/ErrorCodes.h"
#include "platform/Files.h"
#include "platform/Launch.h"
#include "platform/Utf.h"
#include "support/Environment.h"
#include "support/TempDir.h"

namespace {

using namespace platform;
using testsupport::TempDir;
namespace fs = std::filesystem;

TEST(Files, WindowsStyleResults) {
  TempDir dir;
  CFileHandle file;
  EXPECT_EQ(file.Open(dir.wide("missing.bin"), OpenMode::ReadExisting), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(CreateOneDirectory(dir.wide("a/b")), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CreateOneDirectory(dir.wide("a")), ERROR_SUCCESS);
  EXPECT_EQ(CreateOneDirectory(dir.wide("a")), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(CreateDirectoryTree(dir.wide("x/y/z")), ERROR_SUCCESS);
  EXPECT_TRUE(IsDirectory(dir.wide("x/y/z")));
  EXPECT_EQ(file.Open(dir.wide("x"), OpenMode::WriteAlways), ERROR_ACCESS_DENIED);

  std::uint64_t size = 7;
  EXPECT_EQ(GetFileSizeOf(dir.wide("missing.bin"), size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(size, 0u);
  testsupport::WriteBytes(dir / "f", "hello");
  EXPECT_EQ(GetFileSizeOf(dir.wide("f"), size), ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(CreateDirectoryTree(dir.wide("f")), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(CreateDirectoryTree(dir.wide("f/sub")), ERROR_PATH_NOT_FOUND);
}

TEST(Files, ExclusiveHolderKeepsOthersOut) {
  TempDir dir;
  testsupport::WriteBytes(dir / "f", "keep");
  CFileHandle writer;
  ASSERT_EQ(writer.Open(dir.wide("f"), OpenMode::WriteAlways, Sharing::Exclusive), ERROR_SUCCESS);
  CFileHandle other;
  EXPECT_EQ(other.Open(dir.wide("f"), OpenMode::ReadExisting, Sharing::ReadShared), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(other.Open(dir.wide("f"), OpenMode::WriteTruncate, Sharing::Exclusive), ERROR_SHARING_VIOLATION);
  writer.Close();
  EXPECT_EQ(testsupport::ReadBytes(dir / "f"), "keep") << "a refused open must not empty the file";
  EXPECT_EQ(other.Open(dir.wide("f"), OpenMode::WriteTruncate, Sharing::Exclusive), ERROR_SUCCESS);
  EXPECT_EQ(testsupport::ReadBytes(dir / "f"), "");
}

// A crash is traced with the program's words for it, and the process still ends as it would have.
// (On Windows the test framework handles a test's exceptions itself, before the process's filter.)
TEST(CrashTraceDeathTest, ACrashIsTracedThenEndsTheProcess) {
  if (kPathSeparator == u'\\') GTEST_SKIP() << "the test framework takes the exception first";
  TempDir dir;
  static std::string marker;
  marker = (dir / "traced").string();
  EXPECT_DEATH(
      {
        InstallCrashTrace(WidenUtf8(dir.path().u8string()), [](const char* what) { std::ofstream(marker) << what; });
        // The signal itself: a write through a null pointer would be caught earlier by the
        // undefined-behaviour checker of the sanitizer builds.
        std::raise(SIGSEGV);
      },
      "");
  EXPECT_EQ(testsupport::ReadBytes(dir / "traced"), "SIGSEGV (invalid memory access)");
}

// A deep install folder: every file call takes a path past the old 260- and 1024-character limits.
TEST(Files, APathOfOverAThousandCharactersWorks) {
  TempDir dir;
  std::u16string folder = dir.wide();
  while (folder.size() < 1100) folder += kPathSeparator + std::u16string(90, u'd');
  const std::u16string file = folder + kPathSeparator + u"game.pak";
  ASSERT_EQ(CreateDirectoryTree(folder), ERROR_SUCCESS);
  EXPECT_TRUE(IsDirectory(folder));
  EXPECT_FALSE(FolderHasEntries(folder));
  {
    CFileHandle out;
    ASSERT_EQ(out.Open(file + u".part", OpenMode::WriteTruncate, Sharing::SoleWriter), ERROR_SUCCESS);
    EXPECT_EQ(out.Write("bytes", 5), ERROR_SUCCESS);
  }
  EXPECT_EQ(ReplaceFileWith(file, file + u".part"), ERROR_SUCCESS);
  std::uint64_t size = 0;
  ErrorCode error = ERROR_SUCCESS;
  EXPECT_EQ(QueryPath(file, size, error), PathKind::File);
  EXPECT_EQ(size, 5u);
  EXPECT_TRUE(PathExists(file));
  EXPECT_TRUE(FolderHasEntries(folder));
  EXPECT_EQ(WriteFileAtomically(file, "replaced"), ERROR_SUCCESS);
  EXPECT_EQ(GetFileSizeOf(file, size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_GT(FreeBytesOfFileSystem(file), 0u);
  // The kind of file system is the folder's own volume's, for a folder there and one not made yet.
  EXPECT_EQ(FileSystemNameOf(folder + kPathSeparator + u"not" + kPathSeparator + u"made"), FileSystemNameOf(folder));
  EXPECT_EQ(RemoveFile(file), ERROR_SUCCESS);
  EXPECT_FALSE(PathExists(file));
}

// A setup program in a folder deeper than the shell's old limit of 260 characters still starts, in
// that folder.
TEST(Launch, AProgramDeeperThanTheShellsPathLimitStartsInItsFolder) {
  const testsupport::MarkerProgram marker = testsupport::MarkerProgramBytes();
  ASSERT_FALSE(marker.bytes.empty()) << "the marker program is built beside the tests";
  TempDir dir;
  std::u16string folder = dir.wide();
  // Deeper than 260, not much more: Wine itself starts no program whose path on the Linux side
  // passes about 460 characters, by whichever name.
  while (folder.size() < 280) folder += kPathSeparator + std::u16string(60, u'd');
  ASSERT_EQ(CreateDirectoryTree(folder), ERROR_SUCCESS);
  const std::u16string program = folder + kPathSeparator + u"setup" + WidenUtf8(marker.suffix);
  ASSERT_EQ(WriteFileAtomically(program, marker.bytes), ERROR_SUCCESS);
  fs::permissions(fs::path(NarrowUtf8(program)), fs::perms::owner_all, fs::perm_options::add);
  const fs::path started = dir / "started.txt";
  testsupport::SetEnvironment("VALDRIS_LAUNCH_MARKER", started.string());
  EXPECT_EQ(LaunchProgram(program, folder), ERROR_SUCCESS);
  testsupport::RemoveEnvironment("VALDRIS_LAUNCH_MARKER");
  // The program runs on its own: its mark is awaited (a limit, not a measure).
  for (int waited = 0; waited < 600 && testsupport::ReadBytes(started).empty(); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string where = testsupport::ReadBytes(started);
  while (!where.empty() && (where.back() == '\n' || where.back() == '\r')) where.pop_back();
  ASSERT_FALSE(where.empty()) << "the program did not start";
  // In its folder, by the long name or the short one.
  std::uint64_t size = 0;
  ErrorCode error = ERROR_SUCCESS;
  EXPECT_EQ(QueryPath(WidenUtf8(where) + kPathSeparator + u"setup" + WidenUtf8(marker.suffix), size, error),
            PathKind::File)
      << where;
}

// Another program holds a file for a moment (a scanner reading one just written): the step is tried
// again until it lets go, and not once the run is stopped.
TEST(Files, AFileHeldForAMomentIsWaitedFor) {
  TempDir dir;
  testsupport::WriteBytes(dir / "held", "old");
  testsupport::WriteBytes(dir / "fresh", "new");
  const struct {
    const char* name;
    FileStep kind;
    int leastTries;
    std::function<ErrorCode()> step;
  } rows[] = {
      {"opening it to write", FileStep::Open, 2,
       [&] {
         CFileHandle file;
         return file.Open(dir.wide("held"), OpenMode::WriteAlways, Sharing::SoleWriter);
       }},
      // Only Windows keeps a held file from being replaced; elsewhere a rename looks at no lock.
      {"replacing it", FileStep::Rename, kPathSeparator == u'\\' ? 2 : 1,
       [&] { return ReplaceFileWith(dir.wide("held"), dir.wide("fresh")); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CFileHandle holder;
    ASSERT_EQ(holder.Open(dir.wide("held"), OpenMode::ReadExisting, Sharing::Exclusive), ERROR_SUCCESS);
    // The holder lets go 300 ms after the step was first refused, whatever the machine's load.
    std::mutex mutex;
    std::condition_variable refused;
    bool wasRefused = false;
    std::thread scanner([&] {
      std::unique_lock<std::mutex> lock(mutex);
      refused.wait(lock, [&] { return wasRefused; });
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      holder.Close();
    });
    int tries = 0;
    const ErrorCode code = RetryWhileHeld(row.kind, [&] {
      const ErrorCode result = row.step();
      if (++tries == 1) {
        const std::lock_guard<std::mutex> lock(mutex);
        wasRefused = true;
        refused.notify_one();
      }
      return result;
    });
    scanner.join();
    EXPECT_EQ(code, ERROR_SUCCESS);
    EXPECT_GE(tries, row.leastTries);
  }
  EXPECT_EQ(testsupport::ReadBytes(dir / "held"), "new");

  // Stopped: refused once, and the stop is the answer (995), not the holder's refusal, so a run ends
  // as stopped rather than failed.
  CFileHandle holder;
  ASSERT_EQ(holder.Open(dir.wide("held"), OpenMode::ReadExisting, Sharing::Exclusive), ERROR_SUCCESS);
  const std::atomic<bool> running{false};
  int tries = 0;
  const ErrorCode code = RetryWhileHeld(
      FileStep::Open,
      [&] {
        ++tries;
        CFileHandle file;
        return file.Open(dir.wide("held"), OpenMode::WriteAlways, Sharing::SoleWriter);
      },
      &running);
  EXPECT_EQ(code, ERROR_OPERATION_ABORTED);
  EXPECT_EQ(tries, 1);
}

// Closing the console (a log-off, a shutdown) ends the process once the handler returns: the handler
// holds the system back until the program has stopped in order. Ctrl-C only asks.
TEST(Console, AClosedConsoleWaitsForTheOrderlyStop) {
  EXPECT_FALSE(CStopRequests::Handle(StopRequest::Interrupt)) << "nobody takes requests yet";
  std::atomic<bool> running{true};
  std::optional<CStopRequests> requests(std::in_place, &running);
  EXPECT_TRUE(CStopRequests::Handle(StopRequest::Interrupt));
  EXPECT_FALSE(running.load());

  running = true;
  std::mutex mutex;
  std::vector<std::string> order;
  const auto note = [&](const char* what) {
    const std::lock_guard<std::mutex> lock(mutex);
    order.emplace_back(what);
  };
  std::thread system([&] {
    EXPECT_TRUE(CStopRequests::Handle(StopRequest::Close));
    note("handler returned");
  });
  while (running.load()) std::this_thread::yield();
  note("stopped in order");
  requests.reset();
  system.join();
  // Only Windows ends the process after the handler; elsewhere a handler may not wait.
  if (kPathSeparator == u'\\') {
    EXPECT_EQ(order, (std::vector<std::string>{"stopped in order", "handler returned"}));
  }
  EXPECT_FALSE(CStopRequests::Handle(StopRequest::Close)) << "the program has ended: nothing to wait for";
}

TEST(Utf, ConversionsAndBadInput) {
  EXPECT_EQ(WidenUtf8("Data/a.pak"), u"Data/a.pak");
  EXPECT_EQ(WidenUtf8("\xea\xb2\x8c\xec\x9e\x84"), u"게임");
  EXPECT_EQ(WidenUtf8("\xf0\x9f\x8e\xae"), u"\U0001F3AE");
  EXPECT_EQ(WidenUtf8("ok\xff"), u"") << "a text that does not decode becomes empty";
  EXPECT_EQ(WidenUtf8("\xc0\xaf"), u"") << "overlong form";
  EXPECT_EQ(WidenUtf8("\xe0\x80"), u"") << "cut sequence";
  EXPECT_EQ(NarrowUtf8(u"게임/\U0001F3AE"), "\xea\xb2\x8c\xec\x9e\x84/\xf0\x9f\x8e\xae");
  char small[4];
  EXPECT_FALSE(NarrowUtf8To(u"abcd", small, sizeof small));
  EXPECT_TRUE(NarrowUtf8To(u"abc", small, sizeof small));
  EXPECT_STREQ(small, "abc");
}

} // namespace
