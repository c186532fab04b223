#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "JsonLine.h"
#include "Signing.h"
#include "checks/LocalFiles.h"
#include "checks/StampRecord.h"
#include "filelist/FileList.h"
#include "platform/Files.h"
#include "support/Environment.h"
#include "support/FaultServer.h"
#include "support/NginxServer.h"
#include "support/Process.h"
#include "support/PublishGame.h"
#include "support/TempDir.h"
#include "support/TestData.h"
#include "support/TestKeys.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// A server with a file list and its files; the list's version can be changed.
struct Published {
  FaultServer server;
  TempDir state;
  TempDir install;
  std::vector<std::pair<std::string, std::string>> files = {
      {"Data/big.pak", Pattern(3 * 1024 * 1024, 1)}, {"readme.txt", Pattern(1000, 2)}};

  void Publish(const std::string& version = "2017.12.27.1", int dripDelayMs = 0) {
    PublishGame(server, files, version, 64 * 1024, dripDelayMs);
  }
  ChildProcess Run(std::vector<std::string> extra = {}, bool input = false) {
    std::vector<std::string> args = {"--filelist", server.Url("/filelist.json"), "--folder", install.path().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return ChildProcess(VALDRIS_GET, args, state.path().string(), input);
  }
  bool AllPresent() const {
    for (const auto& [name, bytes] : files)
      if (ReadBytes(install / name) != bytes) return false;
    return true;
  }
  // Waits until the big file has some bytes, but not all.
  std::uintmax_t WaitForPartial() const {
    for (int i = 0; i < 500; ++i) {
      std::error_code ec;
      const auto size = fs::file_size(install / "Data/big.pak", ec);
      if (!ec && size > 0) return size;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
};

// Each line of standard output, parsed as one JSON object.
std::vector<Json::Value> JsonLines(const std::string& out) {
  std::vector<Json::Value> lines;
  std::istringstream in(out);
  std::string text;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  while (std::getline(in, text)) {
    Json::Value value;
    std::string error;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &error) && value.isObject())
        << "not one JSON object: " << text;
    lines.push_back(value);
  }
  return lines;
}

TEST(ValdrisGet, HelpAndUsage) {
  TempDir state;
  ChildProcess help(VALDRIS_GET, {"--help"}, state.path().string());
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_NE(help.Out().find("Usage: valdris-get"), std::string::npos);
  EXPECT_NE(help.Out().find("(default: ~/DOWNLOAD/VALDRIS)"), std::string::npos) << help.Out();
  // Wrong usage is exit status 2, and a wrong value is named.
  const struct {
    std::vector<std::string> args;
    const char* named;
  } rows[] = {
      {{"--bogus"}, "'--bogus'"},
      {{"--folder", ""}, "--folder needs a value"},
      {{"--filelist", ""}, "--filelist needs a value"},
      {{"--folder"}, "'--folder'"},
      {{"--connections", "17"}, "'17'"},
      {{"--limit-rate", "2MB"}, "'2MB'"},
      {{"--limit-rate=-1"}, "'-1'"},
      {{"--limit-rate"}, "--limit-rate needs a value"},
      {{"--progress=xml"}, "'xml'"},
      // Text in another encoding would read as empty and the default folder be used.
      {{"--folder", "/tmp/J\xfcrgen"}, "--folder is not valid UTF-8"},
      {{"--filelist", "http://127.0.0.1/\xff.json"}, "--filelist is not valid UTF-8"},
  };
  for (const auto& row : rows) {
    ChildProcess wrong(VALDRIS_GET, row.args, state.path().string());
    EXPECT_EQ(wrong.Wait(), 2) << row.args[0];
    EXPECT_NE(wrong.Err().find(row.named), std::string::npos) << wrong.Err();
  }
}

// With --progress=json every record is a line a program can read: the list's totals, each entry's
// start, progress and end in list order, and the result with the run's summary; a failure and a
// stop end with their result line too.
TEST(ValdrisGet, JsonLinesTellEveryRecordAndTheResult) {
  Published p;
  p.Publish();
  const std::uint64_t total = p.files[0].second.size() + p.files[1].second.size();
  const auto check = [&](const std::vector<Json::Value>& lines, const char* how) {
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines.front()["event"].asString(), "start");
    EXPECT_EQ(lines.front()["files"].asUInt64(), 2u);
    EXPECT_EQ(lines.front()["bytes"].asUInt64(), total);
    int current = -1;
    bool done = true;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      const Json::Value& line = lines[i];
      const std::string event = line["event"].asString();
      if (event == "entry") {
        EXPECT_TRUE(done) << "an entry starts after the one before ended";
        EXPECT_EQ(line["index"].asInt(), ++current);
        EXPECT_EQ(line["name"].asString(), p.files[static_cast<std::size_t>(current)].first);
        done = false;
      } else if (event == "progress") {
        EXPECT_EQ(line["index"].asInt(), current);
        EXPECT_LE(line["received"].asUInt64(), line["size"].asUInt64());
        EXPECT_TRUE(line.isMember("speed") && line.isMember("seconds_left") && line.isMember("total_percent"));
      } else {
        EXPECT_EQ(event, "done");
        EXPECT_EQ(line["index"].asInt(), current);
        EXPECT_EQ(line["how"].asString(), how);
        done = true;
      }
    }
    EXPECT_EQ(current, 1);
    EXPECT_TRUE(done);
    const Json::Value& result = lines.back();
    EXPECT_EQ(result["event"].asString(), "result");
    EXPECT_TRUE(result["success"].asBool());
    EXPECT_EQ(result["exit_code"].asInt(), 0);
    const bool fetched = std::string(how) == "downloaded";
    EXPECT_EQ(result["downloaded"].asUInt(), fetched ? 2u : 0u);
    EXPECT_EQ(result["valid"].asUInt(), fetched ? 0u : 2u);
    EXPECT_EQ(result["bytes_received"].asUInt64(), fetched ? total : 0u);
    EXPECT_EQ(result["bytes_of_files"].asUInt64(), fetched ? total : 0u);
  };
  ChildProcess first = p.Run({"--progress=json"});
  EXPECT_EQ(first.Wait(), 0) << first.Err();
  check(JsonLines(first.Out()), "downloaded");
  ChildProcess second = p.Run({"--progress", "json", "--quiet"});
  EXPECT_EQ(second.Wait(), 0) << second.Err();
  check(JsonLines(second.Out()), "valid");

  ChildProcess unreachable(
      VALDRIS_GET,
      {"--progress=json", "--filelist", "http://127.0.0.1:1/x.json", "--folder", p.install.path().string()},
      p.state.path().string());
  EXPECT_EQ(unreachable.Wait(), 1);
  const std::vector<Json::Value> failed = JsonLines(unreachable.Out());
  ASSERT_EQ(failed.size(), 1u) << unreachable.Out();
  EXPECT_FALSE(failed[0]["success"].asBool());
  EXPECT_EQ(failed[0]["exit_code"].asInt(), 1);
  EXPECT_NE(failed[0]["message_id"].asUInt(), 0u);
  EXPECT_NE(failed[0]["message"].asString().find("(12029)"), std::string::npos) << unreachable.Out();

  TempDir other;
  p.Publish("2017.12.27.1", 100);
  ChildProcess stopped(
      VALDRIS_GET, {"--progress=json", "--filelist", p.server.Url("/filelist.json"), "--folder", other.path().string()},
      p.state.path().string());
  for (int i = 0; i < 500 && !fs::exists(other / "Data/big.pak.valdris-part"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stopped.Signal(SIGTERM);
  EXPECT_EQ(stopped.Wait(), 130);
  const std::vector<Json::Value> lines = JsonLines(stopped.Out());
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back()["stopped"].asBool()) << stopped.Out();
  EXPECT_EQ(lines.back()["exit_code"].asInt(), 130);
}

