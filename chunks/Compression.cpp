/*
 * Wraps zstd for the store: a compressor that keeps one compression context for all its calls, a
 * decompressor that accepts a single frame only when its declared content size equals the expected
 * size, and the library's bound on a frame's size.
 */
#include "chunks/Compression.h"

#include <zstd.h>

namespace chunks {

struct CCompressor::Context {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() { ZSTD_freeCCtx(context); }
};

CCompressor::CCompressor() : m_context(std::make_unique<Context>()) {}
CCompressor::~CCompressor() = default;

bool CCompressor::Compress(const std::uint8_t* data, std::size_t size, int level, std::string& frame) {
  // ZSTD_createCCtx returns null when it cannot allocate, and every Compress then fails.
  if (m_context->context == nullptr) return false;
  const std::size_t start = frame.size();
  // Room for the worst case is made first, then cut back to what was written; on error, frame
  // keeps only what it held before.
  frame.resize(start + ZSTD_compressBound(size));
  const std::size_t written =
      ZSTD_compressCCtx(m_context->context, frame.data() + start, frame.size() - start, data, size, level);
  if (ZSTD_isError(written) != 0) {
    frame.resize(start);
    return false;
  }
  frame.resize(start + written);
  return true;
}

bool Decompress(std::string_view frame, std::uint8_t* out, std::size_t size) {
  const unsigned long long said = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (said != size) return false;  // another size, unknown, or no frame at all
  // One frame exactly: bytes after it are no part of this chunk.
  if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size()) return false;
  const std::size_t got = ZSTD_decompress(out, size, frame.data(), frame.size());
  return ZSTD_isError(got) == 0 && got == size;
}

std::size_t LargestFrame(std::size_t size) { return ZSTD_compressBound(size); }

} // namespace chunks
