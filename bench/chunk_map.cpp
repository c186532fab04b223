// What the chunk map of a large game costs a player in memory, per chunk: the release's index as
// parsed (COUNT chunks, one file per 100 of them), and the chunks found in the player's files (a file
// of FILE_MB megabytes of random bytes, cut into 4 KiB chunks so that it holds many). The heap's bytes
// in use are read before and after each (what is freed to the heap and taken again does not hide it).
// Usage: chunk_map COUNT FILE_MB SCRATCH_FILE
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <random>
#include <string>
#include <unistd.h>

#include "chunks/ChunkIndex.h"
#include "chunks/Plan.h"
#include "platform/Utf.h"

namespace {

long HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>(info.uordblks + info.hblkhd);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: chunk_map COUNT FILE_MB SCRATCH_FILE\n");
    return 2;
  }
  const std::uint32_t count = static_cast<std::uint32_t>(std::stoul(argv[1]));
  const std::size_t megabytes = std::stoul(argv[2]);
  std::mt19937_64 random(1);
  std::string bytes;
  {
    chunks::ChunkIndex index;
    index.average = 128 * 1024;
    index.packs = {{"packs/000001.pack", std::uint64_t{count} * 60000}};
    for (std::uint32_t i = 0; i < count; ++i) {
      chunks::ChunkEntry entry;
      for (auto& byte : entry.digest) byte = static_cast<std::uint8_t>(random());
      entry.offset = std::uint64_t{i} * 60000;
      entry.packedSize = 60000;
      entry.size = 150000;
      index.chunks.push_back(entry);
      if (i % 100 == 0) index.files.push_back({"Data/file" + std::to_string(i) + ".pak", 0, {}});
      index.files.back().chunks.push_back(i);
      index.files.back().size += entry.size;
    }
    bytes = index.Serialize();
  }
  const long beforeIndex = HeapInUse();
  chunks::ChunkIndex parsed;
  std::string problem;
  if (!parsed.Parse(bytes, problem)) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  const long index = HeapInUse() - beforeIndex;
  std::printf("index of %u chunks: %zu bytes on the wire, %ld bytes held (%.1f a chunk)\n", count, bytes.size(),
              index, static_cast<double>(index) / count);
  {
    std::ofstream out(argv[3], std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t m = 0; m < megabytes; ++m) {
      for (std::size_t i = 0; i < block.size(); i += 8) {
        const std::uint64_t word = random();
        block.replace(i, 8, reinterpret_cast<const char*>(&word), 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const chunks::ChunkSizes sizes = chunks::ChunkSizes::ForAverage(4096);
  const long beforeLocal = HeapInUse();
  chunks::CLocalChunks local(sizes);
  if (local.AddFile(platform::WidenUtf8(argv[3])) != 0) return 1;
  const long found = HeapInUse() - beforeLocal;  // the cutting buffer is freed by now
  // Count the chunks by cutting the file again (the map keeps no count of its own).
  std::ifstream in(argv[3], std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t chunksFound = 0;
  for (std::size_t at = 0; at < file.size(); ++chunksFound)
    at += chunks::FirstCut(reinterpret_cast<const std::uint8_t*>(file.data()) + at,
                           std::min(sizes.maximum, file.size() - at), sizes);
  std::printf("chunks found in the player's files: %zu, %ld bytes held (%.1f a chunk)\n", chunksFound, found,
              static_cast<double>(found) / static_cast<double>(chunksFound));
  unlink(argv[3]);
  return 0;
}
