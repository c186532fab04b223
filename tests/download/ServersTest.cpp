// Several servers for one list: which addresses a list may name, a file's transfer moving to the next
// server when one fails, and large files fetched in segments over several connections and servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "WorkerFixture.h"
#include "checks/LocalFiles.h"
#include "core/StringTable.h"
#include "download/DownloadThread.h"
#include "net/Url.h"
#include "platform/Files.h"
#include "platform/Utf.h"
#include "support/FaultServer.h"
#include "transfer/FileSink.h"
#include "transfer/Servers.h"

namespace {

using checks::PartPathOf;
using checks::PartRecordPathOf;
using transfer::ListServers;
using transfer::PieceSizeFor;
using namespace download;
using namespace testsupport;

TEST(Servers, WhatAListMayNameAsItsMirrors) {
  struct Row {
    const char* name;
    std::vector<std::string> mirrors;
    bool valid;
    std::vector<std::u16string> servers;
  };
  const std::vector<Row> rows = {
      {"none", {}, true, {u"http://a/f/"}},
      {"two", {"https://b/f/", "HTTP://c:8080/f/"}, true, {u"http://a/f/", u"https://b/f/", u"HTTP://c:8080/f/"}},
      {"a missing slash is added", {"http://b/f"}, true, {u"http://a/f/", u"http://b/f/"}},
      {"the same server twice counts once", {"http://b/f/", "http://b/f/", "http://a/f/"}, true,
       {u"http://a/f/", u"http://b/f/"}},
      {"not http", {"ftp://b/f/"}, false, {}},
      {"a file path", {"/srv/game/"}, false, {}},
      {"no host", {"http:///f/"}, false, {}},
      {"a space", {"http://b/my game/"}, false, {}},
      {"a query", {"http://b/f/?x=1"}, false, {}},
      {"empty", {""}, false, {}},
      {"too many", {"http://1/", "http://2/", "http://3/", "http://4/", "http://5/", "http://6/", "http://7/", "http://8/"},
       false, {}},
  };
  for (const Row& row : rows) {
    filelist::CFileList list;
    list.m_strURL = "http://a/f/";
    list.m_vecMirrors = row.mirrors;
    std::vector<std::u16string> servers;
    std::u16string problem;
    EXPECT_EQ(ListServers(list, servers, problem), row.valid) << row.name;
    if (row.valid) EXPECT_EQ(servers, row.servers) << row.name;
    else EXPECT_FALSE(problem.empty()) << row.name;
  }
}

// A list served by two fault servers: the list's own ("URL") and a mirror.
class TwoServers : public ::testing::Test {
 protected:
  FaultServer first;
  FaultServer mirror;
  const std::string content = Pattern(300000, 11);
  filelist::CFileList List(const std::string& url = "") {
    filelist::CFileList list = MakeList(url.empty() ? first.Url("/f/") : url, {{"Data/x.pak", content}});
    list.m_vecMirrors = {mirror.Url("/f/")};
    return list;
  }
  FaultScript Plain(std::string body = "") {
    FaultScript script;
    script.body = body.empty() ? content : std::move(body);
    return script;
  }
};

// Whatever the first server does wrong, the mirror brings the file, with no message; the log names it.
TEST_F(TwoServers, AFailingServerHandsTheFileToTheNext) {
  struct Row {
    const char* name;
    std::function<void(FaultScript&)> breakIt;
    bool resumed;  // the mirror goes on from the bytes the first one sent
    std::size_t kept = 0;  // bytes of the file there before the run
  };
  const std::vector<Row> rows = {
      {"reset mid-body", [](FaultScript& s) { s.cutAfter = 120000, s.reset = true; }, true},
      {"cut short", [](FaultScript& s) { s.cutAfter = 70000; }, true},
      {"503", [](FaultScript& s) { s.status = 503; }, false},
      {"429", [](FaultScript& s) { s.status = 429; }, false},
      {"404", [](FaultScript& s) { s.status = 404; }, false},
      {"wrong length", [this](FaultScript& s) { s.body = content.substr(0, 1000); }, false},
      {"wrong bytes", [](FaultScript& s) { s.body = Pattern(300000, 99); }, false},
      {"time-out", [](FaultScript& s) { s.stallBeforeHeaders = true, s.stallMs = 3000; }, false},
      // The right length from the wrong place, as its Content-Range says: nothing of it is written.
      {"a resume answered from the file's start", [](FaultScript& s) { s.rangeFromStart = true; }, true, 1000},
  };
  for (const Row& row : rows) {
    FaultScript broken = Plain();
    row.breakIt(broken);
    first.Script("/f/Data/x.pak", broken);
    mirror.Script("/f/Data/x.pak", Plain());
    const std::size_t before = mirror.Requests().size();
    const std::string logBefore = LogText();
    Worker worker(List());
    if (row.kept > 0) worker.Write("Data/x.pak", content.substr(0, row.kept));
    const RunRecord run = worker.Run();
    EXPECT_TRUE(run.success) << row.name << ": " << run.message;
    EXPECT_EQ(run.message, "") << row.name;
    EXPECT_EQ(worker.Read("Data/x.pak"), content) << row.name;
    const std::vector<std::string> asked = mirror.Requests();
    ASSERT_EQ(asked.size(), before + 1) << row.name;
    EXPECT_EQ(asked.back().find("Range:") != std::string::npos, row.resumed) << row.name << ": " << asked.back();
    const std::string log = LogText().substr(logBefore.size());
    EXPECT_NE(log.find("file download from server - " + mirror.Url("/f/")), std::string::npos) << row.name;
    EXPECT_EQ(log.find("failed to"), std::string::npos) << row.name << ": " << log;
    if (row.kept > 0) {
      EXPECT_EQ(log.find("invalid file checksum"), std::string::npos) << row.name << ": " << log;
    }
  }
}

// A server whose answer comes fast and then crawls is left for the next, which goes on from what
// arrived: over one connection, where no idle connection is there to take its rest over.
TEST_F(TwoServers, AStreamThatCrawlsIsLeftForTheNextServer) {
  const std::string bytes = Pattern(1024 * 1024, 13);
  FaultScript crawling = Plain();
  crawling.body = bytes;
  crawling.crawlLast = 64 * 1024;
  crawling.dripBytes = 512;
  crawling.dripDelayMs = 1000;
  first.Script("/f/Data/x.pak", crawling);
  FaultScript good = Plain();
  good.body = bytes;
  mirror.Script("/f/Data/x.pak", good);
  filelist::CFileList list = MakeList(first.Url("/f/"), {{"Data/x.pak", bytes}});
  list.m_vecMirrors = {mirror.Url("/f/")};
  Worker worker(list);
  worker.thread.SetConnections(1);
  const RunRecord run = worker.Run();
  ASSERT_TRUE(run.gotResult) << "the run ended";
  EXPECT_TRUE(run.success) << run.message;
  EXPECT_EQ(worker.Read("Data/x.pak"), bytes);
  ASSERT_EQ(mirror.Requests().size(), 1u);
  EXPECT_NE(mirror.Requests()[0].find("Range:"), std::string::npos) << "the mirror goes on from what arrived";
}

TEST_F(TwoServers, AServerThatRefusesConnectionsIsPassedBy) {
  mirror.Script("/f/Data/x.pak", Plain());
  Worker worker(List("http://127.0.0.1:1/f/"));
  const RunRecord run = worker.Run();
  EXPECT_TRUE(run.success) << run.message;
  EXPECT_EQ(worker.Read("Data/x.pak"), content);
}

// The list's own server is down from the start, the first mirror sends one file with wrong bytes of
// the right size, the second holds every file: the file that did not match is asked of one server
// alone, never of the one that is down, and every file arrives, whichever way it travels.
TEST(ThreeServers, AfterAWrongFileTheRetryPassesByADeadServer) {
  FaultServer stale;
  FaultServer good;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 8; ++i) files.emplace_back("f" + std::to_string(i) + ".pak", Pattern(400000 + i, i + 1));
  for (const auto& [name, bytes] : files) {
    FaultScript plain;
    plain.body = bytes;
    good.Script("/f/" + name, plain);
    if (name == "f3.pak") plain.body = Pattern(bytes.size(), 99);
    stale.Script("/f/" + name, plain);
  }
  for (const unsigned connections : {1u, 4u}) {
    SCOPED_TRACE(connections);
    filelist::CFileList list = MakeList("http://127.0.0.1:1/f/", files);
    list.m_vecMirrors = {stale.Url("/f/"), good.Url("/f/")};
    Worker worker(list, connections);
    const RunRecord run = worker.Run();
    EXPECT_TRUE(run.success) << run.message;
    for (const auto& [name, bytes] : files) EXPECT_TRUE(worker.Read(name) == bytes) << name;
  }
}