// A file fetched again after a corrupt copy says so in the JSON stream (its count starts over).
TEST(ValdrisGet, JsonLinesSayAFileStartsOver) {
  Published p;
  p.files = {{"voice.wav", Pattern(200000, 3)}};
  p.Publish();
  FaultScript corruptOnce;
  corruptOnce.body = p.files[0].second;
  corruptOnce.wrongTimes = 1;
  p.server.Script("/game/voice.wav", corruptOnce);
  ChildProcess run = p.Run({"--progress=json", "--connections", "1"});
  EXPECT_EQ(run.Wait(), 0) << run.Err();
  const std::vector<Json::Value> lines = JsonLines(run.Out());
  int restarts = 0;
  for (const Json::Value& line : lines)
    if (line["event"].asString() == "restart") {
      ++restarts;
      EXPECT_EQ(line["name"].asString(), "voice.wav");
      EXPECT_LT(line["received"].asUInt64(), p.files[0].second.size());
    }
  EXPECT_EQ(restarts, 1) << run.Out();
}

// Each JSON object is one line for every reader: the characters some readers take as line ends are
// escaped, and every text reads back as it was.
TEST(ValdrisGet, JsonTextsStayOnTheirLine) {
  const std::string name = "a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d\x01\"\\e\xC3\xA9";
  const std::string line = CJsonLine("entry").Text("name", name).Line();
  EXPECT_EQ(line.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(line.find("\xE2\x80\xA9"), std::string::npos);
  EXPECT_EQ(line.find("\xC2\x85"), std::string::npos);
  const std::vector<Json::Value> read = JsonLines(line + "\n");
  ASSERT_EQ(read.size(), 1u) << line;
  EXPECT_EQ(read[0]["name"].asString(), name);
}

// --verify says what a run would do with each file, and the bytes it would fetch, without writing
// anything into the install folder; it exits 1 while something is to do, 0 once nothing is.
TEST(ValdrisGet, VerifyReportsEachStateAndWritesNothing) {
  Published p;
  const std::string old = Pattern(256 * 1024, 7);
  std::string fresh = old;
  fresh.replace(100000, 5000, Pattern(5000, 8));
  p.files = {{"valid.bin", Pattern(3000, 1)},
             {"missing.bin", Pattern(4000, 2)},
             {"partial.bin", Pattern(50000, 3)},
             {"corrupt.bin", Pattern(6000, 4)},
             {"patch.pak", fresh},
             {"Blocked/x.bin", Pattern(100, 5)}};
  p.Publish();
  FaultScript indexScript;
  indexScript.body = BlockIndexBytes(fresh, 4096);
  p.server.Script("/game/.blocks/patch.pak.blocks", indexScript);
  filelist::CFileList list = MakeList(p.server.Url("/game/"), p.files);
  list.m_vecFileInfo[4].Blocks = BlockIndexEntry("patch.pak", indexScript.body);
  FaultScript document;
  document.body = filelist::SerializeJsonText(list);
  p.server.Script("/filelist.json", document);
  WriteBytes(p.install / "valid.bin", p.files[0].second);
  WriteBytes(p.install / "partial.bin", p.files[2].second.substr(0, 20000));
  WriteBytes(p.install / "corrupt.bin", Pattern(6000, 9));
  WriteBytes(p.install / "patch.pak", old);
  fs::create_directories(p.install / "Blocked/x.bin");  // a folder where the file goes
  // Helper files an earlier run left: beside a valid file, and a part of another version beside a
  // missing one. A run removes both.
  WriteBytes(p.install / "valid.bin.valdris-part", Pattern(3000, 6));
  WriteBytes(p.install / "valid.bin.valdris-part.record", "valdris-part 2\n");
  WriteBytes(p.install / "missing.bin.valdris-part", Pattern(4000, 6));
  WriteBytes(p.install / "missing.bin.valdris-part.record", "valdris-part 2\n");

  const auto snapshot = [&] {
    std::string all;
    for (const auto& item : fs::recursive_directory_iterator(p.install.path()))
      all += item.path().string() + (item.is_regular_file() ? ":" + ReadBytes(item.path()) : "/") + "\n";
    return all;
  };
  const std::string before = snapshot();
  ChildProcess json = p.Run({"--verify", "--progress=json"});
  EXPECT_EQ(json.Wait(), 1) << json.Err();
  // How far the check is comes as progress events between the report's, the last one at its end.
  std::vector<Json::Value> lines, progress;
  for (const Json::Value& line : JsonLines(json.Out()))
    (line["event"].asString() == "progress" ? progress : lines).push_back(line);
  ASSERT_EQ(lines.size(), p.files.size() + 2) << json.Out();
  EXPECT_TRUE(lines.front()["verify"].asBool());
  ASSERT_FALSE(progress.empty()) << json.Out();
  EXPECT_EQ(progress.back()["phase"].asString(), "check");
  EXPECT_EQ(progress.back()["checked"].asUInt(), p.files.size());
  EXPECT_EQ(progress.back()["files"].asUInt(), p.files.size());
  EXPECT_EQ(progress.back()["checked_bytes"].asUInt64(), progress.back()["bytes"].asUInt64());
  EXPECT_EQ(progress.back()["bytes"].asUInt64(), list.m_nTotalSize);
  const struct {
    const char* state;
    std::uint64_t toFetch;
  } expected[] = {{"valid", 0},      {"missing", 4000}, {"partial", 30000},
                  {"corrupt", 6000}, {"patchable", 0},  {"blocked", 0}};
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < p.files.size(); ++i) {
    const Json::Value& line = lines[i + 1];
    EXPECT_EQ(line["event"].asString(), "check");
    EXPECT_EQ(line["name"].asString(), p.files[i].first);
    EXPECT_EQ(line["state"].asString(), expected[i].state) << p.files[i].first;
    if (std::string(expected[i].state) == "patchable") {
      EXPECT_GT(line["to_fetch"].asUInt64(), 5000u) << "the changed blocks and the index";
      EXPECT_LT(line["to_fetch"].asUInt64(), fresh.size() / 4);
    } else {
      EXPECT_EQ(line["to_fetch"].asUInt64(), expected[i].toFetch) << p.files[i].first;
    }
    sum += line["to_fetch"].asUInt64();
  }
  EXPECT_EQ(lines[1]["leftovers"].asUInt(), 2u) << "beside the valid file";
  EXPECT_EQ(lines.back()["to_do"].asUInt(), 6u);
  EXPECT_EQ(lines.back()["bytes_to_fetch"].asUInt64(), sum);
  EXPECT_EQ(lines.back()["exit_code"].asInt(), 1);

  ChildProcess text = p.Run({"--verify"});
  EXPECT_EQ(text.Wait(), 1);
  EXPECT_NE(text.Out().find("missing   missing.bin  (3.91 KB to fetch)"), std::string::npos) << text.Out();
  EXPECT_NE(text.Out().find("6 of 6 files need a run"), std::string::npos) << text.Out();
  EXPECT_NE(text.Out().find("leftover  " + (p.install / "valid.bin.valdris-part").string() + "\n"), std::string::npos)
      << text.Out();
  EXPECT_EQ(snapshot(), before) << "nothing in the install folder was written, created or removed";

  // After a run nothing is to do.
  fs::remove_all(p.install / "Blocked");
  ChildProcess run = p.Run({"--quiet"});
  EXPECT_EQ(run.Wait(), 0) << run.Err();
  for (const char* helper : {"valid.bin.valdris-part", "valid.bin.valdris-part.record", "missing.bin.valdris-part",
                             "missing.bin.valdris-part.record"})
    EXPECT_FALSE(fs::exists(p.install / helper)) << helper << " stayed after a complete run";
  const auto records = [&] {
    std::vector<fs::path> found;
    for (const auto& item : fs::directory_iterator(p.state / "Mervo_Downloader"))
      if (item.path().filename().string().rfind("stamps-", 0) == 0) found.push_back(item.path());
    return found;
  };
  for (const fs::path& record : records()) fs::remove(record);  // the run's own: --verify makes its own
  ChildProcess after = p.Run({"--verify"});
  EXPECT_EQ(after.Wait(), 0) << after.Out();
  EXPECT_NE(after.Out().find("nothing to do: every file is present and valid"), std::string::npos) << after.Out();
  // A full check refreshes the quick check's record (in the state folder, not the install folder).
  ASSERT_EQ(records().size(), 1u);
  const std::string record = ReadBytes(records().front());
  for (const auto& [name, bytes] : p.files)
    EXPECT_NE(record.find(" " + name + "\n"), std::string::npos) << name << " is not in the record:\n" << record;
}

