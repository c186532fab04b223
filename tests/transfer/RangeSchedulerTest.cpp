// The run's scheduler of byte ranges on its own, against a scripted server that drips its answers:
// which pieces the connections take, when they split an open range, what they hold ahead, and the
// records of the parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "checks/LocalFiles.h"
#include "platform/Clock.h"
#include "platform/Utf.h"
#include "support/FaultServer.h"
#include "support/TempDir.h"
#include "support/TestData.h"
#include "transfer/FileSink.h"
#include "transfer/RangeScheduler.h"
#include "transfer/Servers.h"

namespace {

using checks::PartPathOf;
using checks::PartRecordPathOf;
using namespace testsupport;
using namespace transfer;
namespace fs = std::filesystem;

// A scheduler over `connections` connections to one server, its files in a folder of their own.
struct Scheduled {
  explicit Scheduled(unsigned connections) : servers({platform::WidenUtf8(server.Url("/f/"))}, &platform::TickCount32) {
    net::CWininet::AllowConnectionsPerServer(connections);
    std::vector<CRangeScheduler::Connection> list;
    for (unsigned i = 0; i < connections; ++i) {
      clients.push_back(std::make_unique<net::CHttpClient>());
      sinks.push_back(std::make_unique<CFileSink>());
      list.push_back({clients.back().get(), sinks.back().get()});
    }
    scheduler = std::make_unique<CRangeScheduler>(servers, std::move(list), &platform::TickCount32);
  }
  std::u16string Local(const std::string& name) const { return platform::WidenUtf8((dir / name).u8string()); }
  CRangeScheduler::Job JobOf(const std::string& name, const std::string& bytes, bool onePiece) const {
    return {platform::WidenUtf8(name), PartPathOf(Local(name)), PartRecordPathOf(Local(name)), bytes.size(),
            Md5Of(bytes), 0, 0, {}, onePiece ? bytes.size() : 0, {}};
  }
  // Waits until the file is whole (or no longer running); its state.
  CRangeScheduler::State WaitFor(CRangeScheduler::Key key) {
    std::uint64_t received = 0;
    CRangeScheduler::State state = CRangeScheduler::State::Running;
    for (int i = 0; i < 3000 && state == CRangeScheduler::State::Running; ++i)
      state = scheduler->Wait(key, 20, received);
    return state;
  }
  // The order in which the files were first asked for.
  std::vector<std::string> FirstAsked(const std::vector<std::string>& names) const {
    std::vector<std::pair<std::size_t, std::string>> first;
    const std::vector<std::string> heads = server.Requests();
    for (const std::string& name : names)
      for (std::size_t i = 0; i < heads.size(); ++i)
        if (heads[i].find("/f/" + name + " ") != std::string::npos) {
          first.emplace_back(i, name);
          break;
        }
    std::sort(first.begin(), first.end());
    std::vector<std::string> order;
    for (const auto& [at, name] : first) order.push_back(name);
    return order;
  }
  // Whether any byte of the file was asked for by two requests.
  bool AskedTwice(const std::string& name, std::size_t size) const {
    std::vector<int> asked(size, 0);
    for (const std::string& head : server.Requests()) {
      if (head.find("/f/" + name + " ") == std::string::npos) continue;
      std::size_t first = 0;
      std::size_t last = size - 1;
      if (const std::size_t at = head.find("Range: bytes="); at != std::string::npos)
        std::sscanf(head.c_str() + at, "Range: bytes=%zu-%zu", &first, &last);
      for (std::size_t i = first; i <= std::min(last, size - 1); ++i)
        if (++asked[i] > 1) return true;
    }
    return false;
  }