// When every server fails, the run ends with the last failure's message; what arrived stays.
TEST_F(TwoServers, WhenEveryServerFailsTheLastFailureIsTheMessage) {
  FaultScript cut = Plain();
  cut.cutAfter = 50000;
  cut.reset = true;
  first.Script("/f/Data/x.pak", cut);
  FaultScript busy = Plain();
  busy.status = 503;
  mirror.Script("/f/Data/x.pak", busy);
  Worker worker(List());
  const RunRecord run = worker.Run();
  ASSERT_TRUE(run.gotResult);
  EXPECT_FALSE(run.success);
  EXPECT_NE(run.message.find("(503)"), std::string::npos) << run.message;
  const std::string kept = worker.Read("Data/x.pak");
  EXPECT_EQ(kept, content.substr(0, kept.size()));
  EXPECT_GT(kept.size(), 0u);
}

// Large files in segments: every piece asked for with its own range, from both servers.
class Segments : public TwoServers {
 protected:
  const std::string large = Pattern(2 * 1024 * 1024 + 12345, 5);
  filelist::CFileList LargeList() {
    filelist::CFileList list = MakeList(first.Url("/f/"), {{"big.pak", large}, {"small.pak", content}});
    list.m_vecMirrors = {mirror.Url("/f/")};
    return list;
  }
  static void Segmented(Worker& worker, bool probeFirst = false) {
    worker.thread.SetConnections(4);
    worker.thread.SetSegmentThreshold(1024 * 1024, probeFirst);
  }
  static std::size_t RangedRequests(const FaultServer& server) {
    std::size_t n = 0;
    for (const std::string& head : server.Requests()) n += head.find("Range: bytes=") != std::string::npos ? 1 : 0;
    return n;
  }
  // The list of the large and the small file on the first server alone, the large one as scripted.
  filelist::CFileList OneServer(const FaultScript& big) {
    first.Script("/f/big.pak", big);
    first.Script("/f/small.pak", Plain());
    filelist::CFileList list = LargeList();
    list.m_vecMirrors.clear();
    return list;
  }
  bool PartLeft(const Worker& worker) const {
    return std::filesystem::exists(worker.folder / "big.pak.valdris-part") ||
           std::filesystem::exists(worker.folder / "big.pak.valdris-part.record");
  }
};

