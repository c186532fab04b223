#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <unistd.h>

#include "FileListTool.h"
#include "Signing.h"
#include "checks/Md5.h"
#include "filelist/FileList.h"
#include "platform/Utf.h"
#include "support/FaultServer.h"
#include "support/NginxServer.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "trust/ListTrust.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

struct Result {
  int code;
  std::string out;
  std::string err;
};

Result Tool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = filelisttool::Main(args, out, err, false);
  return {code, out.str(), err.str()};
}

std::string Bytes(std::size_t size, char seed) {
  std::string s(size, seed);
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

// A small game folder.
void MakeGame(const fs::path& root) {
  fs::create_directories(root / "Data/Maps");
  WriteBytes(root / "Data/Maps/world.map", Bytes(300000, 'a'));
  WriteBytes(root / "Data/a.pak", Bytes(70000, 'b'));
  WriteBytes(root / "VALDRIS_Setup.exe", Bytes(1000, 'c'));
  WriteBytes(root / "empty.txt", "");
}

TEST(FileListTool, BuildServeDownloadAndCheckRoundTrip) {
  NginxServer server;
  ASSERT_TRUE(server.Started());
  const fs::path game = server.Root() / "game";
  MakeGame(game);
  // The same files under a second base address: a mirror.
  fs::create_directory_symlink(game, server.Root() / "mirror");
  const fs::path list = server.Root() / "filelist.json";
  const Result built =
      Tool({"build", game.string(), "--url", server.Url("/game"), "--mirror", server.Url("/mirror"), "-o", list.string()});
  ASSERT_EQ(built.code, 0) << built.err;
  filelist::CFileList parsed;
  ASSERT_TRUE(filelist::DeserializeJsonText(&parsed, ReadBytes(list)));
  ASSERT_EQ(parsed.m_nTotalCount, 4);
  EXPECT_EQ(parsed.m_vecFileInfo[0].Name, "Data/Maps/world.map") << "sorted, forward slashes";
  EXPECT_EQ(parsed.m_strURL, server.Url("/game/"));
  EXPECT_EQ(parsed.m_vecMirrors, std::vector<std::string>{server.Url("/mirror/")});
  EXPECT_EQ(parsed.m_nTotalSize, 371000u);

  TempDir install, state;
  ChildProcess get(VALDRIS_GET, {"--filelist", server.Url("/filelist.json"), "--folder", install.path().string(), "--quiet"},
                   state.path().string());
  ASSERT_EQ(get.Wait(), 0) << get.Err();
  const Result local = Tool({"check", list.string(), "--folder", install.path().string()});
  EXPECT_EQ(local.code, 0) << local.out;
  const Result remote = Tool({"check", server.Url("/filelist.json"), "--server", "--full"});
  EXPECT_EQ(remote.code, 0) << remote.out;
  EXPECT_NE(remote.out.find("4 entries, 362.30 KB: no problems"), std::string::npos) << remote.out;
}

// Block indexes: written for the files large enough to patch, named in their entries, never
// published as files themselves, and checked in the folder and on the server.
TEST(FileListTool, BlockIndexesAreBuiltCheckedAndNeverListed) {
  NginxServer server;
  ASSERT_TRUE(server.Started());
  const fs::path game = server.Root() / "game";
  MakeGame(game);
  const fs::path list = server.Root() / "filelist.json";
  const std::vector<std::string> build = {"build", game.string(), "--url", server.Url("/game"), "--blocks", "-o",
                                          list.string()};
  ASSERT_EQ(Tool(build).code, 0);
  const Result rebuilt = Tool(build);  // the indexes of the first build are in the folder now
  ASSERT_EQ(rebuilt.code, 0) << rebuilt.err;
  filelist::CFileList parsed;
  ASSERT_TRUE(filelist::DeserializeJsonText(&parsed, ReadBytes(list)));
  ASSERT_EQ(parsed.m_nTotalCount, 4) << "the index folder is never listed";
  for (const filelist::FileInfo& info : parsed.m_vecFileInfo) {
    EXPECT_EQ(info.Blocks.Name.empty(), info.Size < 64 * 1024) << info.Name;
    if (!info.Blocks.Name.empty()) {
      EXPECT_EQ(fs::file_size(game / info.Blocks.Name), info.Blocks.Size) << info.Name;
    }
  }
  const Result fine = Tool({"check", list.string(), "--folder", game.string(), "--server"});
  EXPECT_EQ(fine.code, 0) << fine.out;

  // The map's index under the pack's name: wrong in the folder and on the server.
  fs::copy_file(game / ".blocks/Data/Maps/world.map.blocks", game / ".blocks/Data/a.pak.blocks",
                fs::copy_options::overwrite_existing);
  const Result swapped = Tool({"check", list.string(), "--folder", game.string(), "--server"});
  EXPECT_EQ(swapped.code, 1);
  EXPECT_NE(swapped.out.find("Data/a.pak: block index in " + game.string()), std::string::npos) << swapped.out;
  EXPECT_NE(swapped.out.find("Data/a.pak: block index on the server"), std::string::npos) << swapped.out;
}

// A chunk store: built beside the files, never listed as files, named in the list with the size and
// digest of the release's index; the next release adds a pack and leaves the first as it was.
TEST(FileListTool, AChunkStoreGrowsReleaseByRelease) {
  NginxServer server;
  ASSERT_TRUE(server.Started());
  const fs::path game = server.Root() / "game";
  MakeGame(game);
  const fs::path list = server.Root() / "filelist.json";
  const std::vector<std::string> build = {"build", game.string(), "--url", server.Url("/game"), "--chunks",
                                          "--chunk-level", "1", "-o", list.string()};
  const Result first = Tool(build);
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.out.find("chunks: "), std::string::npos) << first.out;
  filelist::CFileList parsed;
  ASSERT_TRUE(filelist::DeserializeJsonText(&parsed, ReadBytes(list)));
  ASSERT_EQ(parsed.m_nTotalCount, 4) << "the store is never listed";
  const std::string index = ReadBytes(game / parsed.m_ChunkIndex.Name);
  EXPECT_EQ(index.size(), parsed.m_ChunkIndex.Size);
  checks::CMd5 md5;
  md5.Update(index.data(), index.size());
  EXPECT_EQ(platform::WidenUtf8(parsed.m_ChunkIndex.CheckSum), md5.Finish());
  const std::string pack = ReadBytes(game / ".chunks/packs/000001.pack");
  ASSERT_FALSE(pack.empty());

  WriteBytes(game / "Data/a.pak", Bytes(70000, 'z'));
  const Result second = Tool(build);
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(ReadBytes(game / ".chunks/packs/000001.pack"), pack);
  EXPECT_TRUE(fs::exists(game / ".chunks/packs/000002.pack"));
  const std::vector<std::string> check = {"check", list.string(), "--folder", game.string(), "--server"};
  const Result fine = Tool(check);
  EXPECT_EQ(fine.code, 0) << fine.out;
  // A pack cut short, as a failed copy to a server leaves it: said in the folder and on the server.
  fs::resize_file(game / ".chunks/packs/000001.pack", pack.size() - 1);
  const Result cut = Tool(check);
  EXPECT_EQ(cut.code, 1);
  EXPECT_NE(cut.out.find("chunk pack packs/000001.pack has " + std::to_string(pack.size() - 1)), std::string::npos)
      << cut.out;
  EXPECT_NE(cut.out.find("chunk pack packs/000001.pack: a request for its last byte"), std::string::npos) << cut.out;
  EXPECT_EQ(Tool({"build", game.string(), "--url", "http://x/", "--chunks", "--chunk-level", "0"}).code, 2);
}

