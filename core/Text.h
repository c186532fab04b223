#pragma once
// Size, speed and duration texts, rates typed by a user, and path joining.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// "0 Bytes" .. "1023 Bytes", then "%.2f KB/MB/GB/TB" with exact halves rounded up.
std::u16string FormatByteSize(std::uint64_t bytes);

// The size text of a count of bytes per second followed by "/sec".
std::u16string FormatSpeed(std::uint64_t bytesPerSecond);
inline constexpr std::u16string_view kUnmeasuredSpeed = u"0 Bytes/sec";

// "%02d:%02d:%02d"; hours are not limited to two digits.
std::u16string FormatDuration(int hours, int minutes, int seconds);
std::u16string FormatDurationSeconds(std::uint32_t totalSeconds);
inline constexpr std::u16string_view kIdleDuration = u"00:00:00";

// part / whole as a whole percentage, truncated, in 0..100: 100 exactly when part reaches whole, 0
// for an empty whole. Safe for any 64-bit counts (a double converted out of an int's range would not be).
int PercentOf(std::uint64_t part, std::uint64_t whole);

// A transfer rate in curl's spelling, bytes per second: a number, a decimal fraction allowed, and
// an optional K, M or G (either case) for 1024, 1024^2 or 1024^3: "500K", "2M", "1.5M", "0" (no cap).
// Nothing when the text is no such rate, or not zero and below one byte, or above 1 TiB, a second.
std::optional<std::uint64_t> ParseByteRate(std::string_view text);

// Folder and name joined with one separator; nothing is normalised.
std::u16string JoinPath(std::u16string_view folder, std::u16string_view name);

// UTF-8 text as a terminal may show it: control characters (C0, DEL and C1, which a terminal would
// act on: escape sequences, a carriage return rewriting the line) become visible escapes, \xNN or
// \u00NN; everything else stays.
std::string Printable(std::string_view utf8);

// The text without the blanks (spaces, tabs, line ends) around it: a header's name or value.
std::string_view TrimBlanks(std::string_view text);

} // namespace core