// However the servers answer the pieces, the file arrives whole and verified, and no part is left.
TEST_F(Segments, ALargeFileComesInPiecesWhateverTheServersDo) {
  struct Row {
    const char* name;
    std::function<void(FaultScript&)> first;
    std::function<void(FaultScript&)> mirror;
    bool bothServe;  // pieces came from both servers
  };
  const auto fine = [](FaultScript&) {};
  const std::vector<Row> rows = {
      {"both take ranges", fine, fine, true},
      {"the first dies mid-segment", [](FaultScript& s) { s.cutAfter = 20000, s.reset = true; }, fine, true},
      {"the first is too busy", [](FaultScript& s) { s.status = 503; }, fine, false},
      {"the first sends short pieces", [](FaultScript& s) { s.cutAfter = 30000; }, fine, true},
      {"the mirror sends wrong bytes", fine, [this](FaultScript& s) { s.body = Pattern(large.size(), 99); }, true},
      {"the first sends past the asked end", [](FaultScript& s) { s.rangeToEnd = true; }, fine, true},
      {"the first asks for fewer requests (429)", [](FaultScript& s) { s.status = 429; }, fine, false},
      {"the first stalls past the time-out mid-piece", [](FaultScript& s) { s.stallAfter = 20000, s.stallMs = 4000; },
       fine, true},
      {"neither takes ranges: the file comes whole", [](FaultScript& s) { s.honourRange = false; },
       [](FaultScript& s) { s.honourRange = false; }, false},
  };
  for (const Row& row : rows) {
    FaultScript firstScript = Plain(large);
    FaultScript mirrorScript = Plain(large);
    row.first(firstScript);
    row.mirror(mirrorScript);
    first.Script("/f/big.pak", firstScript);
    mirror.Script("/f/big.pak", mirrorScript);
    first.Script("/f/small.pak", Plain());
    const std::size_t firstBefore = RangedRequests(first);
    const std::size_t mirrorBefore = RangedRequests(mirror);
    Worker worker(LargeList());
    Segmented(worker);
    const RunRecord run = worker.Run();
    EXPECT_TRUE(run.success) << row.name << ": " << run.message;
    EXPECT_EQ(worker.Read("big.pak"), large) << row.name;
    EXPECT_EQ(worker.Read("small.pak"), content) << row.name;
    EXPECT_FALSE(PartLeft(worker)) << row.name;
    if (row.bothServe) {
      EXPECT_GT(RangedRequests(first), firstBefore) << row.name;
      EXPECT_GT(RangedRequests(mirror), mirrorBefore) << row.name;
    }
    // Records stay per entry and in order: the large file's come before the small one's.
    ASSERT_FALSE(run.progress.empty()) << row.name;
    EXPECT_EQ(run.progress.front().nFileIndex, 0) << row.name;
    EXPECT_EQ(run.progress.back().nFileIndex, 1) << row.name;
  }
}