// A publisher's staging server over HTTPS with a private authority: --cacert trusts it for the run,
// besides the system's; without it, or with another authority, the certificate is refused; one made
// for another name is said as such; a file that is no certificate is a usage error.
TEST(ValdrisGet, CacertTrustsOneMoreAuthority) {
  const std::vector<std::pair<std::string, std::string>> files = {{"a.bin", Pattern(5000, 1)}};
  NginxServer right({}, 0, true);
  NginxServer elsewhere({}, 0, true, "DNS:elsewhere.example");
  ASSERT_TRUE(right.Started() && elsewhere.Started());
  for (const NginxServer* server : {&right, &elsewhere}) {
    for (const auto& [name, bytes] : files) server->Put("game/" + name, bytes);
    server->Put("filelist.json", filelist::SerializeJsonText(MakeList(server->Url("/game/"), files)));
  }
  TempDir state, install, other;
  WriteBytes(other / "not.pem", "hello");
  const struct {
    const char* name;
    const NginxServer* server;
    std::vector<std::string> extra;
    int code;
    std::string said;
  } rows[] = {
      {"its authority trusted", &right, {"--cacert", right.Certificate().string()}, 0, ""},
      {"the system's alone", &right, {}, 1, "(12045)"},
      {"another authority", &right, {"--cacert=" + elsewhere.Certificate().string()}, 1, "(12045)"},
      {"a certificate for another name", &elsewhere, {"--cacert", elsewhere.Certificate().string()}, 1, "(12038)"},
      {"no certificate", &right, {"--cacert", (other / "not.pem").string()}, 2, "not a certificate"},
      {"no file", &right, {"--cacert", (other / "none.pem").string()}, 2, "cannot read"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"--quiet", "--filelist", row.server->Url("/filelist.json"), "--folder",
                                     install.path().string()};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    ChildProcess run(VALDRIS_GET, args, state.path().string());
    EXPECT_EQ(run.Wait(), row.code) << row.name << ": " << run.Err();
    EXPECT_NE(run.Err().find(row.said), std::string::npos) << row.name << ": " << run.Err();
  }
  EXPECT_EQ(ReadBytes(install / "a.bin"), files[0].second);
}