  FaultServer server;
  TempDir dir;
  CServerSet servers;
  std::vector<std::unique_ptr<CFileSink>> sinks;  // each outlives its client, which closes it
  std::vector<std::unique_ptr<net::CHttpClient>> clients;
  std::unique_ptr<CRangeScheduler> scheduler;
};

FaultScript Dripping(const std::string& bytes) {
  FaultScript script;
  script.body = bytes;
  script.dripBytes = 16 * 1024;
  script.dripDelayMs = 10;
  return script;
}

// Files taken in list order, whole or in pieces; an idle connection splits the largest open range
// when no piece is left, beyond what the connection at work asked for; every file arrives whole, and
// no byte is asked for twice.
TEST(RangeScheduler, ConnectionsTakeWorkInListOrderAndSplitWhenIdle) {
  enum class Splits { Never, Always, May };
  struct Row {
    const char* name;
    std::vector<std::size_t> sizes;
    unsigned connections;
    bool onePiece;
    Splits splits;        // whether a connection takes over the tail of another's range
  };
  const std::vector<Row> rows = {
      {"one connection: each file in its turn, whole", {600000, 300000, 500000}, 1, true, Splits::Never},
      {"more files than connections, too small to split", {200000, 200000, 200000, 200000, 200000}, 4, true,
       Splits::Never},
      {"one file, four connections: its range is split", {3000000}, 4, true, Splits::Always},
      {"a large file in pieces", {3000000}, 3, false, Splits::May},
      {"files of several sizes", {900000, 100000, 2000000, 300000}, 3, true, Splits::May},
  };
  for (const Row& row : rows) {
    Scheduled s(row.connections);
    std::vector<std::string> names;
    std::vector<std::string> bodies;
    for (std::size_t i = 0; i < row.sizes.size(); ++i) {
      names.push_back("file" + std::to_string(i) + ".pak");
      bodies.push_back(Pattern(row.sizes[i], static_cast<int>(i) + 3));
      s.server.Script("/f/" + names.back(), Dripping(bodies.back()));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::uint64_t kept = 0;
      ASSERT_FALSE(s.scheduler->Add(static_cast<CRangeScheduler::Key>(i), s.JobOf(names[i], bodies[i], row.onePiece), kept))
          << row.name;
      EXPECT_EQ(kept, 0u) << row.name;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(s.WaitFor(static_cast<CRangeScheduler::Key>(i)), CRangeScheduler::State::Done) << row.name;
      EXPECT_EQ(ReadBytes(s.dir / (names[i] + ".valdris-part")), bodies[i]) << row.name << ": " << names[i];
      EXPECT_FALSE(s.AskedTwice(names[i], bodies[i].size())) << row.name << ": " << names[i];
    }
    // The connections take the first files of the list at once (their requests may reach the server
    // in any order), later files as those are done; one connection takes them one after another.
    std::vector<std::string> asked = s.FirstAsked(names);
    const auto atOnce = static_cast<std::ptrdiff_t>(std::min<std::size_t>(row.connections, names.size()));
    ASSERT_EQ(asked.size(), names.size()) << row.name;
    std::sort(asked.begin(), asked.begin() + atOnce);
    EXPECT_TRUE(std::equal(asked.begin(), asked.begin() + atOnce, names.begin())) << row.name;
    if (row.connections == 1) {
      EXPECT_EQ(asked, names) << row.name << ": one after another, in list order";
    }
    if (row.splits != Splits::May) {
      EXPECT_EQ(s.scheduler->Splits() > 0, row.splits == Splits::Always) << row.name;
    }
    // A split leaves no answer unread: every connection is kept.
    EXPECT_LE(static_cast<unsigned>(s.server.MostOpenAtOnce()), row.connections) << row.name;
    for (std::size_t i = 0; i < names.size(); ++i) s.scheduler->Remove(static_cast<CRangeScheduler::Key>(i), true);
    for (const std::string& name : names) EXPECT_FALSE(fs::exists(s.dir / (name + ".valdris-part"))) << row.name;
  }
}

// What the files after a key hold ahead: their count and the bytes they still have to bring.
TEST(RangeScheduler, WhatIsHeldAheadIsCounted) {
  Scheduled s(1);
  FaultScript stalled;
  stalled.body = Pattern(300000, 1);
  stalled.stallBeforeHeaders = true;
  stalled.stallMs = 5000;
  s.server.Script("/f/a.pak", stalled);
  std::uint64_t kept = 0;
  for (CRangeScheduler::Key key = 0; key < 3; ++key)
    ASSERT_FALSE(s.scheduler->Add(key, s.JobOf("f" + std::to_string(key), Pattern(300000 + key, 1), true), kept));
  std::size_t files = 0;
  std::uint64_t bytes = 0;
  s.scheduler->Ahead(0, files, bytes);
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(bytes, 300001u + 300002u);
  s.scheduler->Ahead(2, files, bytes);
  EXPECT_EQ(files, 0u);
}

// A stop keeps what the connections wrote, named by each part's record, for the next scheduler; a
// record of another version, or one damaged, is not taken; a part that got nothing is not left.
TEST(RangeScheduler, RecordsKeepWhatArrivedAndOnlyThat) {
  const std::string bytes = Pattern(2000000, 7);
  TempDir keep;
  std::u16string part;
  std::u16string record;
  {
    Scheduled s(2);
    FaultScript slow = Dripping(bytes);
    slow.dripDelayMs = 30;
    s.server.Script("/f/big.pak", slow);
    FaultScript stalled;
    stalled.body = Pattern(400000, 2);
    stalled.stallBeforeHeaders = true;
    stalled.stallMs = 10000;
    s.server.Script("/f/never.pak", stalled);
    std::uint64_t kept = 0;
    ASSERT_FALSE(s.scheduler->Add(0, s.JobOf("big.pak", bytes, false), kept));
    ASSERT_FALSE(s.scheduler->Add(1, s.JobOf("never.pak", Pattern(400000, 2), true), kept));
    std::uint64_t received = 0;
    for (int i = 0; i < 500 && received < 300000; ++i) s.scheduler->Wait(0, 20, received);
    ASSERT_GE(received, 300000u);
    s.scheduler.reset();
    EXPECT_FALSE(fs::exists(s.dir / "never.pak.valdris-part"));
    for (const char* name : {"big.pak.valdris-part", "big.pak.valdris-part.record"}) fs::copy_file(s.dir / name, keep / name);
    part = platform::WidenUtf8((keep / "big.pak.valdris-part").u8string());
    record = platform::WidenUtf8((keep / "big.pak.valdris-part.record").u8string());
  }
  const std::uint64_t recorded = RecordedPartBytes(part, record, bytes.size(), Md5Of(bytes));
  EXPECT_GE(recorded, 300000u - 64 * 1024);
  std::vector<PartPiece> pieces;
  ASSERT_TRUE(ReadPartRecord(part, record, bytes.size(), Md5Of(bytes), pieces));
  const std::string held = ReadBytes(keep / "big.pak.valdris-part");
  for (const PartPiece& piece : pieces)
    EXPECT_EQ(held.substr(piece.start, piece.at - piece.start), bytes.substr(piece.start, piece.at - piece.start));
  EXPECT_EQ(RecordedPartBytes(part, record, bytes.size(), Md5Of(Pattern(2000000, 8))), 0u) << "another version";
  EXPECT_EQ(RecordedPartBytes(part, record, bytes.size() + 1, Md5Of(bytes)), 0u) << "another size";
  const std::string text = ReadBytes(keep / "big.pak.valdris-part.record");
  for (const std::string& damaged : {text.substr(0, text.size() / 2), text + "5 4 3\n", text + "x\n"}) {
    WriteBytes(keep / "big.pak.valdris-part.record", damaged);
    EXPECT_EQ(RecordedPartBytes(part, record, bytes.size(), Md5Of(bytes)), 0u) << damaged;
  }
}

} // namespace
