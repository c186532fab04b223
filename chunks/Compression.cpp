#include "chunks/Compression.h"

#include <memory>

#include <zstd.h>

namespace chunks {
namespace {

struct ContextDeleter {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

} // namespace

bool Compress(const std::uint8_t* data, std::size_t size, int level, std::string& frame) {
  // One context a thread: a publisher compresses on every core at once.
  thread_local std::unique_ptr<ZSTD_CCtx, ContextDeleter> context(ZSTD_createCCtx());
  if (!context) return false;
  const std::size_t start = frame.size();
  frame.resize(start + ZSTD_compressBound(size));
  const std::size_t written = ZSTD_compressCCtx(context.get(), frame.data() + start, frame.size() - start, data, size, level);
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
  thread_local std::unique_ptr<ZSTD_DCtx, ContextDeleter> context(ZSTD_createDCtx());
  if (!context) return false;
  const std::size_t got = ZSTD_decompressDCtx(context.get(), out, size, frame.data(), frame.size());
  return ZSTD_isError(got) == 0 && got == size;
}

std::size_t LargestFrame(std::size_t size) { return ZSTD_compressBound(size); }

} // namespace chunks
