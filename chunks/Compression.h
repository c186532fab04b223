#pragma once
// Each chunk of a store is one zstd frame on its own, so any one can be fetched and unpacked alone.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace chunks {

// The levels a publisher may choose: faster to slower, larger to smaller.
constexpr int kFastestLevel = 1;
constexpr int kSmallestLevel = 19;
constexpr int kDefaultLevel = 19;

// One compressor a thread: its context is set up once and serves every chunk the thread compresses
// (at high levels that context is megabytes).
class CCompressor {
 public:
  CCompressor();
  ~CCompressor();
  CCompressor(const CCompressor&) = delete;
  CCompressor& operator=(const CCompressor&) = delete;
  // Appends the frame of size bytes at data, at level, to frame; false when the library fails.
  bool Compress(const std::uint8_t* data, std::size_t size, int level, std::string& frame);

 private:
  struct Context;
  std::unique_ptr<Context> m_context;
};

// Unpacks a frame that must hold exactly `size` bytes into out (at least size bytes of room). A frame
// that says or holds another size, or is no frame, is false: nothing beyond `size` is ever written,
// so a frame that claims gigabytes costs nothing.
bool Decompress(std::string_view frame, std::uint8_t* out, std::size_t size);

// The most bytes a frame of `size` bytes can take (incompressible data grows a little).
std::size_t LargestFrame(std::size_t size);

} // namespace chunks
