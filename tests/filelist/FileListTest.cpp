/*
 * Checks how filelist::DeserializeJsonText fills a CFileList from JSON text. It covers which
 * documents are accepted and how many entries they yield, the exact values read, and refusals that
 * leave a fresh list empty. It also checks that entries from a second call are appended, and a
 * round trip through SerializeJsonText and the tree overload Deserialize. Table-driven tests tag
 * each expectation with the row's name so a failure points to its case. Each test builds its own
 * CFileList, so no state is shared between tests.
 */
#include <gtest/gtest.h>

#include <json/json.h>
#include <sstream>
#include <string>

#include "filelist/FileList.h"

namespace {

using filelist::CFileList;
using filelist::DeserializeJsonText;

TEST(FileList, DocumentsThatParse) {
  struct Row {
    const char* name;
    const char* text;
    // Expected count of m_vecFileInfo after parsing; array elements that are not objects are not
    // counted.
    std::size_t entries;
  };
  // Every row here must be accepted. The duplicate-member row passes only because its later
  // Version and FileList replace earlier values of kinds the refusal table rejects (a non-text
  // Version, a textual Size). The values 2.0 and 1e3 are accepted as integral numbers.
  const Row rows[] = {
      {"empty object", "{}", 0},
      {"null", "null", 0},
      {"comments anywhere", "// list\n/* a */ { \"FileList\" : [ /* one */ {\"Name\": \"a\"} ] } // end", 1},
      {"FileList not an array", R"({"FileList": {"Name": "a"}})", 0},
      {"non-objects skipped", R"({"FileList": [{"Name": "a"}, 5, "x", null, {"Name": "c"}]})", 2},
      {"unknown members ignored", R"({"Extra": [1, 2], "FileList": [{"Name": "a", "Other": {}}]})", 1},
      {"a member named twice counts by its last value",
       R"({"Version": 5, "Version": "1", "FileList": [{"Name": "a", "Size": "x"}], "FileList": [{"Name": "b"}]})", 1},
      {"integral numbers written as reals", R"({"TotalCount": 2.0, "FileList": [{"Name": "a", "Size": 1e3}]})", 1},
      {"text after the document ignored", R"({"FileList": [{"Name": "a"}]} trailing)", 1},
  };
  for (const Row& row : rows) {
    CFileList list;
    // A new list per row matters because parsing appends entries to any already held.
    EXPECT_TRUE(DeserializeJsonText(&list, row.text)) << row.name;
    EXPECT_EQ(list.m_vecFileInfo.size(), row.entries) << row.name;
  }
}

TEST(FileList, MembersAndEntriesAreReadExactly) {
  CFileList list;
  ASSERT_TRUE(DeserializeJsonText(&list, R"({
    "Version": "2017.12.27.1", "URL": "http://host/files/",
    "TotalCount": 3, "TotalSize": 18446744073709551615,
    "FileList": [
      {"Name": "Data/a.pak", "Size": 5000000000, "CheckSum": "0123456789ABCDEF0123456789ABCDEF"},
      7,
      {"Name": "b.bin", "CheckSum": "D41D8CD98F00B204E9800998ECF8427E"},
      {"Name": "\u00e9t\u00e9.txt", "Size": 4}
    ]})"));
  EXPECT_EQ(list.m_strVersion, "2017.12.27.1");
  EXPECT_EQ(list.m_strURL, "http://host/files/");
  EXPECT_EQ(list.m_nTotalCount, 3);
  // TotalSize keeps the full 2^64-1 here, while the same value as an entry Size is refused in the
  // next test.
  EXPECT_EQ(list.m_nTotalSize, 18446744073709551615ULL);
  // The bare 7 is skipped, so indexes 0 to 2 map to the three objects in order.
  ASSERT_EQ(list.m_vecFileInfo.size(), 3u);
  EXPECT_EQ(list.m_vecFileInfo[0].Name, "Data/a.pak");
  EXPECT_EQ(list.m_vecFileInfo[0].Size, 5000000000ULL) << "sizes above 2^32 are exact";
  EXPECT_EQ(list.m_vecFileInfo[1].Name, "b.bin");
  EXPECT_EQ(list.m_vecFileInfo[1].Size, 0u) << "no Size reads as 0";
  EXPECT_EQ(list.m_vecFileInfo[2].Name, "\xc3\xa9t\xc3\xa9.txt") << "escapes become UTF-8 bytes";
  EXPECT_EQ(list.m_vecFileInfo[2].CheckSum, "");
}

TEST(FileList, RefusedDocumentsLeaveTheListEmpty) {
  struct Row {
    const char* name;
    const char* text;
  };
  // Refusals cover syntax errors, a non-object root, wrong member types, out-of-range integers,
  // and entry, block-index or chunk-index sizes above 2^48 (256 TiB). They also cover an index
  // object without CheckSum, and bytes that are not UTF-8.
  const Row rows[] = {
      {"syntax error", R"({"Version": "1")"},
      {"not JSON", "<html>404</html>"},
      {"array root", R"([{"Name": "a"}])"},
      {"number root", "42"},
      {"object as Version", R"({"Version": {}})"},
      {"number as URL", R"({"URL": 5})"},
      {"negative Size", R"({"FileList": [{"Name": "a", "Size": -1}]})"},
      {"textual Size", R"({"FileList": [{"Name": "a", "Size": "12"}]})"},
      {"fractional Size", R"({"FileList": [{"Name": "a", "Size": 1.5}]})"},
      {"array as Name", R"({"FileList": [{"Name": ["a"]}]})"},
      {"TotalCount beyond 32 bits", R"({"TotalCount": 4294967296})"},
      {"negative TotalSize", R"({"TotalSize": -3})"},
      {"Size beyond 64 bits", R"({"FileList": [{"Name": "a", "Size": 18446744073709551616}]})"},
      // Sizes no file system holds: every sum and piece of them must stay exact.
      {"Size of 2^64-1", R"({"FileList": [{"Name": "a", "Size": 18446744073709551615}]})"},
      {"Size past 256 TiB", R"({"FileList": [{"Name": "a", "Size": 281474976710657}]})"},
      {"index past 256 TiB",
       R"({"FileList": [{"Name": "a", "Blocks": {"Name": "a.blk", "Size": 281474976710657, "CheckSum": "0"}}]})"},
      {"text as Mirrors", R"({"Mirrors": "http://b/"})"},
      {"number among Mirrors", R"({"Mirrors": ["http://b/", 7]})"},
      {"object among Mirrors", R"({"Mirrors": [{"URL": "http://b/"}]})"},
      {"index without its digest", R"({"FileList": [{"Name": "a", "Blocks": {"Name": "a.blk", "Size": 9}}]})"},
      {"chunk index without its digest", R"({"Chunks": {"Name": "c.index", "Size": 9}})"},
      {"text as Chunks", R"({"Chunks": "c.index"})"},
      {"chunk index past 256 TiB", R"({"Chunks": {"Name": "c", "Size": 281474976710657, "CheckSum": "0"}})"},
      {"trailing comma", R"({"FileList": [{"Name": "a"},]})"},
      {"text that is not UTF-8", "{\"FileList\": [{\"Name\": \"\xff\"}]}"},
  };
  for (const Row& row : rows) {
    CFileList list;
    EXPECT_FALSE(DeserializeJsonText(&list, row.text)) << row.name;
    // All five members must stay at their defaults, so nothing from the refused document may
    // remain.
    EXPECT_TRUE(list.m_strVersion.empty() && list.m_strURL.empty() && list.m_nTotalCount == 0 &&
                list.m_nTotalSize == 0 && list.m_vecFileInfo.empty())
        << row.name;
  }
  // A null target is refused even for the empty object, which is otherwise accepted.
  EXPECT_FALSE(DeserializeJsonText(nullptr, "{}"));
  // Entries of the largest size that together pass 2^62 bytes.
  std::string many = R"({"FileList": [)";
  // The loop runs for i = 0 to 16384, giving 16385 entries of 2^48 bytes each; a comma goes before
  // every entry but the first.
  for (int i = 0; i <= 16384; ++i) many += std::string(i ? "," : "") + R"({"Name": "f", "Size": 281474976710656})";
  CFileList huge;
  // 16384 entries of 2^48 bytes make exactly 2^62, and the 16385th entry pushes the sum past it.
  // The refusal therefore comes from the total, since each Size alone is at the largest accepted
  // value.
  EXPECT_FALSE(DeserializeJsonText(&huge, many + "]}")) << "entries past 2^62 bytes together";
  CFileList deep;
  // 100000 nested brackets inside an otherwise ignored member must still be refused.
  EXPECT_FALSE(DeserializeJsonText(&deep, "{\"Extra\": " + std::string(100000, '[') + std::string(100000, ']') + "}"))
      << "nesting is bounded";
}

TEST(FileList, NewEntriesFollowExistingOnes) {
  CFileList list;
  ASSERT_TRUE(DeserializeJsonText(&list, R"({"FileList": [{"Name": "a"}]})"));
  // The second call keeps the entry from the first call and adds its own after it.
  ASSERT_TRUE(DeserializeJsonText(&list, R"({"FileList": [{"Name": "b"}]})"));
  ASSERT_EQ(list.m_vecFileInfo.size(), 2u);
  EXPECT_EQ(list.m_vecFileInfo[1].Name, "b");
}

TEST(FileList, LargeListRoundTripsThroughSerialize) {
  CFileList original;
  original.m_strVersion = "2017.12.27.1";
  original.m_strURL = "http://127.0.0.1:8710/full/valdris/REAL/";
  for (int i = 0; i < 5000; ++i) {
    filelist::FileInfo info;
    info.Name = "Data/part" + std::to_string(i) + ".pak";
    // Each size is 2^32 + i, so the total is 5000 × 4294967296 + (0 + … + 4999) = 21474848977500,
    // which stays well under 2^62.
    info.Size = 4294967296ULL + static_cast<unsigned>(i);
    info.CheckSum = "0123456789ABCDEF0123456789ABCDEF";
    original.m_nTotalSize += info.Size;
    original.m_vecFileInfo.push_back(info);
  }
  original.m_nTotalCount = 5000;
  original.m_vecMirrors = {"http://b.example/full/", "https://c.example/full/"};
  original.m_ChunkIndex = {".chunks/index/0123abcd.index", 7000000, "0123456789ABCDEF0123456789ABCDEF"};
  const std::string text = filelist::SerializeJsonText(original);
  // The 5000 entries must produce more than 400000 characters of text, so the parse is run on a
  // long input.
  EXPECT_GT(text.size(), 400000u);
  CFileList parsed;
  ASSERT_TRUE(DeserializeJsonText(&parsed, text));
  EXPECT_EQ(parsed.m_nTotalCount, 5000);
  EXPECT_EQ(parsed.m_nTotalSize, original.m_nTotalSize);
  ASSERT_EQ(parsed.m_vecFileInfo.size(), 5000u);
  EXPECT_EQ(parsed.m_vecFileInfo[4999].Name, "Data/part4999.pak");
  EXPECT_EQ(parsed.m_vecFileInfo[4999].Size, 4294967296ULL + 4999);
  EXPECT_EQ(parsed.m_vecMirrors, original.m_vecMirrors);
  EXPECT_EQ(parsed.m_ChunkIndex.Name, original.m_ChunkIndex.Name);
  EXPECT_EQ(parsed.m_ChunkIndex.Size, original.m_ChunkIndex.Size);
  EXPECT_EQ(parsed.m_ChunkIndex.CheckSum, original.m_ChunkIndex.CheckSum);
  Json::Value tree;
  // jsoncpp's stream operator builds a Json::Value from the same text, so the tree overload can be
  // compared with the text path.
  std::istringstream(text) >> tree;
  CFileList fromTree;
  ASSERT_TRUE(fromTree.Deserialize(tree));
  EXPECT_EQ(fromTree.m_ChunkIndex.Name, original.m_ChunkIndex.Name) << "read alike from a tree";
  EXPECT_EQ(fromTree.m_ChunkIndex.Size, original.m_ChunkIndex.Size);
}

} // namespace