// A mirror that crawls does not hold its pieces: a piece far behind the other server's pace is taken
// from it (a piece of this size would take it about half a minute, past the run's limit here).
TEST_F(Segments, APieceOnACrawlingMirrorIsTakenOver) {
  first.Script("/f/big.pak", Plain(large));
  FaultScript crawling = Plain(large);
  crawling.dripBytes = 1024;
  crawling.dripDelayMs = 200;
  mirror.Script("/f/big.pak", crawling);
  first.Script("/f/small.pak", Plain());
  Worker worker(LargeList());
  Segmented(worker);
  const RunRecord run = worker.Run();
  ASSERT_TRUE(run.gotResult) << "the run ended";
  EXPECT_TRUE(run.success) << run.message;
  EXPECT_EQ(worker.Read("big.pak"), large);
  EXPECT_FALSE(PartLeft(worker));
}

// A mirror that sends each answer fast and then its last bytes at a crawl: the crawl, not the fast
// start, is its pace, and the rest of each such file is taken over by the good server (at the
// average pace the take-over would wait over half a minute a file, past the run's limit here).
TEST_F(Segments, AnAnswerThatCrawlsAtItsEndIsTakenOver) {
  FaultScript crawling;
  crawling.crawlLast = 64 * 1024;
  crawling.dripBytes = 512;
  crawling.dripDelayMs = 1000;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 6; ++i) {
    files.emplace_back("m" + std::to_string(i) + ".pak", Pattern(800 * 1024 + i, 20 + i));
    first.Script("/f/" + files.back().first, Plain(files.back().second));
    crawling.body = files.back().second;
    mirror.Script("/f/" + files.back().first, crawling);
  }
  filelist::CFileList list = MakeList(first.Url("/f/"), files);
  list.m_vecMirrors = {mirror.Url("/f/")};
  Worker worker(list);
  worker.thread.SetConnections(4);
  const RunRecord run = worker.Run();
  ASSERT_TRUE(run.gotResult) << "the run ended";
  EXPECT_TRUE(run.success) << run.message;
  for (const auto& [name, bytes] : files) EXPECT_EQ(worker.Read(name), bytes) << name;
  EXPECT_GT(mirror.Requests().size(), 0u) << "the mirror had its share";
}

