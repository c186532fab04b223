/*
 * Converts text between UTF-16 and UTF-8 in both directions. Narrowing never fails: each UTF-16
 * unit or surrogate pair is decoded to one code point, with an unpaired surrogate becoming U+FFFD,
 * and then written as one to four bytes, either into a growing string or into a caller's fixed
 * buffer. Widening is strict: AppendWidenedUtf8 checks every sequence and rolls its output back on
 * the first error, and WidenUtf8 turns that failure into an empty string.
 */
#include "platform/Utf.h"

#include <cstdint>

namespace platform {

namespace {

// Decodes one code point from UTF-16 at i; advances i. Unpaired surrogates give U+FFFD.
char32_t NextCodePoint(std::u16string_view text, std::size_t& i) {
  const char16_t c = text[i++];
  if (c >= 0xD800 && c <= 0xDBFF) {
    if (i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
      const char16_t low = text[i++];
      // Example: the high unit 0xD83D and the low unit 0xDE00 give 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600.
      return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (low - 0xDC00);
    }
    // Only the high unit is consumed here, so a unit that follows it is decoded on its own on the
    // next call.
    return 0xFFFD;
  }
  if (c >= 0xDC00 && c <= 0xDFFF) return 0xFFFD;
  return c;
}

// Writes the UTF-8 form of cp to out; returns the number of bytes (1..4).
int EncodeUtf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  // NextCodePoint never yields more than 0x10FFFF, so four bytes are always enough.
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

} // namespace

std::u16string WidenUtf8(std::string_view utf8) {
  std::u16string out;
  if (!AppendWidenedUtf8(utf8, out)) out.clear();
  return out;
}

bool AppendWidenedUtf8(std::string_view utf8, std::u16string& out) {
  const std::size_t start = out.size();
  // A UTF-8 byte never yields more than one UTF-16 unit (four bytes give a pair), so this reserve
  // always holds the result.
  out.reserve(start + utf8.size());
  // Failing cuts `out` back to its length on entry, so text appended by earlier calls stays.
  const auto failed = [&out, start] {
    out.resize(start);
    return false;
  };
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b0 = static_cast<std::uint8_t>(utf8[i]);
    char32_t cp;
    int extra;
    if (b0 < 0x80) {
      cp = b0;
      extra = 0;
    } else if ((b0 & 0xE0) == 0xC0) {
      cp = b0 & 0x1F;
      extra = 1;
    } else if ((b0 & 0xF0) == 0xE0) {
      cp = b0 & 0x0F;
      extra = 2;
    } else if ((b0 & 0xF8) == 0xF0) {
      cp = b0 & 0x07;
      extra = 3;
    } else {
      // This catches a continuation byte in lead position and any byte from 0xF8 up.
      return failed();
    }
    // The sequence's last byte, at i + extra, must lie inside the text.
    if (i + static_cast<std::size_t>(extra) >= utf8.size()) return failed();
    for (int k = 1; k <= extra; ++k) {
      const auto b = static_cast<std::uint8_t>(utf8[i + static_cast<std::size_t>(k)]);
      if ((b & 0xC0) != 0x80) return failed();
      cp = (cp << 6) | (b & 0x3F);
    }
    // The table rejects overlong forms: for example, C0 80 decodes to 0 with extra 1, which is
    // below 0x80.
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return failed();
    i += static_cast<std::size_t>(extra) + 1;
    // Example: 0x1F600 - 0x10000 = 0xF600, which gives the high unit 0xD800 + 0x3D and the low
    // unit 0xDC00 + 0x200.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return true;
}

std::string NarrowUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  char bytes[4];
  for (std::size_t i = 0; i < text.size();) {
    const int n = EncodeUtf8(NextCodePoint(text, i), bytes);
    out.append(bytes, static_cast<std::size_t>(n));
  }
  return out;
}

bool NarrowUtf8To(std::u16string_view text, char* out, std::size_t capacity) {
  // With no room even for the terminator, the buffer is left untouched.
  if (capacity == 0) return false;
  std::size_t used = 0;
  char bytes[4];
  for (std::size_t i = 0; i < text.size();) {
    const int n = EncodeUtf8(NextCodePoint(text, i), bytes);
    // The +1 keeps room for the terminating NUL. On overflow the buffer is emptied rather than
    // left holding a cut-off text.
    if (used + static_cast<std::size_t>(n) + 1 > capacity) {
      out[0] = '\0';
      return false;
    }
    for (int k = 0; k < n; ++k) out[used++] = bytes[k];
  }
  out[used] = '\0';
  return true;
}

} // namespace platform
