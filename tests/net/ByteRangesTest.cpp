// The reader of ranged answers, from canned answers: one range in the answer's own header, or the
// parts of a multipart/byteranges body, and every way such an answer can be wrong.
#include "net/ByteRanges.h"
#include "net/Url.h"
#include "platform/Utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using net::CRangeReader;
using core::ByteRange;

// An answer made of bytes, handed out a few at a time so the framing arrives in pieces.
class CCannedAnswer : public net::IRangeAnswer {
 public:
  CCannedAnswer(std::int32_t status, std::map<std::string, std::string> headers, std::string body)
      : m_status(status), m_headers(std::move(headers)), m_body(std::move(body)) {}
  std::int32_t Status() const override { return m_status; }
  bool Header(std::string_view name, std::string& value) override {
    const auto at = m_headers.find(std::string(name));
    if (at == m_headers.end()) return false;
    value = at->second;
    return true;
  }
  bool Body(void* buffer, std::size_t size, std::uint32_t& n, platform::ErrorCode&) override {
    n = static_cast<std::uint32_t>(std::min({size, std::size_t{7}, m_body.size() - m_at}));
    std::memcpy(buffer, m_body.data() + m_at, n);
    m_at += n;
    return true;
  }

 private:
  std::int32_t m_status;
  std::map<std::string, std::string> m_headers;
  std::string m_body;
  std::size_t m_at = 0;
};

// Reads every part; false when the reader refused the answer somewhere.
bool ReadAll(CRangeReader& reader, std::uint64_t size, std::vector<std::pair<ByteRange, std::string>>& parts) {
  if (!reader.Begin(size)) return false;
  ByteRange part;
  while (reader.NextPart(part)) {
    std::string bytes;
    char buffer[64];
    std::uint32_t n = 0;
    do {
      if (!reader.Read(buffer, sizeof buffer, n)) return false;
      bytes.append(buffer, n);
    } while (n > 0);
    parts.emplace_back(part, bytes);
  }
  return reader.LastError() == 0 && reader.Done();
}

TEST(ByteRanges, AnswersTable) {
  const std::string multipart = "multipart/byteranges; boundary=XyZ";
  const std::string twoParts =
      "\r\n--XyZ\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 0-3/100\r\n\r\nabcd"
      "\r\n--XyZ\r\nContent-Range: bytes 90-99/100\r\n\r\n0123456789\r\n--XyZ--\r\n";
  struct Row {
    const char* name;
    std::int32_t status;
    std::map<std::string, std::string> headers;
    std::string body;
    bool valid;
    std::vector<std::pair<std::uint64_t, std::string>> parts;  // start and bytes of each part
  };
  const std::vector<Row> rows = {
      {"two parts", 206, {{"Content-Type", multipart}}, twoParts, true, {{0, "abcd"}, {90, "0123456789"}}},
      {"quoted boundary", 206, {{"Content-Type", "multipart/byteranges; boundary=\"XyZ\""}}, twoParts, true,
       {{0, "abcd"}, {90, "0123456789"}}},
      {"preamble", 206, {{"Content-Type", multipart}}, "This is a preamble.\r\n" + twoParts, true,
       {{0, "abcd"}, {90, "0123456789"}}},
      {"endless preamble", 206, {{"Content-Type", multipart}}, std::string(5000, 'p') + "\r\n" + twoParts, false, {}},
      {"blank lines before the first part", 206, {{"Content-Type", multipart}}, "\r\n\r\n" + twoParts, true,
       {{0, "abcd"}, {90, "0123456789"}}},
      {"part without Content-Range", 206, {{"Content-Type", multipart}},
       "--XyZ\r\nContent-Type: text/plain\r\n\r\nabcd\r\n--XyZ--\r\n", false, {}},
      {"part beyond the size", 206, {{"Content-Type", multipart}},
       "--XyZ\r\nContent-Range: bytes 98-101/100\r\n\r\nabcd\r\n--XyZ--\r\n", false, {}},
      {"total that is not the size", 206, {{"Content-Type", multipart}},
       "--XyZ\r\nContent-Range: bytes 0-3/200\r\n\r\nabcd\r\n--XyZ--\r\n", false, {}},
      {"body ending inside the framing", 206, {{"Content-Type", multipart}}, "--XyZ\r\nContent-Range: bytes 0-3/1", false,
       {}},
      {"body ending inside a part", 206, {{"Content-Type", multipart}}, "--XyZ\r\nContent-Range: bytes 0-3/100\r\n\r\nab",
       false, {}},
      {"no closing delimiter", 206, {{"Content-Type", multipart}}, "--XyZ\r\nContent-Range: bytes 0-3/100\r\n\r\nabcd",
       false, {}},
      {"single range", 206, {{"Content-Range", "bytes 10-14/100"}}, "hello", true, {{10, "hello"}}},
      {"single range of unknown total", 206, {{"Content-Range", "bytes 10-14/*"}}, "hello", true, {{10, "hello"}}},
      {"single range without Content-Range", 206, {}, "hello", false, {}},
      {"single range beyond the size", 206, {{"Content-Range", "bytes 98-102/100"}}, "hello", false, {}},
      {"the whole file instead", 200, {}, std::string(100, 'x'), false, {}},
  };
  for (const Row& row : rows) {
    CCannedAnswer answer(row.status, row.headers, row.body);
    CRangeReader reader(answer);
    std::vector<std::pair<ByteRange, std::string>> parts;
    EXPECT_EQ(ReadAll(reader, 100, parts), row.valid) << row.name;
    if (!row.valid) {
      EXPECT_EQ(reader.LastError(), platform::ERROR_HTTP_INVALID_SERVER_RESPONSE) << row.name;
      continue;
    }
    ASSERT_EQ(parts.size(), row.parts.size()) << row.name;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].first.start, row.parts[i].first) << row.name;
      EXPECT_EQ(parts[i].first.end, row.parts[i].first + row.parts[i].second.size()) << row.name;
      EXPECT_EQ(parts[i].second, row.parts[i].second) << row.name;
    }
  }
}