// Two servers hold an older version of the files: a file ends as a mismatch only once every server
// has sent it alone, and a server whose file did not match is asked last for the rest of the run.
TEST_F(Segments, StaleServersAreTriedAloneThenAskedLast) {
  FaultServer good;
  const std::string second = Pattern(large.size(), 6);
  for (FaultServer* stale : {&first, &mirror}) {
    stale->Script("/f/big.pak", Plain(Pattern(large.size(), 7)));
    stale->Script("/f/big2.pak", Plain(Pattern(large.size(), 8)));
  }
  good.Script("/f/big.pak", Plain(large));
  good.Script("/f/big2.pak", Plain(second));
  filelist::CFileList list = MakeList(first.Url("/f/"), {{"big.pak", large}, {"big2.pak", second}});
  list.m_vecMirrors = {mirror.Url("/f/"), good.Url("/f/")};
  Worker worker(list);
  Segmented(worker);
  const std::string before = LogText();
  const RunRecord run = worker.Run();
  ASSERT_TRUE(run.success) << run.message;
  EXPECT_EQ(worker.Read("big.pak"), large);
  EXPECT_EQ(worker.Read("big2.pak"), second);
  // The first file: once from every server, then from each alone until the good one; the second
  // (taken in ahead, perhaps before the stale ones were known) once more at most, from the good one.
  const std::string log = LogText().substr(before.size());
  EXPECT_LE(CountOf(log, "invalid file checksum so re-download"), 4) << log;
  EXPECT_LE(run.summary.nBytesFetched, 6 * large.size());
}

// When nothing goes wrong every byte comes once, each piece with its own range (an idle connection
// that takes over the tail of another's piece asks for that tail alone).
TEST_F(Segments, EveryByteComesOnce) {
  first.Script("/f/big.pak", Plain(large));
  mirror.Script("/f/big.pak", Plain(large));
  first.Script("/f/small.pak", Plain());
  Worker worker(LargeList());
  Segmented(worker);
  const RunRecord run = worker.Run();
  ASSERT_TRUE(run.success) << run.message;
  EXPECT_EQ(run.summary.nBytesFetched, large.size() + content.size());
  EXPECT_GE(RangedRequests(first) + RangedRequests(mirror), large.size() / PieceSizeFor(large.size()) + 1);
}

// A cap on the run's speed holds for all its connections and servers together: the pieces of a file
// over four connections and two servers take at least as long as the cap allows (load only makes a
// run longer, so only the lower bound is asserted; the rate's exactness is a benchmark's).
TEST_F(Segments, ACapHoldsForEveryConnectionTogether) {
  first.Script("/f/big.pak", Plain(large));
  mirror.Script("/f/big.pak", Plain(large));
  first.Script("/f/small.pak", Plain());
  Worker worker(LargeList());
  Segmented(worker);
  constexpr std::uint64_t kCap = 1024 * 1024;
  worker.thread.SetRateLimit(kCap);
  const auto started = std::chrono::steady_clock::now();
  const RunRecord run = worker.Run();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(run.success) << run.message;
  EXPECT_EQ(worker.Read("big.pak"), large);
  EXPECT_GT(RangedRequests(first) + RangedRequests(mirror), 2u);
  const std::uint64_t total = large.size() + content.size();
  EXPECT_EQ(run.summary.nBytesFetched, total);
  const double burstBytes = net::CBandwidth::kBurstMs * kCap / 1000;
  EXPECT_GE(took.count(), static_cast<long long>((total - burstBytes) * 1000 / kCap));
}

