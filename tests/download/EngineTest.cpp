/*
 * Tests the worker's thread base, the message queue between worker and window, the result record,
 * the per-file decision table, the choice to patch and the worker's folder creation. Each test
 * builds its own objects and needs no server. PollingBody and CountedRecord exist so the tests can
 * count starts of a thread body and live records.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/DownloadThread.h"
#include "download/EntryDecision.h"
#include "download/Messages.h"
#include "download/Thread.h"
#include "platform/Files.h"
#include "support/TempDir.h"

namespace {

using namespace download;
using checks::CHECKSUM_STOPPED;
using testsupport::TempDir;
using Clock = std::chrono::steady_clock;

// A body that counts its starts and polls every 5 ms until it is stopped or told to end by itself,
// so a stop is seen within one poll.
class PollingBody : public CThread {
 public:
  // The body thread reads runs and endByItself, so it must end before these members are destroyed.
  ~PollingBody() override { Stop(); }
  std::atomic<int> runs{0};
  std::atomic<bool> endByItself{false};

 protected:
  bool Run() override {
    ++runs;
    while (IsRunning() && !endByItself) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
  }
};

// Stop on an idle object, then two starts: one ended by Stop, one by the body returning true.
TEST(Thread, StartStopAndRestart) {
  PollingBody body;
  body.Stop();  // idle: nothing to do
  EXPECT_FALSE(body.IsRunning());

  ASSERT_TRUE(body.Start());
  EXPECT_TRUE(body.IsRunning());
  const auto start = Clock::now();
  body.Stop();
  // With a 5 ms poll the body sees the stop well inside 200 ms.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200)) << "a polling body ends long before 1000 ms";
  EXPECT_FALSE(body.IsRunning());

  body.endByItself = true;
  ASSERT_TRUE(body.Start());
  // Waits at most 200 × 5 ms = 1000 ms for the body to return by itself.
  for (int i = 0; i < 200 && body.IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(body.IsRunning()) << "a body that returns leaves the object idle";
  body.Stop();
  // One run per Start, so 2 shows neither start was lost or doubled.
  EXPECT_EQ(body.runs.load(), 2);
}

// The body returns at once, so it may already have ended when Start or Stop is called; 200 starts
// must give exactly 200 runs, whether or not a Stop came between them.
TEST(Thread, BodyThatEndsAtOnceNeverRaces) {
  PollingBody body;
  body.endByItself = true;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(body.Start());
    if (i % 2 == 0) body.Stop();
  }
  body.Stop();
  EXPECT_EQ(body.runs.load(), 200);
}

// Counts live records, so the test sees exactly when the queue or a message frees one.
struct CountedRecord : MessageRecord {
  static inline std::atomic<int> alive{0};
  CountedRecord() { ++alive; }
  ~CountedRecord() override { --alive; }
};

TEST(Messages, OwnershipPassesAndGoneTargetsGetNothing) {
  TargetHandle gone;
  {
    CMessageQueue queue;
    gone = queue.Handle();
    EXPECT_TRUE(IsTargetAlive(gone));
    // Posting moves the record into the queue; the received message then owns it.
    EXPECT_TRUE(PostToTarget(gone, 7, std::make_unique<CountedRecord>()));
    CMessageQueue::Message message;
    ASSERT_TRUE(queue.Wait(message, 1000));
    EXPECT_EQ(message.id, 7u);
    EXPECT_EQ(CountedRecord::alive.load(), 1);
    // Freeing the received record brings the count back to 0 before the next post.
    message.record.reset();
    // This record stays unread, so only the queue's destructor can free it.
    EXPECT_TRUE(PostToTarget(gone, 8, std::make_unique<CountedRecord>()));  // left in the queue
  }
  EXPECT_EQ(CountedRecord::alive.load(), 0) << "a queue that goes frees what it still holds";
  EXPECT_FALSE(IsTargetAlive(gone));
  // Posting to a handle whose queue is gone returns false, and the count stays 0, so the record
  // passed in is not kept anywhere.
  EXPECT_FALSE(PostToTarget(gone, 7, std::make_unique<CountedRecord>()));
  EXPECT_EQ(CountedRecord::alive.load(), 0);
  EXPECT_FALSE(IsTargetAlive(0));
}

// A message of 300 units is cut to 255, one of exactly 255 is kept whole, and an empty one stays
// empty.
TEST(Messages, ResultTextIsCutAt255AndNotPostedToAGoneWindow) {
  const struct {
    std::u16string text;
    std::size_t expected;
  } rows[] = {{std::u16string(300, u'x'), 255}, {std::u16string(255, u'y'), 255}, {u"", 0}};
  for (const auto& row : rows) {
    const auto record = MakeResultRecord(false, row.text);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::u16string(record->szMessage), row.text.substr(0, row.expected));
  }
  CMessageQueue queue;
  CDownloadThread worker(queue.Handle());
  ASSERT_TRUE(worker.PostResult(false));
  CMessageQueue::Message posted;
  ASSERT_TRUE(queue.Wait(posted, 1000));
  // With target 0, PostResult still returns true, but nothing reaches the queue within 100 ms.
  worker.SetTarget(0);
  EXPECT_TRUE(worker.PostResult(true));
  CMessageQueue::Message message;
  EXPECT_FALSE(queue.Wait(message, 100)) << "no result for a window that is gone";
}

// The listed size is 5000 throughout; the checksum callback runs only for a local file of that
// size. For example, 1000 bytes gives Resume from 1000 unless the file was sent whole before. The
// four LocalFileState values are, going by the row names, existence, regular file, size error and
// size.
TEST(EntryDecision, TableOfTheLocalFile) {
  using core::LOG_ERROR;
  using core::LOG_INFO;
  using core::LOG_WARNING;
  // The digest is compared exactly: the row with the same letters in lower case is re-downloaded.
  const std::u16string listed = u"0CC175B9C0F1B6A831C399E269772661";
  struct Row {
    const char* name;
    LocalFileState local;
    bool sentWholeBefore;
    platform::ErrorCode checksumResult;
    std::u16string checksumText;
    EntryAction action;
    std::uint64_t resumeFrom;
    std::uint16_t level;
    std::u16string_view log;
    platform::ErrorCode code;
    int checksums;  // how often the digest was computed
  };
  const Row rows[] = {
      {"missing", {false, true, 0, 0}, false, 0, u"", EntryAction::Download, 0, LOG_INFO, u"", 0, 0},
      {"a FIFO or folder", {true, false, 0, 0}, false, 0, u"", EntryAction::Refuse, 0, LOG_ERROR,
       u"local path is not a regular file so download stop - (%ld)", 5, 0},
      {"size unreadable", {true, true, 5, 0}, false, 0, u"", EntryAction::Download, 0, LOG_ERROR,
       u"failed to get file size so re-download", 0, 0},
      {"shorter: resumed", {true, true, 0, 1000}, false, 0, u"", EntryAction::Resume, 1000, LOG_INFO,
       u"file download relay mode", 0, 0},
      {"shorter after a whole transfer", {true, true, 0, 1000}, true, 0, u"", EntryAction::Download, 0, LOG_WARNING,
       u"local file is smaller so re-download", 0, 0},
      {"bigger", {true, true, 0, 5001}, false, 0, u"", EntryAction::Download, 0, LOG_WARNING,
       u"local file is bigger so re-download", 0, 0},
      {"same size, checksum stopped", {true, true, 0, 5000}, false, CHECKSUM_STOPPED, u"", EntryAction::Download, 0,
       LOG_INFO, u"", 0, 1},
      {"same size, checksum failed", {true, true, 0, 5000}, false, 5, u"", EntryAction::Download, 0, LOG_ERROR,
       u"failed to get file checksum so re-download - (%ld)", 5, 1},
      {"same size, digest matches", {true, true, 0, 5000}, false, 0, listed, EntryAction::Verified, 0, LOG_INFO,
       u"file checksum is valid so download skip", 0, 1},
      {"same size, digest differs only in case", {true, true, 0, 5000}, false, 0, u"0cc175b9c0f1b6a831c399e269772661",
       EntryAction::Download, 0, LOG_WARNING, u"invalid file checksum so re-download", 0, 1},
  };
  for (const Row& row : rows) {
    int checksums = 0;
    const EntryDecision decision =
        DecideEntry(row.local, 5000, listed, row.sentWholeBefore, [&](std::u16string& text) {
          ++checksums;
          text = row.checksumText;
          return row.checksumResult;
        });
    EXPECT_EQ(decision.action, row.action) << row.name;
    EXPECT_EQ(decision.resumeFrom, row.resumeFrom) << row.name;
    EXPECT_EQ(decision.logFormat, row.log) << row.name;
    // A row with no log text leaves the level unchecked.
    if (!row.log.empty()) {
      EXPECT_EQ(decision.logLevel, row.level) << row.name;
    }
    // A code is logged exactly when the row's code is nonzero.
    EXPECT_EQ(decision.logWithCode, row.code != 0) << row.name;
    EXPECT_EQ(decision.code, row.code) << row.name;
    EXPECT_EQ(checksums, row.checksums) << row.name;
  }
}

// By these rows, a patch needs an existing regular file with a readable size above zero, a listed
// index, no earlier whole transfer and free helper names; the decision must be Download or Resume,
// never Verified.
TEST(EntryDecision, WhenAFileIsPatched) {
  EntryDecision fetch;
  fetch.action = EntryAction::Download;
  EntryDecision resume;
  resume.action = EntryAction::Resume;
  EntryDecision valid;
  valid.action = EntryAction::Verified;
  const LocalFileState there{true, true, 0, 4000};
  const struct {
    const char* name;
    EntryDecision decision;
    LocalFileState local;
    bool listedIndex, sentWholeBefore, helperNamesFree, patched;
  } rows[] = {
      {"an invalid file with an index", fetch, there, true, false, true, true},
      {"a shorter file (perhaps another version)", resume, there, true, false, true, true},
      {"no index listed", fetch, there, false, false, true, false},
      {"a valid file", valid, there, true, false, true, false},
      {"no file", fetch, {false, true, 0, 0}, true, false, true, false},
      {"an empty file", fetch, {true, true, 0, 0}, true, false, true, false},
      {"a folder", fetch, {true, false, 0, 4000}, true, false, true, false},
      {"a size that cannot be read", fetch, {true, true, 5, 0}, true, false, true, false},
      {"after a whole transfer that did not match", fetch, there, true, true, true, false},
      {"a listed file named as the patch's own", fetch, there, true, false, false, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(ShouldPatch(row.decision, row.local, row.listedIndex, row.sentWholeBefore, row.helperNamesFree), row.patched)
        << row.name;
}

TEST(Worker, MakesSubDirectoriesOfEveryLevel) {
  TempDir dir;
  // Target 0: no window gets messages; only the folder handling is used here.
  CDownloadThread worker(0);
  worker.SetDownloadPath(dir.wide());
  std::u16string name = u"Data/a.pak";
  std::u16string directory = u"unchanged";
  // The name is cut at its last slash: the part before it is created as folders under the download
  // path, the leaf stays in name, and directory gets the full folder path.
  EXPECT_EQ(worker.MakeSubDirectory(name, directory), platform::ERROR_SUCCESS);
  EXPECT_EQ(name, u"a.pak");
  EXPECT_EQ(directory, dir.wide("Data"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Data"));

  name = u"Maps/World/x.map";
  EXPECT_EQ(worker.MakeSubDirectory(name, directory), platform::ERROR_SUCCESS);
  EXPECT_EQ(name, u"x.map");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Maps/World"));

  name = u"a.pak";
  directory = u"unchanged";
  EXPECT_EQ(worker.MakeSubDirectory(name, directory), platform::ERROR_SUCCESS);
  EXPECT_EQ(name, u"a.pak");
  // With no slash, nothing is created and directory keeps its earlier value.
  EXPECT_EQ(directory, u"unchanged") << "a name without a folder";
}

} // namespace
