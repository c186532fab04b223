#pragma once
// gzip bodies for servers in tests, on every system the tests run on (the Windows test programs have
// no compression library). Deflate with the fixed codes: runs of one byte as matches one back, so a
// run of megabytes costs kilobytes, as a decompression bomb does; everything else as literals.
#include <string>
#include <string_view>

namespace testsupport {

std::string Gzip(std::string_view data);

} // namespace testsupport