// A game over a server that speaks HTTP/2: small files, one for the scheduler, one in pieces. The
// server may close its connections after a few requests (GOAWAY), take one stream a connection, or
// reset every stream: the run ends complete, or with a message, never hangs or claims a file.
TEST(ValdrisGet, OverHttp2) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.bin", Pattern(3000, 1)}, {"b.bin", Pattern(70000, 2)}, {"c.bin", Pattern(5000, 3)},
      {"medium.pak", Pattern(900 * 1024, 4)}, {"large.pak", Pattern(17 * 1024 * 1024, 5)},
      {"d.bin", Pattern(1, 6)}};
  const struct {
    const char* name;
    std::string directives;
    std::vector<std::string> extra;
    int code;
  } rows[] = {
      {"HTTP/2", "", {}, 0},
      {"a GOAWAY after each request", "keepalive_requests 1;", {}, 0},
      {"one stream a connection", "http2_max_concurrent_streams 1;", {}, 0},
      {"a speed cap", "", {"--limit-rate", "64M"}, 0},
      {"every stream reset", "location /game/ { return 444; }", {}, 1},
  };
  for (const auto& row : rows) {
    NginxServer server({}, 0, true, "IP:127.0.0.1", row.directives);
    ASSERT_TRUE(server.Started()) << row.name;
    for (const auto& [name, bytes] : files) server.Put("game/" + name, bytes);
    server.Put("filelist.json", filelist::SerializeJsonText(MakeList(server.Url("/game/"), files)));
    TempDir state, install;
    std::vector<std::string> args = {"--quiet", "--filelist", server.Url("/filelist.json"), "--folder",
                                     install.path().string(), "--cacert", server.Certificate().string()};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    ChildProcess run(VALDRIS_GET, args, state.path().string());
    ASSERT_EQ(run.Wait(), row.code) << row.name << ": " << run.Err();
    for (const auto& [name, bytes] : files) {
      if (row.code == 0) {
        EXPECT_EQ(ReadBytes(install / name), bytes) << row.name << ": " << name;
      } else {
        EXPECT_FALSE(fs::exists(install / name)) << row.name << ": " << name;
      }
    }
    if (row.code != 0) {
      EXPECT_NE(run.Err().find("server. (12"), std::string::npos) << row.name << ": " << run.Err();
    }
  }
}