// The list's answer is the run's first word on its server's distance, when the list came from that
// server: a large file from a server far away goes in pieces at once, not first as one stream.
TEST_F(Segments, TheListsAnswerSaysWhetherTheServerIsFarAway) {
  const struct {
    const char* name;
    std::u16string origin;
    std::uint32_t answerMs;
    bool piecesAtOnce;
  } rows[] = {
      {"far, the same server", net::OriginOf(platform::WidenUtf8(first.Url("/"))), 60, true},
      {"near, the same server", net::OriginOf(platform::WidenUtf8(first.Url("/"))), 1, false},
      {"far, another server", net::OriginOf(platform::WidenUtf8(mirror.Url("/"))), 60, false},
  };
  for (const auto& row : rows) {
    Worker worker(OneServer(Plain(large)));
    Segmented(worker, true);
    worker.thread.SetListAnswer({row.origin, row.answerMs, u"HTTP/1.1"});
    const std::size_t before = first.Requests().size();
    const RunRecord run = worker.Run();
    ASSERT_TRUE(run.success) << row.name << ": " << run.message;
    EXPECT_EQ(worker.Read("big.pak"), large) << row.name;
    // The first request for the file says how it began: a piece, or the whole file as one stream.
    const std::vector<std::string> asked = first.Requests();
    const auto firstAsk = std::find_if(asked.begin() + static_cast<std::ptrdiff_t>(before), asked.end(),
                                       [](const std::string& head) { return head.rfind("GET /f/big.pak ", 0) == 0; });
    ASSERT_TRUE(firstAsk != asked.end()) << row.name;
    EXPECT_EQ(firstAsk->find("Range: bytes=") != std::string::npos, row.piecesAtOnce) << row.name;
  }
}

// A large file starts as one stream; a slow one goes on in segments, and what it brought stays.
TEST_F(Segments, ASlowStreamGoesOnInSegments) {
  FaultScript slow = Plain(large);
  slow.dripBytes = 32 * 1024;
  slow.dripDelayMs = 20;
  Worker worker(OneServer(slow));
  Segmented(worker, true);
  const std::string before = LogText();
  const RunRecord run = worker.Run();
  EXPECT_TRUE(run.success) << run.message;
  EXPECT_EQ(worker.Read("big.pak"), large);
  EXPECT_FALSE(PartLeft(worker));
  EXPECT_EQ(CountOf(LogText().substr(before.size()), "file download segment mode"), 1);
  // The first stream is closed once the pieces take over, not left open (the server filling the
  // connection) until the worker's connection is used again: before the pieces' answers end.
  const std::vector<std::string> events = first.Events();
  const auto cut = std::find(events.begin(), events.end(), "cut /f/big.pak");
  EXPECT_TRUE(cut != events.end() && std::find(cut, events.end(), "sent /f/big.pak") != events.end())
      << "the slow stream was cut while its pieces were still to come: " << ::testing::PrintToString(events);
  EXPECT_GE(run.summary.nBytesFetched, large.size() + content.size());
  std::vector<std::string> heads;
  for (const std::string& head : first.Requests())
    if (head.find("big.pak") != std::string::npos) heads.push_back(head);
  ASSERT_GT(heads.size(), 2u);
  EXPECT_EQ(heads[0].find("Range:"), std::string::npos) << "one stream first";
  for (std::size_t i = 1; i < heads.size(); ++i)
    EXPECT_EQ(heads[i].find("Range: bytes=0-"), std::string::npos) << "what the stream brought is kept: " << heads[i];
}

