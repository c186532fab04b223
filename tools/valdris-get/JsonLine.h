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
    for (const char c : text) {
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