// The publisher's keys: make a pair, build a signed list that expires, check it locally and as
// served; a changed list, another key and a list past its expiry are reported.
TEST(FileListTool, KeygenSignAndCheckSignedLists) {
  NginxServer server;
  ASSERT_TRUE(server.Started());
  const fs::path game = server.Root() / "game";
  MakeGame(game);
  TempDir keys;
  const std::string key = (keys / "publisher.pem").string();
  const Result made = Tool({"keygen", "-o", key});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadBytes(key).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u) << "PKCS#8 PEM";
  EXPECT_EQ(ReadBytes(key + ".pub").size(), 89u) << "base64 of the 65-byte point, and a line end";
  ASSERT_EQ(Tool({"keygen", "-o", (keys / "other.pem").string()}).code, 0);
  // An existing key is never replaced: every downloader built with it would refuse the next list.
  const std::string kept = ReadBytes(key);
  const Result again = Tool({"keygen", "-o", key});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("exists and is kept"), std::string::npos) << again.err;
  EXPECT_EQ(ReadBytes(key), kept);
  // A temporary file planted where the key is written first cannot lend the key its mode.
  const fs::path planted = keys / ("third.pem.tmp." + std::to_string(::getpid()));
  WriteBytes(planted, "planted");
  fs::permissions(planted, fs::perms::all);
  ASSERT_EQ(Tool({"keygen", "-o", (keys / "third.pem").string()}).code, 0);
  EXPECT_EQ(fs::status(keys / "third.pem").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const fs::path list = server.Root() / "filelist.json";
  const Result built = Tool({"build", game.string(), "--url", server.Url("/game"), "-o", list.string(), "--sign", key,
                             "--expires", "30"});
  ASSERT_EQ(built.code, 0) << built.err;
  filelist::CFileList parsed;
  ASSERT_TRUE(filelist::DeserializeJsonText(&parsed, ReadBytes(list)));
  EXPECT_EQ(parsed.m_strExpires.size(), 20u) << parsed.m_strExpires;
  EXPECT_EQ(parsed.m_strSigned.size(), 20u) << parsed.m_strSigned;
  const struct {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* problem;
  } rows[] = {
      {"signed list, local", {"check", list.string(), "--key", key + ".pub"}, 0, "no problems"},
      {"signed list, who signed and until when", {"check", list.string(), "--key", key + ".pub"}, 0,
       "signed by the key in "},
      {"signed list, as served", {"check", server.Url("/filelist.json"), "--key", key + ".pub"}, 0, "no problems"},
      {"another key", {"check", list.string(), "--key", (keys / "other.pem.pub").string()}, 1,
       "is not a signature of this list by this key"},
  };
  for (const auto& row : rows) {
    const Result checked = Tool(row.args);
    EXPECT_EQ(checked.code, row.code) << row.name << "\n" << checked.out << checked.err;
    EXPECT_NE(checked.out.find(row.problem), std::string::npos) << row.name << "\n" << checked.out;
  }
  // Changed after signing, then signed again with sign: only the new signature fits.
  WriteBytes(list, ReadBytes(list) + "\n");
  EXPECT_EQ(Tool({"check", list.string(), "--key", key + ".pub"}).code, 1);
  ASSERT_EQ(Tool({"sign", list.string(), "--key", key}).code, 0);
  EXPECT_EQ(Tool({"check", list.string(), "--key", key + ".pub"}).code, 0);
  // A list past its expiry.
  parsed.m_strExpires = "2020-01-01T00:00:00Z";
  WriteBytes(list, filelist::SerializeJsonText(parsed));
  ASSERT_EQ(Tool({"sign", list.string(), "--key", key}).code, 0);
  const Result expired = Tool({"check", list.string(), "--key", key + ".pub"});
  EXPECT_EQ(expired.code, 1);
  EXPECT_NE(expired.out.find("Expires: the list expired at 2020-01-01T00:00:00Z"), std::string::npos) << expired.out;

  // A list without "Expires" gets the default expiry when signed; one with few days left is signed,
  // and check warns.
  parsed.m_strExpires.clear();
  parsed.m_strSigned.clear();
  WriteBytes(list, filelist::SerializeJsonText(parsed));
  ASSERT_EQ(Tool({"sign", list.string(), "--key", key}).code, 0);
  filelist::CFileList resigned;
  ASSERT_TRUE(filelist::DeserializeJsonText(&resigned, ReadBytes(list)));
  std::int64_t signedAt = 0, expires = 0;
  ASSERT_TRUE(trust::ParseUtcTime(resigned.m_strSigned, signedAt)) << resigned.m_strSigned;
  ASSERT_TRUE(trust::ParseUtcTime(resigned.m_strExpires, expires)) << resigned.m_strExpires;
  EXPECT_EQ(expires - signedAt, 90 * 86400);
  ASSERT_EQ(Tool({"sign", list.string(), "--key", key, "--expires", "5"}).code, 0);
  const Result soon = Tool({"check", list.string(), "--key", key + ".pub"});
  EXPECT_EQ(soon.code, 0) << soon.out;
  EXPECT_NE(soon.out.find("warning: the list expires in "), std::string::npos) << soon.out;

  // What a downloader could never take is refused at the publisher's side.
  parsed.m_strExpires.clear();
  const std::string unexpiring = filelist::SerializeJsonText(parsed);
  std::string signature, error;
  ASSERT_TRUE(filelisttool::SignDocument(key, unexpiring, signature, error)) << error;
  WriteBytes(list, unexpiring);
  WriteBytes(list.string() + ".sig", signature);
  const Result noExpiry = Tool({"check", list.string(), "--key", key + ".pub"});
  EXPECT_EQ(noExpiry.code, 1);
  EXPECT_NE(noExpiry.out.find("Expires: a signed list must say when it expires"), std::string::npos) << noExpiry.out;
  const std::string k1 = (keys / "k1.pem").string();
  ASSERT_EQ(std::system(("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:secp256k1 -out " + k1 +
                         " 2>/dev/null").c_str()),
            0);
  const Result otherCurve = Tool({"sign", list.string(), "--key", k1});
  EXPECT_EQ(otherCurve.code, 1);
  EXPECT_NE(otherCurve.err.find("only P-256"), std::string::npos) << otherCurve.err;
  EXPECT_EQ(ReadBytes(list), unexpiring) << "a refused key leaves the list as it was";
  const Result unsignedExpiry = Tool({"build", game.string(), "--url", server.Url("/game"), "-o", list.string(),
                                      "--expires", "30"});
  EXPECT_EQ(unsignedExpiry.code, 2);
  EXPECT_NE(unsignedExpiry.err.find("--expires needs --sign"), std::string::npos) << unsignedExpiry.err;
}

