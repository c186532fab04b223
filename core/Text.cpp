/*
 * Turns counts into display texts (sizes, speeds, durations, percentages), parses a rate typed by
 * a user, joins paths, and escapes or trims raw text. Each function works on its arguments alone.
 */
#include "core/Text.h"

#include "core/Format.h"
#include "platform/Files.h"

namespace core {

std::u16string FormatByteSize(std::uint64_t bytes) {
  struct Unit {
    double threshold;
    const char16_t* format;
  };
  // The units are tried largest first, so the first threshold reached picks the unit. 1536 bytes
  // gives "1.50 KB", and 1023 falls through to the byte count.
  static constexpr Unit kUnits[] = {
      {1099511627776.0, u"%.2f TB"},
      {1073741824.0, u"%.2f GB"},
      {1048576.0, u"%.2f MB"},
      {1024.0, u"%.2f KB"},
  };
  const auto value = static_cast<double>(bytes);
  for (const Unit& unit : kUnits) {
    if (value >= unit.threshold) return Format(unit.format, value / unit.threshold);
  }
  return Format(u"%I64u Bytes", static_cast<unsigned long long>(bytes));
}

std::u16string FormatSpeed(std::uint64_t bytesPerSecond) {
  return Format(u"%s/sec", FormatByteSize(bytesPerSecond));
}

std::u16string FormatDuration(int hours, int minutes, int seconds) {
  return Format(u"%02d:%02d:%02d", hours, minutes, seconds);
}

std::u16string FormatDurationSeconds(std::uint32_t totalSeconds) {
  // 3725 seconds gives "01:02:05". 360000 seconds gives "100:00:00".
  return FormatDuration(static_cast<int>(totalSeconds / 3600), static_cast<int>(totalSeconds / 60 % 60),
                        static_cast<int>(totalSeconds % 60));
}

std::optional<std::uint64_t> ParseByteRate(std::string_view text) {
  // Read by hand: the C library's number parsers follow the user's locale (a decimal comma).
  constexpr double kLargest = 1099511627776.0;
  double value = 0;
  std::size_t i = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) value = value * 10 + (text[i] - '0');
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits, scale /= 10)
      value += (text[i] - '0') * scale;
  }
  // Integer and fraction digits are counted together. Either none (as in "." or "K") or more than
  // 18 means the text is not a rate.
  if (digits == 0 || digits > 18) return std::nullopt;
  if (i < text.size()) {
    // Setting bit 0x20 folds K, M and G to lower case, and any other character gets a zero scale
    // and is refused. For "1.5M", 1.5 times 1048576 is 1572864.
    const char unit = static_cast<char>(text[i] | 0x20);  // either case
    const double scale = unit == 'k' ? 1024.0 : unit == 'm' ? 1048576.0 : unit == 'g' ? 1073741824.0 : 0;
    if (scale == 0) return std::nullopt;
    value *= scale;
    ++i;
  }
  // Any text left after the unit fails. "0.5" fails as below one byte, but "0.5K" gives 512.
  // Adding 0.5 rounds to the nearest byte.
  if (i != text.size() || value > kLargest || (value > 0 && value < 1)) return std::nullopt;
  return static_cast<std::uint64_t>(value + 0.5);
}

std::u16string JoinPath(std::u16string_view folder, std::u16string_view name) {
  std::u16string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder).push_back(platform::kPathSeparator);
  return path.append(name);
}

int PercentOf(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return 0;
  if (part >= whole) return 100;
  const int percent = static_cast<int>(static_cast<double>(part) / static_cast<double>(whole) * 100.0);
  // The cap of 99 exists because doubles can round a share up. With a whole of 2^60, part = whole
  // - 1 converts to the same double and would otherwise read 100.
  return percent > 99 ? 99 : percent;
}

std::string Printable(std::string_view utf8) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const bool c1 = c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F &&
                    static_cast<unsigned char>(utf8[i + 1]) >= 0x80;
    if (c < 0x20 || c == 0x7F) {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 0xF];
    } else if (c1) {
      const auto code = static_cast<unsigned char>(utf8[++i]);
      shown += "\\u00";
      shown += kHex[code >> 4];
      shown += kHex[code & 0xF];
    } else {
      shown += utf8[i];
    }
  }
  return shown;
}

std::string_view TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // The result is a view into the caller's text. A text made only of blanks gives an empty view.
  return text;
}

} // namespace core
