// Small files fetched ahead over a server that speaks HTTP/2: many requests ride few connections at
// once, and a server that closes its connections after a few requests (GOAWAY) or takes one stream
// a connection loses nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "WorkerFixture.h"
#include "net/Wininet.h"
#include "platform/Clock.h"
#include "platform/Utf.h"
#include "support/NginxServer.h"
#include "support/TempDir.h"
#include "support/TestData.h"
#include "transfer/Prefetcher.h"

namespace {

using transfer::CPrefetcher;
using testsupport::NginxServer;

const ::testing::Environment* const kLog = &testsupport::LogEnvironment::Instance();

bool Trust(const NginxServer& server) {
  std::ifstream pem(server.Certificate());
  std::string problem;
  return net::CWininet::TrustOneMoreAuthority(
      std::string(std::istreambuf_iterator<char>(pem), std::istreambuf_iterator<char>()), problem);
}

std::size_t Lines(const std::string& path) {
  std::ifstream in(path);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

TEST(Streams, ManySmallFilesRideFewConnections) {
  constexpr std::uint32_t kFiles = 400;
  constexpr unsigned kStreams = 64;
  const struct {
    const char* name;
    std::string directives;
    std::size_t mostConnections;  // the connections that carried the requests, at most
    std::uint32_t leastAhead;     // files that came ahead, at least (the others are the worker's)
  } rows[] = {
      {"streams beside each other", "", 4, kFiles},
      {"a GOAWAY after every 25 requests", "keepalive_requests 25;", kFiles, kFiles / 2},
      {"one stream a connection", "http2_max_concurrent_streams 1;", kFiles, kFiles / 2},
  };
  testsupport::TempDir logs;
  for (const auto& row : rows) {
    const std::string log = (logs / (std::to_string(&row - rows) + ".log")).string();
    NginxServer server({}, 0, true, "IP:127.0.0.1", "access_log " + log + " streams; " + row.directives);
    ASSERT_TRUE(server.Started()) << row.name;
    // Each server has a certificate of its own: one more authority each.
    ASSERT_TRUE(Trust(server)) << row.name;
    std::vector<CPrefetcher::Job> jobs;
    std::vector<std::string> bodies;
    for (std::uint32_t i = 0; i < kFiles; ++i) {
      bodies.push_back(testsupport::Pattern(4096 + i, i + 1));
      server.Put("f/" + std::to_string(i), bodies.back());
      jobs.push_back(CPrefetcher::Job{i, u"f/" + platform::WidenUtf8(std::to_string(i)), bodies.back().size()});
    }
    std::vector<std::unique_ptr<net::CHttpClient>> clients;
    for (unsigned i = 0; i < kStreams; ++i) clients.push_back(std::make_unique<net::CHttpClient>());
    const std::atomic<bool> running{true};
    transfer::CServerSet servers({platform::WidenUtf8(server.Url("/"))}, &platform::TickCount32);
    std::uint32_t ahead = 0;
    {
      CPrefetcher prefetcher(std::move(jobs), std::move(clients), servers, &running, CPrefetcher::kBudgetFarAway,
                             kStreams);
      // The worker comes late: what is not on the wire by its turn would be its own to fetch.
      for (int wait = 0; wait < 3000 && Lines(log) < row.leastAhead; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (std::uint32_t i = 0; i < kFiles; ++i) {
        std::string body;
        std::size_t from = 0;
        if (!prefetcher.Take(i, body, from)) continue;  // the worker would fetch it in its turn
        ++ahead;
        ASSERT_EQ(body, bodies[i]) << row.name << ": file " << i;
      }
    }
    EXPECT_GE(ahead, row.leastAhead) << row.name;
    server.Stop();  // the access log is written out
    std::ifstream in(log);
    std::set<std::string> connections;
    std::size_t overHttp2 = 0;
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string connection, protocol;
      fields >> connection >> protocol;
      connections.insert(connection);
      overHttp2 += protocol == "HTTP/2.0";
    }
    EXPECT_EQ(overHttp2, ahead) << row.name << ": every file ahead came over HTTP/2";
    EXPECT_LE(connections.size(), row.mostConnections) << row.name;
  }
}

// A file changed in place is patched from its old version over a server that speaks HTTP/2: the block
// index and the changed ranges come, and no more than about them.
TEST(Streams, APatchComesFromAServerOfStreams) {
  testsupport::TempDir logs;
  const std::string requests = (logs / "requests.log").string();
  NginxServer server({}, 0, true, "IP:127.0.0.1", "access_log " + requests + " streams;");
  ASSERT_TRUE(server.Started() && Trust(server));
  constexpr std::uint32_t kBlock = 1024;
  const std::string old = testsupport::Pattern(300 * 1024, 1);
  std::string fresh = old;
  fresh.replace(100000, 40000, testsupport::Pattern(40000, 2));
  const std::string index = testsupport::BlockIndexBytes(fresh, kBlock);
  server.Put("files/game.pak", fresh);
  server.Put("files/.blocks/game.pak.blocks", index);
  filelist::CFileList list = testsupport::MakeList(server.Url("/files/"), {{"game.pak", fresh}});
  list.m_vecFileInfo[0].Blocks = testsupport::BlockIndexEntry("game.pak", index);
  const std::size_t logMark = testsupport::LogText().size();
  testsupport::Worker worker(list);
  worker.Write("game.pak", old);
  const testsupport::RunRecord run = worker.Run();
  ASSERT_TRUE(run.success) << run.message;
  EXPECT_EQ(worker.Read("game.pak"), fresh);
  const std::string log = testsupport::LogText().substr(logMark);
  EXPECT_NE(log.find("file patch success - reused "), std::string::npos) << log;
  EXPECT_LE(run.summary.nBytesFetched, index.size() + 40000 + 2 * kBlock);
  server.Stop();
  std::ifstream in(requests);
  const std::string asked((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(asked.find("HTTP/2.0 200 /files/.blocks/game.pak.blocks"), std::string::npos) << asked;
  EXPECT_NE(asked.find(" 206 /files/game.pak"), std::string::npos) << asked;
}

} // namespace
