#pragma once
// One JSON object on one line, built member by member: what `--progress=json` prints for a program
// to read. Texts are UTF-8 and escaped as JSON requires; members keep the order they were added in.
#include <cstdint>
#include <string>
#include <string_view>

class CJsonLine {
 public:
  explicit CJsonLine(std::string_view event) { Text("event", event); }

  CJsonLine& Text(std::string_view key, std::string_view value) {
    Key(key);
    Quoted(value);
    return *this;
  }
  CJsonLine& Number(std::string_view key, std::uint64_t value) {
    Key(key);
    m_strLine += std::to_string(value);
    return *this;
  }
  CJsonLine& Bool(std::string_view key, bool value) {
    Key(key);
    m_strLine += value ? "true" : "false";
    return *this;
  }
  CJsonLine& Null(std::string_view key) {
    Key(key);
    m_strLine += "null";
    return *this;
  }
  std::string Line() const { return m_strLine + "}"; }

 private:
  void Key(std::string_view key) {
    m_strLine += m_strLine.empty() ? "{" : ",";
    Quoted(key);
    m_strLine += ':';
  }
  void Quoted(std::string_view text) {
    m_strLine += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      // U+0085, U+2028 and U+2029 end a line for many readers: escaped, so each object stays one line.
      const std::string_view rest = text.substr(i);
      if (rest.substr(0, 2) == "\xC2\x85" || rest.substr(0, 3) == "\xE2\x80\xA8" || rest.substr(0, 3) == "\xE2\x80\xA9") {
        m_strLine += rest[0] == '\xC2' ? "\\u0085" : rest[2] == '\xA8' ? "\\u2028" : "\\u2029";
        i += rest[0] == '\xC2' ? 1 : 2;
        continue;
      }
      if (c == '"' || c == '\\') {
        m_strLine += '\\';
        m_strLine += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        constexpr char kHex[] = "0123456789abcdef";
        m_strLine += "\\u00";
        m_strLine += kHex[(c >> 4) & 0xF];
        m_strLine += kHex[c & 0xF];
      } else {
        m_strLine += c;
      }
    }
    m_strLine += '"';
  }

  std::string m_strLine;
};