// A stream reset is an ordinary failure: the file comes from the list's other server, quietly.
TEST(ValdrisGet, AStreamResetGoesToTheOtherServer) {
  const std::vector<std::pair<std::string, std::string>> files = {{"a.bin", Pattern(3000, 1)},
                                                                   {"b.bin", Pattern(90000, 2)}};
  TempDir state, install;
  const std::string log = (state / "resets.log").string();
  NginxServer resets({}, 0, true, "IP:127.0.0.1",
                     "access_log " + log + " streams; location = /game/b.bin { return 444; }");
  NginxServer mirror({}, 0, true);
  ASSERT_TRUE(resets.Started() && mirror.Started());
  filelist::CFileList list = MakeList(resets.Url("/game/"), files);
  list.m_vecMirrors = {mirror.Url("/game/")};
  for (const NginxServer* server : {&resets, &mirror})
    for (const auto& [name, bytes] : files) server->Put("game/" + name, bytes);
  resets.Put("filelist.json", filelist::SerializeJsonText(list));
  // Both servers' certificates, as one file of authorities.
  WriteBytes(state / "both.pem", ReadBytes(resets.Certificate()) + ReadBytes(mirror.Certificate()));
  ChildProcess run(VALDRIS_GET,
                   {"--quiet", "--filelist", resets.Url("/filelist.json"), "--folder", install.path().string(),
                    "--cacert", (state / "both.pem").string()},
                   state.path().string());
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  for (const auto& [name, bytes] : files) EXPECT_EQ(ReadBytes(install / name), bytes) << name;
  resets.Stop();
  EXPECT_NE(ReadBytes(log).find("HTTP/2.0 444 /game/b.bin"), std::string::npos) << "the reset was met";
}

TEST(ValdrisGet, CompleteRunAndRefusals) {
  Published p;
  p.Publish();
  ChildProcess run = p.Run();
  EXPECT_EQ(run.Wait(), 0) << run.Err();
  EXPECT_TRUE(p.AllPresent());
  EXPECT_NE(run.Out().find("complete"), std::string::npos) << run.Out();
  EXPECT_NE(run.Out().find("summary: 2 downloaded, 0 patched, 0 already valid; 3.00 MB received for 3.00 MB of files"),
            std::string::npos)
      << run.Out();
  EXPECT_NE(run.Out().find("[1/2] Data/big.pak"), std::string::npos) << "plain progress lines off a terminal";

  p.Publish("2018.01.01.1");
  ChildProcess old = p.Run();
  EXPECT_EQ(old.Wait(), 1);
  EXPECT_NE(old.Err().find("Newly updated version is available."), std::string::npos) << old.Err();

  ChildProcess unreachable(VALDRIS_GET, {"--filelist", "http://127.0.0.1:1/x.json", "--folder", p.install.path().string()},
                           p.state.path().string());
  EXPECT_EQ(unreachable.Wait(), 1);
  EXPECT_NE(unreachable.Err().find("(12029)"), std::string::npos) << unreachable.Err();

  // A failure that concerns a file or folder names it, with the system's reason.
  p.Publish();
  TempDir other;
  WriteBytes(other / "Data", "a file where a folder should be");
  ChildProcess blocked(VALDRIS_GET, {"--filelist", p.server.Url("/filelist.json"), "--folder", other.path().string()},
                       p.state.path().string());
  EXPECT_EQ(blocked.Wait(), 1);
  EXPECT_NE(blocked.Err().find("Failed to create file. ("), std::string::npos) << blocked.Err();
  EXPECT_NE(blocked.Err().find((other / "Data" / "big.pak").string()), std::string::npos) << blocked.Err();
}

// Over one connection a file is written in place and resumed from its size.
// A launcher steers the run on standard input: a pause ends every transfer (the part kept, nothing
// left to time out on the server however long it lasts) and a resume goes on from there; a new speed
// cap is taken at once; a line that is no command is said and the run goes on; the input's end
// changes nothing; a stop is Ctrl-C's.
TEST(ValdrisGet, CommandsOnStandardInputSteerTheRun) {
  Published p;
  p.Publish("2017.12.27.1", 100);
  const auto waitFor = [](ChildProcess& run, const std::string& text) {
    for (int i = 0; i < 1500 && run.Out().find(text) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return run.Out().find(text) != std::string::npos;
  };
  ChildProcess run = p.Run({"--control=stdin", "--progress=json", "--connections", "1"}, true);
  ASSERT_GT(p.WaitForPartial(), 0u);
  run.Send("{\"command\":\"pause\"}\n");
  ASSERT_TRUE(waitFor(run, "\"event\":\"paused\"")) << run.Out();
  const std::size_t asked = p.server.Requests().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(p.server.Requests().size(), asked) << "nothing is asked while paused";
  EXPECT_LT(ReadBytes(p.install / "Data/big.pak").size(), p.files[0].second.size());
  run.Send("pause please\n" + std::string(5000, 'x') + "\n{\"command\":\"limit-rate\",\"rate\":\"fast\"}\n" +
           "{\"command\":\"limit-rate\",\"rate\":\"0\"}\n{\"command\":\"resume\"}\n");
  run.CloseInput();
  EXPECT_EQ(run.Wait(), 0) << run.Err();
  EXPECT_TRUE(p.AllPresent());
  std::vector<std::string> answers;
  for (const Json::Value& line : JsonLines(run.Out())) {
    const std::string event = line["event"].asString();
    if (event == "error") answers.push_back("error: " + line["message"].asString().substr(0, 30));
    else if (event == "paused" || event == "resumed") answers.push_back(event);
    else if (event == "limit-rate") answers.push_back("limit-rate " + line["rate"].asString());
    else if (event == "result") answers.push_back("downloaded " + line["downloaded"].asString());
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"paused", "error: not a command: pause please",
                                               "error: a line longer than 4096 bytes:", "error: limit-rate takes a rate such a",
                                               "limit-rate 0", "resumed", "downloaded 2"}));

  // A stop while paused ends the program as Ctrl-C does, the part kept.
  std::error_code error;
  fs::remove_all(p.install.path(), error);
  ChildProcess stopped = p.Run({"--control=stdin", "--progress=json", "--connections", "1"}, true);
  ASSERT_GT(p.WaitForPartial(), 0u);
  stopped.Send("{\"command\":\"pause\"}\n{\"command\":\"stop\"}\n");
  EXPECT_EQ(stopped.Wait(), 130) << stopped.Err();
  EXPECT_TRUE(fs::exists(p.install / "Data/big.pak"));
}