// One server that dies mid-segment ends the run (nothing is asked again by itself); the next run
// keeps the pieces that arrived and asks only for the rest.
TEST_F(Segments, WithOneServerAFailureEndsTheRunAndTheNextKeepsThePieces) {
  FaultScript dying = Plain(large);
  dying.cutAfter = 100000;
  dying.reset = true;
  Worker worker(OneServer(dying));
  Segmented(worker);
  const RunRecord failed = worker.Run();
  ASSERT_TRUE(failed.gotResult);
  EXPECT_FALSE(failed.success);
  EXPECT_FALSE(std::filesystem::exists(worker.folder / "big.pak"));
  EXPECT_TRUE(PartLeft(worker));

  // What the records name (the large file's pieces, and what the connections brought of the next
  // file meanwhile) is kept: the next run fetches only the rest, every byte once.
  std::uint64_t kept = 0;
  for (const auto& [name, bytes] : {std::pair<std::string, std::uint64_t>{"big.pak", large.size()},
                                    std::pair<std::string, std::uint64_t>{"small.pak", content.size()}}) {
    const std::u16string local = platform::WidenUtf8((worker.folder / name).u8string());
    kept += transfer::RecordedPartBytes(PartPathOf(local), PartRecordPathOf(local), bytes, Md5Of(name == "big.pak" ? large : content));
  }
  EXPECT_GT(kept, 0u);
  first.Script("/f/big.pak", Plain(large));
  const RunRecord run = worker.Run();
  EXPECT_TRUE(run.success) << run.message;
  EXPECT_EQ(worker.Read("big.pak"), large);
  EXPECT_FALSE(PartLeft(worker));
  EXPECT_EQ(run.summary.nBytesFetched + kept, large.size() + content.size());
}

TEST_F(Segments, AStopKeepsThePiecesForTheNextRun) {
  FaultScript slow = Plain(large);
  slow.dripBytes = 16384;
  slow.dripDelayMs = 20;
  Worker worker(OneServer(slow));
  Segmented(worker);
  ASSERT_TRUE(worker.thread.Start());
  // Stopped once the part's record names bytes that arrived (a record is written only then), however
  // long a busy machine takes to get there.
  const auto recordPath = worker.folder / "big.pak.valdris-part.record";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(recordPath) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  worker.thread.Stop();
  const RunRecord stopped = Collect(worker.queue, 5000);
  ASSERT_TRUE(stopped.gotResult);
  EXPECT_FALSE(stopped.success);
  EXPECT_EQ(stopped.message, "");
  EXPECT_TRUE(PartLeft(worker));
  const std::string record = ReadBytes(worker.folder / "big.pak.valdris-part.record");
  EXPECT_EQ(record.substr(0, 14), "valdris-part 2");

  first.Script("/f/big.pak", Plain(large));
  const RunRecord run = worker.Run();
  EXPECT_TRUE(run.success) << run.message;
  EXPECT_EQ(worker.Read("big.pak"), large);
  // The first record of the second run starts from what the first one kept.
  ASSERT_FALSE(run.progress.empty());
  EXPECT_GT(run.progress.front().dwResumedFrom, 0u);
}

// A disk that fills during a segmented file says so; the pieces written stay for later.
TEST_F(Segments, AFullDiskMidSegmentSaysSo) {
  first.Script("/f/big.pak", Plain(large));
  mirror.Script("/f/big.pak", Plain(large));
  Worker worker(LargeList());
  Segmented(worker);
  worker.FillDiskAfter(600000);
  const RunRecord run = worker.Run();
  ASSERT_TRUE(run.gotResult);
  EXPECT_FALSE(run.success);
  EXPECT_EQ(run.message, platform::NarrowUtf8(core::LoadResString(core::IDS_INSUFFICIENT_SPACE)));
  EXPECT_FALSE(std::filesystem::exists(worker.folder / "big.pak"));
  EXPECT_TRUE(PartLeft(worker));
}

} // namespace