TEST(FileListTool, BuildRefusesWhatCannotBePublished) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    const char* refusal;
  } rows[] = {
      {"symbolic link", [](const fs::path& d) { fs::create_symlink("/etc/passwd", d / "link"); }, "refused: link:"},
      {"name with a space", [](const fs::path& d) { WriteBytes(d / "bad name.pak", "x"); }, "refused: bad name.pak:"},
      {"name with a percent sign", [](const fs::path& d) { WriteBytes(d / "100%.pak", "x"); }, "refused: 100%.pak:"},
      // Names every player's system must be able to make, Windows included.
      {"device name", [](const fs::path& d) { WriteBytes(d / "Data/con.txt", "x"); }, "refused: Data/con.txt: Windows"},
      {"numbered device", [](const fs::path& d) { WriteBytes(d / "COM1", "x"); }, "refused: COM1: Windows"},
      {"trailing dot", [](const fs::path& d) { WriteBytes(d / "save.", "x"); }, "refused: save.: Windows"},
      {"names differing in case",
       [](const fs::path& d) {
         fs::create_directories(d / "data");
         WriteBytes(d / "data/a.pak", "x");
       },
       "refused: Data/a.pak and data/a.pak: the same file on Windows"},
  };
  for (const auto& row : rows) {
    TempDir dir;
    MakeGame(dir.path());
    row.arrange(dir.path());
    const Result r = Tool({"build", dir.path().string(), "--url", "http://h/"});
    EXPECT_EQ(r.code, 1) << row.name;
    EXPECT_NE(r.err.find(row.refusal), std::string::npos) << row.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << row.name;
  }
  EXPECT_EQ(Tool({"build", "/nonexistent", "--url", "http://h/"}).code, 2);
  TempDir dir;
  MakeGame(dir.path());
  for (const std::vector<std::string>& mirrors :
       {std::vector<std::string>{"ftp://m/"}, {"http://m/", "http://m"}, {"http://h/"}, {"m.example/"}}) {
    std::vector<std::string> args = {"build", dir.path().string(), "--url", "http://h/"};
    for (const std::string& mirror : mirrors) args.insert(args.end(), {"--mirror", mirror});
    const Result r = Tool(args);
    EXPECT_EQ(r.code, 2) << mirrors.front();
    EXPECT_NE(r.err.find("--mirror"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Tool({}).code, 2);
  EXPECT_EQ(Tool({"check", "--help"}).code, 0);
}

TEST(FileListTool, CheckReportsEveryBrokenRule) {
  TempDir game;
  MakeGame(game.path());
  FaultServer server;
  FaultServer emptyMirror;  // holds none of the files
  const Result built = Tool({"build", game.path().string(), "--url", server.Url("/g/")});
  ASSERT_EQ(built.code, 0);
  for (const char* name : {"Data/Maps/world.map", "Data/a.pak", "VALDRIS_Setup.exe", "empty.txt"}) {
    FaultScript script;
    script.body = ReadBytes(game / name);
    server.Script(std::string("/g/") + name, script);
  }
  const std::string good = built.out;
  auto edit = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  std::string lower = good;
  const std::size_t at = lower.find("\"CheckSum\" : \"") + 14;
  for (std::size_t i = at; i < at + 32; ++i) lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));

  struct Row {
    const char* name;
    std::string list;
    std::vector<std::string> options;
    std::function<void()> arrange;
    const char* report;
  };
  const std::vector<Row> rows = {
      {"count", edit("\"TotalCount\" : 4", "\"TotalCount\" : 5"), {}, [] {}, "TotalCount is 5 but the list has 4"},
      {"total", edit("\"TotalSize\" : 371000", "\"TotalSize\" : 371001"), {}, [] {}, "TotalSize is 371001"},
      {"lower-case digest", lower, {}, [] {}, "is not 32 upper-case hexadecimal digits"},
      {"hostile name", edit("\"Data/a.pak\"", "\"../a.pak\""), {}, [] {}, "../a.pak: the name could reach outside"},
      {"device name", edit("\"Data/a.pak\"", "\"Data/aux.pak\""), {}, [] {}, "Data/aux.pak: Windows cannot make"},
      {"names differing in case", edit("\"Data/a.pak\"", "\"data/maps/WORLD.map\""), {}, [] {},
       "Data/Maps/world.map and data/maps/WORLD.map: the same file on Windows"},
      {"a file named as a folder", edit("\"Data/a.pak\"", "\"Data/Maps\""), {}, [] {},
       "one is a file where the other needs a folder"},
      {"mirror of another kind", edit("\"TotalCount\"", "\"Mirrors\" : [\"ftp://m/\"],\n  \"TotalCount\""), {}, [] {},
       "list: Mirrors: mirror 1 is not an http or https address"},
      {"mirror without the files", edit("\"TotalCount\"", "\"Mirrors\" : [\"" + emptyMirror.Url("/g/") + "\"],\n  \"TotalCount\""),
       {"--server"}, [] {}, "mirror http://"},
      {"missing file", good, {"--folder", (game / "..").string() + "/nowhere"}, [] {}, "Data/a.pak: missing from"},
      {"wrong size on the server", good, {"--server"},
       [&server] {
         FaultScript shorter;
         shorter.body = "tiny";
         server.Script("/g/Data/a.pak", shorter);
       },
       "Data/a.pak: the server's Content-Length is 4, the list says 70000"},
      {"no range support", good, {"--server"},
       [&server, &game] {
         FaultScript whole;
         whole.body = ReadBytes(game / "Data/a.pak");
         whole.honourRange = false;
         server.Script("/g/Data/a.pak", whole);
       },
       "Data/a.pak: a Range request from 35000 is answered 200 with 70000 bytes, not 206 with 35000"},
      {"wrong content on the server", good, {"--full"},
       [&server] {
         FaultScript other;
         other.body = Bytes(70000, 'z');
         server.Script("/g/Data/a.pak", other);
       },
       "Data/a.pak: the server's file has digest"},
  };
  TempDir work;
  for (const Row& row : rows) {
    row.arrange();
    WriteBytes(work / "list.json", row.list);
    std::vector<std::string> args = {"check", (work / "list.json").string()};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const Result r = Tool(args);
    EXPECT_EQ(r.code, 1) << row.name << "\n" << r.out;
    EXPECT_NE(r.out.find(row.report), std::string::npos) << row.name << "\n" << r.out;
  }
}

} // namespace
