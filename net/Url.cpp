#include "net/Url.h"

#include <algorithm>

#include "platform/Utf.h"

namespace net {

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

} // namespace

std::u16string EncodeUrlPath(std::u16string_view name) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  const std::string bytes = platform::NarrowUtf8(name);
  std::u16string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) || c == '/') {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(u'%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::u16string AsUri(std::u16string_view iri) {
  const std::size_t scheme = iri.find(u"://");
  const std::size_t hostStart = scheme == std::u16string_view::npos ? 0 : scheme + 3;
  const std::size_t hostEnd = std::min(iri.find_first_of(u"/?#", hostStart), iri.size());
  for (std::size_t i = hostStart; i < hostEnd; ++i)
    if (iri[i] >= 0x80) return {};
  if (std::all_of(iri.begin(), iri.end(), [](char16_t c) { return c > 0x20 && c < 0x7F; })) return std::u16string(iri);
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string uri(iri.substr(0, hostEnd));
  for (const char ch : platform::NarrowUtf8(iri.substr(hostEnd))) {
    const auto c = static_cast<unsigned char>(ch);
    if (c > 0x20 && c < 0x7F) {
      uri.push_back(static_cast<char16_t>(c));
    } else {
      uri.push_back(u'%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0x0F]);
    }
  }
  return uri;
}

std::u16string WithoutCredentials(std::u16string_view url) {
  const std::size_t scheme = url.find(u"://");
  const std::size_t hostStart = scheme == std::u16string_view::npos ? 0 : scheme + 3;
  const std::size_t hostEnd = std::min(url.find_first_of(u"/?#", hostStart), url.size());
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
