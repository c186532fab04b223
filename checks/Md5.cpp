/*
 * Turns a finished MD5 digest into the list's hexadecimal text, and feeds buffers to it while
 * watching a stop flag.
 */
#include "checks/Md5.h"

#include <algorithm>

namespace checks {

using namespace platform;

std::u16string CMd5::Finish() {
  unsigned char digest[16];
  if (!m_digest.Finish(digest)) return {};
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  text.reserve(2 * sizeof digest);
  for (const unsigned char byte : digest) {
    // High nibble first: the byte 0x3A becomes "3A".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

ErrorCode HashWatchingStop(CMd5& md5, const unsigned char* data, std::size_t size, const std::atomic<bool>* running) {
  if (running == nullptr) return md5.Update(data, size) ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
  // 2500 bytes go in as 1024, 1024 and 452, with the flag read before each slice.
  for (std::size_t offset = 0; offset < size; offset += kHashSlice) {
    if (!running->load(std::memory_order_relaxed)) return CHECKSUM_STOPPED;
    if (!md5.Update(data + offset, std::min(kHashSlice, size - offset))) return ERROR_GEN_FAILURE;
  }
  return ERROR_SUCCESS;
}

} // namespace checks