// Another run holds the install folder (here: its lock, held by this process): the program says so
// and exits 3, having touched nothing.
TEST(ValdrisGet, AFolderAnotherRunHoldsExitsThree) {
  Published p;
  p.Publish("2017.12.27.1", 100);
  testsupport::SetEnvironment("XDG_STATE_HOME", p.state.path().string());
  const std::u16string lockPath = checks::RunLockPathFor(platform::WidenUtf8(p.install.path().string()));
  fs::create_directories(fs::u8path(platform::NarrowUtf8(lockPath)).parent_path());
  platform::CFileHandle held;
  ASSERT_EQ(held.Open(lockPath, platform::OpenMode::WriteAlways, platform::Sharing::Exclusive), 0u);
  ChildProcess run = p.Run({"--progress=json"});
  EXPECT_EQ(run.Wait(), 3) << run.Err();
  EXPECT_NE(run.Err().find("Another download is bringing files into this folder."), std::string::npos) << run.Err();
  EXPECT_NE(run.Out().find("\"exit_code\":3"), std::string::npos) << run.Out();
  EXPECT_FALSE(fs::exists(p.install / "Data/big.pak"));
  held.Close();
  ChildProcess again = p.Run({"--quiet"});
  EXPECT_EQ(again.Wait(), 0) << again.Err();
}

// Commands as fast as a pipe takes them: they wait in a bounded queue (the reader reads no further
// meanwhile), and a signal still ends the run.
TEST(ValdrisGet, AFloodOfCommandsCostsNoMemoryAndASignalStillEndsTheRun) {
  std::signal(SIGPIPE, SIG_IGN);  // the feeder writes on after the program ended
  Published p;
  p.Publish("2017.12.27.1", 100);
  ChildProcess run = p.Run({"--control=stdin", "--progress=json", "--connections", "1"}, true);
  ASSERT_GT(p.WaitForPartial(), 0u);
  std::atomic<bool> feeding{true};
  std::atomic<std::uint64_t> fed{0};
  std::thread feeder([&] {
    std::string batch;
    for (int i = 0; i < 1000; ++i) batch += "{\"command\":\"pause\"}\n";
    while (feeding.load() && run.Send(batch)) fed += batch.size();
  });
  for (int i = 0; i < 1500 && run.Out().find("\"event\":\"paused\"") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Read no faster than acted on: what the program took in is what the pipe and a few commands
  // hold, not the megabytes a second the feeder offers.
  const std::uint64_t before = fed.load();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(fed.load() - before, 1024u * 1024) << fed.load() << " bytes of commands fed";
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(), 130) << run.Err();
  feeding = false;
  feeder.join();  // its last write failed once the program ended
  EXPECT_TRUE(fs::exists(p.install / "Data/big.pak"));
}

TEST(ValdrisGet, SigtermStopsCleanlyAndKeepsThePart) {
  Published p;
  p.Publish("2017.12.27.1", 100);
  ChildProcess run = p.Run({"--quiet", "--connections", "1"});
  ASSERT_GT(p.WaitForPartial(), 0u);
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(), 130) << run.Err();
  const std::string part = ReadBytes(p.install / "Data/big.pak");
  EXPECT_LT(part.size(), p.files[0].second.size());
  EXPECT_EQ(part, p.files[0].second.substr(0, part.size()));
}

// A crash leaves its last line in the day's log, and the process still ends by its signal.
TEST(ValdrisGet, ACrashLeavesALineInTheLog) {
  Published p;
  p.Publish("2017.12.27.1", 100);
  ChildProcess run = p.Run({"--quiet", "--connections", "1"});
  ASSERT_GT(p.WaitForPartial(), 0u);
  run.Signal(SIGSEGV);
  EXPECT_EQ(run.Wait(), 128 + SIGSEGV);
  std::string log;
  for (const auto& entry : fs::recursive_directory_iterator(p.state.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = ReadBytes(entry.path());
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) log.push_back(bytes[i]);  // UTF-16LE
  }
  EXPECT_NE(log.find("program ended by SIGSEGV"), std::string::npos) << log;
}

