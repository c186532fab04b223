/*
 * Builds a gzip member around a single deflate block with fixed Huffman codes. BitWriter packs
 * bits in deflate's order. Gzip emits literals and turns runs of one repeated byte into distance-1
 * matches of 258. Crc32 and the input length form the trailer.
 */
#include "support/Gzip.h"

#include <array>
#include <cstdint>

namespace testsupport {
namespace {

std::uint32_t Crc32(std::string_view data) {
  // Built once, on first use, from the reflected polynomial of gzip's CRC-32.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : data) crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Deflate's bit order: fields from their lowest bit, Huffman codes from their highest.
class BitWriter {
 public:
  void Field(std::uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) Bit((value >> i) & 1);
  }
  void Code(std::uint32_t code, int bits) {
    for (int i = bits - 1; i >= 0; --i) Bit((code >> i) & 1);
  }
  void Literal(unsigned char byte) {
    // Fixed codes: bytes 0 to 143 take 8-bit codes from 0x30, and bytes 144 to 255 take 9-bit
    // codes from 0x190.
    if (byte < 144) Code(0x30 + byte, 8);
    else Code(0x190 + (byte - 144), 9);
  }
  std::string Finish() {
    // A partial last byte is written with its unused high bits zero.
    if (m_nBits > 0) m_strOut.push_back(static_cast<char>(m_byte));
    m_nBits = 0;
    return std::move(m_strOut);
  }

 private:
  void Bit(std::uint32_t bit) {
    m_byte |= static_cast<std::uint8_t>(bit << m_nBits);
    if (++m_nBits == 8) {
      m_strOut.push_back(static_cast<char>(m_byte));
      m_byte = 0;
      m_nBits = 0;
    }
  }
  std::string m_strOut;
  std::uint8_t m_byte = 0;
  int m_nBits = 0;
};

void Append32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

std::string Gzip(std::string_view data) {
  constexpr std::size_t kLongestMatch = 258;  // length symbol 285, no extra bits
  BitWriter bits;
  bits.Field(1, 1);  // the final block
  bits.Field(1, 2);  // fixed codes
  std::size_t i = 0;
  while (i < data.size()) {
    bits.Literal(static_cast<unsigned char>(data[i]));
    std::size_t run = 0;
    while (i + 1 + run < data.size() && data[i + 1 + run] == data[i]) ++run;
    ++i;
    for (; run >= kLongestMatch; run -= kLongestMatch, i += kLongestMatch) {
      // Length codes 280 to 287 are 8-bit codes from 0xC0, so symbol 285 is 0xC5.
      bits.Code(0xC0 + (285 - 280), 8);
      bits.Code(0, 5);  // distance 1
    }
  }
  // End of block is symbol 256, whose fixed code is seven zero bits.
  bits.Code(0, 7);  // end of block
  // Magic, deflate, no flags, no time, no extra flags, an unknown system.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  out += bits.Finish();
  Append32(out, Crc32(data));
  // The input length modulo 2^32, little-endian like the CRC.
  Append32(out, static_cast<std::uint32_t>(data.size()));
  return out;
}

} // namespace testsupport
