#pragma once
// Building request addresses from file-list names.
#include <string>
#include <string_view>

namespace net {

// The name as a URL path: each "/"-separated component percent-encoded from its UTF-8 bytes, so
// that "#", "?", "%" or a space in a published name are part of the path, never a fragment, a query
// or an invalid address. Only unreserved characters (letters, digits, "-", ".", "_", "~") stay.
std::u16string EncodeUrlPath(std::u16string_view name);

// The address as it may be shown or logged: a user name and password in it ("user:secret@host")
// are left out.
std::u16string WithoutCredentials(std::u16string_view url);
// An address as a browser sends it: letters outside ASCII (and spaces, control characters) in its
// path, query and fragment become their UTF-8 bytes percent-encoded; what is encoded already stays.
// Empty for a host named with letters outside ASCII, which this program does not look up.
std::u16string AsUri(std::u16string_view iri);

// "host[:port]" of an address, without a user name and password; the whole text when it has no "//".
std::u16string HostOf(std::u16string_view url);

// "scheme://host[:port]" of an address: who answers it, and how. Empty when it has no "://".
std::u16string OriginOf(std::u16string_view url);

} // namespace net
