/*
 * Prepares addresses and file-list names for requests and logs. EncodeUrlPath and AsUri both turn
 * text into UTF-8 bytes and pass them through one percent-encoder, which keeps only the bytes a
 * predicate accepts. The other functions split an address at "://", at the end of its host (the
 * first "/", "?" or "#") and at the host's last "@".
 */
#include "net/Url.h"

#include <algorithm>

#include "platform/Utf.h"

namespace net {

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Appends the text's UTF-8 bytes, those that `keep` does not take percent-encoded.
template <typename Keep>
void AppendPercentEncoded(std::u16string_view text, Keep keep, std::u16string& out) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  // Each character is first expanded into its UTF-8 bytes, so one letter outside ASCII gives one
  // "%XX" per byte.
  for (const char ch : platform::NarrowUtf8(text)) {
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(u'%');
      // The high and low nibbles index the hex digits: byte 0xC3 gives "%C3".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
}

} // namespace

std::u16string EncodeUrlPath(std::u16string_view name) {
  std::u16string out;
  out.reserve(name.size());
  // Keeping "/" preserves the path's separators: "a b/c#d" becomes "a%20b/c%23d".
  AppendPercentEncoded(name, [](unsigned char c) { return IsUnreserved(c) || c == '/'; }, out);
  return out;
}

std::u16string AsUri(std::u16string_view iri) {
  const std::size_t scheme = iri.find(u"://");
  const std::size_t hostStart = scheme == std::u16string_view::npos ? 0 : scheme + 3;
  // When no "/", "?" or "#" follows, the clamp turns npos into the text's end, so the whole rest
  // counts as the host.
  const std::size_t hostEnd = std::min(iri.find_first_of(u"/?#", hostStart), iri.size());
  for (std::size_t i = hostStart; i < hostEnd; ++i)
    if (iri[i] >= 0x80) return {};
  const auto printableAscii = [](auto c) { return c > 0x20 && c < 0x7F; };
  if (std::all_of(iri.begin(), iri.end(), printableAscii)) return std::u16string(iri);
  std::u16string uri(iri.substr(0, hostEnd));
  // "%" is printable, so escapes already present are copied and not encoded again.
  AppendPercentEncoded(iri.substr(hostEnd), printableAscii, uri);
  return uri;
}

std::u16string WithoutCredentials(std::u16string_view url) {
  const std::size_t scheme = url.find(u"://");
  const std::size_t hostStart = scheme == std::u16string_view::npos ? 0 : scheme + 3;
  const std::size_t hostEnd = std::min(url.find_first_of(u"/?#", hostStart), url.size());
  // Searching only up to the host's end means an "@" in the path or query is never taken for
  // credentials.
  const std::size_t at = url.substr(0, hostEnd).rfind(u'@');
  if (at == std::u16string_view::npos || at < hostStart) return std::u16string(url);
  return std::u16string(url.substr(0, hostStart)) + std::u16string(url.substr(at + 1));
}

std::u16string HostOf(std::u16string_view url) {
  const std::size_t start = url.find(u"//");
  if (start == std::u16string_view::npos) return std::u16string(url);
  const std::u16string_view rest = url.substr(start + 2);
  const std::u16string_view host = rest.substr(0, rest.find_first_of(u"/?#"));
  return std::u16string(host.substr(host.rfind(u'@') == std::u16string_view::npos ? 0 : host.rfind(u'@') + 1));
}

std::u16string OriginOf(std::u16string_view url) {
  const std::size_t scheme = url.find(u"://");
  if (scheme == std::u16string_view::npos) return std::u16string();
  return std::u16string(url.substr(0, scheme + 3)) + HostOf(url);
}

} // namespace net
