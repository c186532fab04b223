// For two releases of a game (two folders), and each average chunk size from 64 KiB to 1 MiB: how
// many of the second release's bytes lie in chunks the first does not have (what an update fetches
// before compression), how many chunks the second release has, and their mean size.
// Usage: chunk_sizes OLD_FOLDER NEW_FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

#include "chunks/Chunker.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::vector<std::uint8_t>> ReadAll(const fs::path& folder) {
  std::vector<std::vector<std::uint8_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// Each chunk as its bytes (the set's hash stands in for the store's digest).
template <typename Each>
void ForEachChunk(const std::vector<std::vector<std::uint8_t>>& files, const chunks::ChunkSizes& sizes, Each each) {
  for (const auto& file : files) {
    for (std::size_t at = 0; at < file.size();) {
      const std::size_t ahead = std::min(sizes.maximum, file.size() - at);
      const std::size_t length = chunks::FirstCut(file.data() + at, ahead, sizes);
      each(std::string_view(reinterpret_cast<const char*>(file.data()) + at, length));
      at += length;
    }
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: chunk_sizes OLD_FOLDER NEW_FOLDER\n");
    return 2;
  }
  const auto before = ReadAll(argv[1]);
  const auto after = ReadAll(argv[2]);
  std::uint64_t total = 0;
  for (const auto& file : after) total += file.size();
  std::printf("%-8s %12s %8s %8s %10s\n", "average", "new bytes", "share", "chunks", "mean");
  for (std::size_t average = 64 * 1024; average <= 1024 * 1024; average *= 2) {
    const chunks::ChunkSizes sizes = chunks::ChunkSizes::ForAverage(average);
    std::unordered_set<std::string_view> had;
    ForEachChunk(before, sizes, [&](std::string_view chunk) { had.insert(chunk); });
    std::unordered_set<std::string_view> fetched;
    std::uint64_t fresh = 0;
    std::uint64_t count = 0;
    ForEachChunk(after, sizes, [&](std::string_view chunk) {
      ++count;
      if (had.count(chunk) == 0 && fetched.insert(chunk).second) fresh += chunk.size();
    });
    std::printf("%4zu KiB %12llu %7.1f%% %8llu %9.0fK\n", average / 1024, static_cast<unsigned long long>(fresh),
                100.0 * static_cast<double>(fresh) / static_cast<double>(total), static_cast<unsigned long long>(count),
                static_cast<double>(total) / static_cast<double>(count) / 1024.0);
  }
  return 0;
}