TEST(ByteRanges, RangeHeaders) {
  EXPECT_EQ(net::FormatRangeHeader({ByteRange{0, 4}, ByteRange{90, 100}}), u"Range: bytes=0-3,90-99");
  EXPECT_EQ(net::FormatRangeHeader(1000), u"Range:bytes=1000-");
}

} // namespace

// An address is logged without the user name and password it may carry.
TEST(Url, WithoutCredentials) {
  const struct {
    const char16_t* url;
    const char16_t* shown;
  } rows[] = {
      {u"http://cdn.example/game/", u"http://cdn.example/game/"},
      {u"https://ann:secret@cdn.example/game/", u"https://cdn.example/game/"},
      {u"http://token@cdn.example:8080/g/", u"http://cdn.example:8080/g/"},
      {u"http://cdn.example/path@with-at/", u"http://cdn.example/path@with-at/"},  // an "@" in the path stays
      {u"http://a:b@c@host/", u"http://host/"},
  };
  for (const auto& row : rows) EXPECT_EQ(net::WithoutCredentials(row.url), row.shown);
}

// Who answers an address: its host, and with the scheme its origin (credentials never part of either).
TEST(Url, AnAddressIsSentAsABrowserSendsIt) {
  const struct {
    const char16_t* iri;
    const char16_t* uri;
  } rows[] = {
      {u"http://cdn.example/game/filelist.json", u"http://cdn.example/game/filelist.json"},
      {u"http://cdn.example/\uAC8C\uC784/list.json?v=\u00E9#x", u"http://cdn.example/%EA%B2%8C%EC%9E%84/list.json?v=%C3%A9#x"},
      {u"http://cdn.example/a b/%41", u"http://cdn.example/a%20b/%41"},  // what is encoded stays
      {u"http://cdn.example:8080/\U0001F600", u"http://cdn.example:8080/%F0%9F%98%80"},
      {u"http://\u00E9xample.com/list.json", u""},  // a host outside ASCII: not an address here
  };
  for (const auto& row : rows) EXPECT_EQ(net::AsUri(row.iri), std::u16string(row.uri)) << platform::NarrowUtf8(row.iri);
}

TEST(Url, HostAndOrigin) {
  const struct {
    const char16_t* url;
    const char16_t* host;
    const char16_t* origin;
  } rows[] = {
      {u"https://cdn.example/game/list.json", u"cdn.example", u"https://cdn.example"},
      {u"http://ann:secret@cdn.example:8080/g/", u"cdn.example:8080", u"http://cdn.example:8080"},
      {u"http://cdn.example?x=/y", u"cdn.example", u"http://cdn.example"},
      {u"cdn.example/game/", u"cdn.example/game/", u""},  // no scheme: no origin to compare
  };
  for (const auto& row : rows) {
    EXPECT_EQ(net::HostOf(row.url), row.host) << platform::NarrowUtf8(row.url);
    EXPECT_EQ(net::OriginOf(row.url), row.origin) << platform::NarrowUtf8(row.url);
  }
}