TEST(ValdrisGet, KilledMidFileThenResumesOnlyTheMissingBytes) {
  Published p;
  p.Publish("2017.12.27.1", 100);
  {
    ChildProcess run = p.Run({"--quiet", "--connections", "1"});
    ASSERT_GT(p.WaitForPartial(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    run.Signal(SIGKILL);
    EXPECT_EQ(run.Wait(), 128 + SIGKILL);
  }
  const auto partial = fs::file_size(p.install / "Data/big.pak");
  ASSERT_LT(partial, p.files[0].second.size());
  p.Publish();
  ChildProcess again = p.Run({"--quiet"});
  EXPECT_EQ(again.Wait(), 0) << again.Err();
  EXPECT_TRUE(p.AllPresent());
  bool resumed = false;
  for (const std::string& head : p.server.Requests())
    resumed |= head.find("Range:bytes=" + std::to_string(partial) + "-") != std::string::npos;
  EXPECT_TRUE(resumed) << "the second run asks only for the bytes after " << partial;
}

// Killed while a changed file is patched: the old file is untouched, and the next run goes on from
// the part built so far without asking for it again.
TEST(ValdrisGet, KilledWhilePatchingKeepsTheOldFileAndGoesOn) {
  Published p;
  const std::string old = p.files[0].second;
  std::string fresh = old;
  for (const std::size_t at : {100000u, 1500000u, 2900000u}) fresh.replace(at, 20000, Pattern(20000, at));
  p.files[0].second = fresh;
  p.Publish("2017.12.27.1", 100);
  const auto slowly = [&](bool slow) {  // 8 KiB pieces, and a long pause after the first range
    FaultScript script;
    script.body = fresh;
    script.dripBytes = 8192;
    script.dripDelayMs = slow ? 20 : 0;
    script.stallAfter = slow ? 40000 : -1;
    script.stallMs = slow ? 30000 : 0;
    p.server.Script("/game/Data/big.pak", script);
  };
  slowly(true);
  FaultScript indexScript;
  indexScript.body = BlockIndexBytes(fresh, 4096);
  p.server.Script("/game/.blocks/Data/big.pak.blocks", indexScript);
  filelist::CFileList list = MakeList(p.server.Url("/game/"), p.files);
  list.m_vecFileInfo[0].Blocks = BlockIndexEntry("Data/big.pak", indexScript.body);
  FaultScript document;
  document.body = filelist::SerializeJsonText(list);
  p.server.Script("/filelist.json", document);
  fs::create_directories(p.install / "Data");
  WriteBytes(p.install / "Data/big.pak", old);
  WriteBytes(p.install / "readme.txt", p.files[1].second);

  const fs::path part = p.install / "Data/big.pak.valdris-patch";
  // The first range's blocks, whole, in the patch's file.
  const std::size_t firstStart = 100000 / 4096 * 4096;
  const std::size_t firstEnd = (120000 + 4095) / 4096 * 4096;
  const auto firstRangeThere = [&] {
    std::ifstream in(part, std::ios::binary);
    std::string bytes(firstEnd - firstStart, '\0');
    in.seekg(static_cast<std::streamoff>(firstStart));
    return in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) &&
           bytes == fresh.substr(firstStart, firstEnd - firstStart);
  };
  {
    ChildProcess run = p.Run({"--quiet"});
    for (int i = 0; i < 1000 && !firstRangeThere(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    run.Signal(SIGKILL);
    EXPECT_EQ(run.Wait(), 128 + SIGKILL);
  }
  EXPECT_EQ(ReadBytes(p.install / "Data/big.pak"), old) << "the old file is never touched before the new one is whole";
  ASSERT_TRUE(firstRangeThere());
  slowly(false);
  const std::size_t before = p.server.Requests().size();
  ChildProcess again = p.Run({"--quiet"});
  EXPECT_EQ(again.Wait(), 0) << again.Err();
  EXPECT_TRUE(p.AllPresent());
  EXPECT_FALSE(fs::exists(part));
  const std::vector<std::string> requests = p.server.Requests();
  for (std::size_t i = before; i < requests.size(); ++i)
    EXPECT_EQ(requests[i].find("=" + std::to_string(firstStart) + "-"), std::string::npos)
        << "the range built before the kill is not asked for again: " << requests[i];
}

// The bytes a part file's record says are in it ("start at end" a piece), 0 while there is no record.
std::uint64_t RecordedBytes(const fs::path& record) {
  std::istringstream lines(ReadBytes(record));
  std::string line;
  std::uint64_t recorded = 0;
  for (int i = 0; std::getline(lines, line); ++i) {
    std::istringstream fields(line);
    std::uint64_t start = 0;
    std::uint64_t at = 0;
    std::uint64_t end = 0;
    if (i >= 3 && fields >> start >> at >> end) recorded += at - start;
  }
  return recorded;
}

// Killed while a large file comes in segments: the pieces the record names are kept, and the next
// run fetches only the rest; the file itself appears only whole and verified.
TEST(ValdrisGet, KilledMidSegmentsKeepsThePiecesItRecorded) {
  Published p;
  p.files = {{"Data/huge.pak", Pattern(17 * 1024 * 1024, 4)}, {"readme.txt", Pattern(1000, 2)}};
  p.Publish();
  FaultScript slow;
  slow.body = p.files[0].second;
  slow.dripBytes = 64 * 1024;
  slow.dripDelayMs = 50;
  p.server.Script("/game/Data/huge.pak", slow);
  const fs::path record = p.install / "Data/huge.pak.valdris-part.record";
  {
    ChildProcess run = p.Run({"--quiet"});
    for (int i = 0; i < 1000 && RecordedBytes(record) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    run.Signal(SIGKILL);
    EXPECT_EQ(run.Wait(), 128 + SIGKILL);
  }
  EXPECT_FALSE(fs::exists(p.install / "Data/huge.pak"));
  const std::uint64_t kept = RecordedBytes(record);
  ASSERT_GT(kept, 0u);
  FaultScript fast;
  fast.body = p.files[0].second;
  p.server.Script("/game/Data/huge.pak", fast);
  // The killed run's connections may still hold requests the server has not read: they are all
  // read and closed before the next run begins.
  for (int i = 0; i < 3000 && p.server.OpenNow() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::size_t before = p.server.Requests().size();
  ChildProcess again = p.Run({"--quiet"});
  EXPECT_EQ(again.Wait(), 0) << again.Err();
  EXPECT_TRUE(p.AllPresent());
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(fs::exists(p.install / "Data/huge.pak.valdris-part"));
  // The bytes asked for, each once however the ranges overlap (an idle connection asks again for the
  // tail of a range another connection is still reading).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  const std::vector<std::string> requests = p.server.Requests();
  for (std::size_t i = before; i < requests.size(); ++i) {
    const std::size_t at = requests[i].find("Range: bytes=");
    if (requests[i].find("huge.pak") == std::string::npos || at == std::string::npos) continue;
    const std::size_t dash = requests[i].find('-', at);
    ranges.emplace_back(std::stoull(requests[i].substr(at + 13)), std::stoull(requests[i].substr(dash + 1)) + 1);
  }
  std::sort(ranges.begin(), ranges.end());
  std::uint64_t asked = 0;
  std::uint64_t reached = 0;
  for (const auto& [from, to] : ranges) {
    if (to > std::max(from, reached)) asked += to - std::max(from, reached);
    reached = std::max(reached, to);
  }
  EXPECT_LE(asked, p.files[0].second.size() - kept) << "what the record named is not asked for again";
}

TEST(ValdrisGet, CtrlCWhileTheListIsFetchedStopsAtOnce) {
  Published p;
  FaultScript slow;
  slow.body = "{}";
  slow.stallBeforeHeaders = true;
  slow.stallMs = 10000;
  p.server.Script("/filelist.json", slow);
  ChildProcess run = p.Run();
  while (p.server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto start = std::chrono::steady_clock::now();
  run.Signal(SIGINT);
  EXPECT_EQ(run.Wait(), 130) << run.Err();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_FALSE(fs::exists(p.install.path() / "Data"));
}

TEST(ValdrisGet, OffATerminalAboutOneLineASecond) {
  Published p;
  p.files.clear();
  for (int i = 0; i < 600; ++i) p.files.push_back({"small/" + std::to_string(i) + ".bin", Pattern(512, i)});
  p.Publish();
  const auto start = std::chrono::steady_clock::now();
  ChildProcess run = p.Run();
  EXPECT_EQ(run.Wait(), 0) << run.Err();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  int lines = 0;
  for (std::size_t at = run.Out().find("\n["); at != std::string::npos; at = run.Out().find("\n[", at + 1)) ++lines;
  EXPECT_GE(lines, 1) << run.Out();
  EXPECT_LE(lines, seconds + 2) << run.Out();
  EXPECT_NE(run.Out().find("[600/600] small/599.bin"), std::string::npos) << "the last state is printed";
}

// A build with the publisher's key takes only the signed list; a stripped signature ends the run
// before any file is written, with the message and exit status 1.
TEST(ValdrisGet, WithAPublisherKeyOnlyTheSignedListIsTaken) {
  Published p;
  p.Publish();
  TempDir keys;
  WriteBytes(keys / "publisher.pem", kTestPrivateKeyPem);
  ChildProcess stripped(VALDRIS_GET_SIGNED,
                        {"--filelist", p.server.Url("/filelist.json"), "--folder", p.install.path().string()},
                        p.state.path().string());
  EXPECT_EQ(stripped.Wait(), 1);
  EXPECT_NE(stripped.Err().find("The file list is not signed by the publisher."), std::string::npos) << stripped.Err();
  EXPECT_FALSE(fs::exists(p.install.path() / "Data"));

  // The same list with its signature beside it; then a newer one; then the older one again, which is
  // refused: the newest signing time taken is remembered in the user's state folder.
  const auto serve = [&](const std::string& signedAt) {
    filelist::CFileList published = MakeList(p.server.Url("/game/"), p.files);
    published.m_strSigned = signedAt;
    published.m_strExpires = "2099-01-01T00:00:00Z";
    const std::string document = filelist::SerializeJsonText(published);
    std::string signature, error;
    EXPECT_TRUE(filelisttool::SignDocument((keys / "publisher.pem").string(), document, signature, error)) << error;
    FaultScript listScript, signatureScript;
    listScript.body = document;
    signatureScript.body = signature;
    p.server.Script("/filelist.json", listScript);
    p.server.Script("/filelist.json.sig", signatureScript);
  };
  const auto run = [&] {
    auto child = std::make_unique<ChildProcess>(
        VALDRIS_GET_SIGNED,
        std::vector<std::string>{"--quiet", "--filelist", p.server.Url("/filelist.json"), "--folder",
                                 p.install.path().string()},
        p.state.path().string());
    child->Wait();
    return child;
  };
  serve("2026-01-01T00:00:00Z");
  const auto trusted = run();
  EXPECT_EQ(trusted->Wait(), 0) << trusted->Err();
  EXPECT_TRUE(p.AllPresent());
  serve("2026-02-01T00:00:00Z");
  EXPECT_EQ(run()->Wait(), 0);
  serve("2026-01-01T00:00:00Z");
  const auto rolledBack = run();
  EXPECT_EQ(rolledBack->Wait(), 1);
  EXPECT_NE(rolledBack->Err().find("The file list is older than the one already accepted."), std::string::npos)
      << rolledBack->Err();
}

} // namespace
