/*
 * Publishes a release into a chunk store. Open loads the catalog and maps each known digest to its
 * catalog number. AddFile reads a file in batches that CutFile splits into pieces, hashes them on
 * every core and compresses only the pieces not yet known; Store then appends their frames to the
 * current pack and records each file's chunk numbers. Finish closes the pack, builds the release's
 * own index with chunks renumbered by first use, and writes it and then the catalog. Calls go
 * Open, any number of AddFile, then Finish; the catalog changes only in memory until Finish.
 */
#include "chunks/StoreWriter.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <unordered_set>

#include "chunks/Compression.h"
#include "platform/Crypto.h"
#include "platform/Utf.h"

namespace chunks {
namespace {

// Bytes of a file read and cut at once: enough work for every core between two writes to the pack.
constexpr std::size_t kBatch = 32u << 20;
// The store's catalog and a release's index are read whole; a 50 GB game's is a few tens of MB.
constexpr std::uint64_t kLargestCatalog = 1ull << 32;

// Runs work(tools, i) for every i below count on every core, each thread with tools of its own (made
// on that thread, gone with it); false when any call was.
template <typename Tools, typename Work>
bool OnEveryCore(std::size_t count, Work work) {
  // Items are handed out by one shared counter, so a faster thread takes more of them; a failed
  // item marks ok, but the remaining items still run.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  const auto run = [&] {
    Tools tools;
    for (std::size_t i; (i = next.fetch_add(1)) < count;)
      if (!work(tools, i)) ok = false;
  };
  // The calling thread is one of the threads: with 8 cores and 3 items, two workers start and the
  // caller runs as the third. With no items, no worker starts and the caller's run returns at
  // once.
  const std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), count);
  std::vector<std::thread> workers;
  for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(run);
  run();
  for (std::thread& worker : workers) worker.join();
  return ok;
}

// Lowercase hex, two characters per byte, high nibble first: the byte 0xA5 gives "a5".
std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text;
}

} // namespace

// One cut piece of a batch: data points into the batch's buffer, valid only during the CutFile
// callback, and frame holds the compressed bytes until Store writes them.
struct CStoreWriter::Piece {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  Digest digest{};
  bool fresh = false;  // the store holds no such chunk yet, nor an earlier piece of this run
  std::string frame;
};

CStoreWriter::CStoreWriter() = default;
CStoreWriter::~CStoreWriter() = default;

// Builds "what: reason (code)" into problem and returns false, so a caller can return its result
// directly.
bool CStoreWriter::Failed(std::string& problem, std::string_view what, platform::ErrorCode code) {
  problem = std::string(what) + ": " + platform::NarrowUtf8(platform::ErrorReason(code)) + " (" + std::to_string(code) + ")";
  return false;
}

bool CStoreWriter::Open(std::u16string_view folder, std::uint32_t average, int level, std::string& problem) {
  m_strFolder = folder;
  m_sizes = ChunkSizes::ForAverage(average);
  m_nLevel = level;
  if (!m_sizes.Valid()) {
    problem = "the average chunk size is no power of two of 64 bytes or more";
    return false;
  }
  for (const char16_t* sub : {u"/packs", u"/index"})
    if (const auto code = platform::CreateDirectoryTree(m_strFolder + sub); code != 0)
      return Failed(problem, "cannot make the store's folders", code);
  const std::u16string catalog = m_strFolder + u"/catalog";
  // Reset first, so a store without a catalog starts empty at this average; a catalog read below
  // replaces it, average included, hence the check after parsing.
  m_catalog = ChunkIndex();
  m_catalog.average = average;
  if (platform::PathExists(catalog)) {
    std::string bytes;
    if (!platform::ReadSmallFile(catalog, kLargestCatalog, bytes)) {
      problem = "cannot read the store's catalog";
      return false;
    }
    if (!m_catalog.Parse(bytes, problem)) {
      problem = "the store's catalog: " + problem;
      return false;
    }
    if (m_catalog.average != average) {
      problem = "the store's chunks were cut at " + std::to_string(m_catalog.average / 1024) +
                " KiB on average, not " + std::to_string(average / 1024) + " KiB";
      return false;
    }
  }
  m_known.clear();
  // Digests map to their position in the catalog's chunk list; file chunk lists hold these numbers
  // until Finish renumbers them.
  for (std::uint32_t i = 0; i < m_catalog.chunks.size(); ++i) m_known.emplace(m_catalog.chunks[i].digest, i);
  m_files.clear();
  m_stats = StoreStats();
  return true;
}

// Each thread keeps one hasher for all the pieces it takes; any failed digest makes the result
// false.
bool CStoreWriter::DigestAll(std::vector<Piece>& pieces) {
  return OnEveryCore<platform::CSha256Hasher>(pieces.size(), [&](platform::CSha256Hasher& hasher, std::size_t i) {
    unsigned char digest[32];
    if (!hasher.Digest(pieces[i].data, pieces[i].size, digest)) return false;
    std::copy(std::begin(digest), std::end(digest), pieces[i].digest.begin());
    return true;
  });
}

bool CStoreWriter::CompressNew(std::vector<Piece>& pieces) {
  std::unordered_set<Digest, DigestHash> seen;
  std::vector<std::size_t> fresh;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The && short-circuits: a digest the store already holds is never put in seen, so only the
    // first of several equal new pieces in a batch is fresh. Store finds its later copies in
    // m_known, so it must take pieces in order.
    pieces[i].fresh = m_known.count(pieces[i].digest) == 0 && seen.insert(pieces[i].digest).second;
    if (pieces[i].fresh) fresh.push_back(i);
  }
  // Only fresh pieces are compressed; i indexes fresh, which maps back into pieces.
  return OnEveryCore<CCompressor>(fresh.size(), [&](CCompressor& compressor, std::size_t i) {
    Piece& piece = pieces[fresh[i]];
    return compressor.Compress(piece.data, piece.size, m_nLevel, piece.frame);
  });
}

bool CStoreWriter::StartPack(std::string& problem) {
  if (m_bPackOpen) {
    if (const auto code = m_pack.Flush(); code != 0) return Failed(problem, "cannot write a pack", code);
    m_pack.Close();
  }
  char name[32];
  // Numbers follow the catalog's pack count, so an empty store's first pack is packs/000001.pack
  // and each new pack takes the next number.
  std::snprintf(name, sizeof name, "packs/%06zu.pack", m_catalog.packs.size() + 1);
  // A pack of that name outside the catalog is what a release that failed left: nobody serves it.
  if (const auto code = m_pack.Open(m_strFolder + u"/" + platform::WidenUtf8(name), platform::OpenMode::WriteTruncate);
      code != 0)
    return Failed(problem, std::string("cannot make ") + name, code);
  // The pack joins the catalog with size 0 at once, so packs.back() is always the pack being
  // written.
  m_catalog.packs.push_back(Pack{name, 0});
  m_bPackOpen = true;
  return true;
}

bool CStoreWriter::Store(std::vector<Piece>& pieces, FileChunks& file, std::string& problem) {
  for (Piece& piece : pieces) {
    ++m_stats.chunks;
    m_stats.bytes += piece.size;
    file.size += piece.size;
    if (!piece.fresh) {
      // A repeat of a piece stored earlier in this batch finds it here, because Store added it to
      // m_known a few iterations before.
      file.chunks.push_back(m_known.at(piece.digest));
      continue;
    }
    // The limit is checked before writing, so a pack can pass kPackLimit by one frame: at 255 MiB
    // a 2 MiB frame still goes in, and the next fresh piece starts a new pack.
    if (!m_bPackOpen || m_catalog.packs.back().size >= kPackLimit)
      if (!StartPack(problem)) return false;
    Pack& pack = m_catalog.packs.back();
    if (const auto code = m_pack.Write(piece.frame.data(), piece.frame.size()); code != 0)
      return Failed(problem, "cannot write " + pack.name, code);
    ChunkEntry entry;
    entry.digest = piece.digest;
    entry.pack = static_cast<std::uint32_t>(m_catalog.packs.size() - 1);
    // The chunk's offset is the pack's size before this frame is counted.
    entry.offset = pack.size;
    entry.packedSize = static_cast<std::uint32_t>(piece.frame.size());
    entry.size = static_cast<std::uint32_t>(piece.size);
    pack.size += piece.frame.size();
    const auto index = static_cast<std::uint32_t>(m_catalog.chunks.size());
    m_catalog.chunks.push_back(entry);
    m_known.emplace(piece.digest, index);
    file.chunks.push_back(index);
    ++m_stats.newChunks;
    m_stats.newBytes += piece.size;
    m_stats.packedBytes += piece.frame.size();
    // Swapping with an empty string frees the frame's memory now rather than when the batch ends.
    std::string().swap(piece.frame);
  }
  return true;
}

bool CStoreWriter::AddFile(std::u16string_view path, std::string_view name, std::string& problem) {
  platform::CFileHandle in;
  const std::string shown(name);
  if (const auto code = in.Open(path, platform::OpenMode::ReadExisting); code != 0)
    return Failed(problem, "cannot read " + shown, code);
  in.AdviseSequential();
  std::uint64_t size = 0;
  if (const auto code = in.Size(size); code != 0) return Failed(problem, "cannot read " + shown, code);
  FileChunks file;
  file.name = name;
  // Cleared so that, after CutFile, a non-empty problem can only have come from the callback.
  problem.clear();
  // A small file needs no more room than itself (it may still grow while it is read).
  const std::size_t batch = static_cast<std::size_t>(std::min<std::uint64_t>(size, kBatch));
  // Each callback gets a batch of bytes and the lengths of its pieces in order; pieces point into
  // data at running offsets, so lengths 10 and 20 give offsets 0 and 10.
  const auto code = CutFile(in, m_sizes, batch, [&](const std::uint8_t* data, std::uint64_t, const std::vector<std::size_t>& lengths) {
    std::vector<Piece> pieces(lengths.size());
    for (std::size_t i = 0, at = 0; i < lengths.size(); at += lengths[i++]) {
      pieces[i].data = data + at;
      pieces[i].size = lengths[i];
    }
    if (!DigestAll(pieces)) problem = "cannot take the digests of " + shown;
    else if (!CompressNew(pieces)) problem = "cannot compress " + shown;
    else if (Store(pieces, file, problem)) return true;
    return false;
  });
  // A nonzero code from CutFile is reported as a read failure and replaces any problem the
  // callback set.
  if (code != 0) return Failed(problem, "cannot read " + shown, code);
  if (!problem.empty()) return false;
  // The file joins m_files only once every batch was stored.
  m_files.push_back(std::move(file));
  return true;
}

bool CStoreWriter::Finish(std::string& indexName, std::string& indexBytes, std::string& problem) {
  if (m_bPackOpen) {
    if (const auto code = m_pack.Flush(); code != 0) return Failed(problem, "cannot write a pack", code);
    m_pack.Close();
    m_bPackOpen = false;
  }
  // The release's index holds the chunks its files use, numbered as they are first used.
  ChunkIndex release;
  release.average = m_catalog.average;
  // All of the catalog's packs are copied, so the pack numbers in the copied entries stay right.
  release.packs = m_catalog.packs;
  std::unordered_map<std::uint32_t, std::uint32_t> renumbered;
  // Each file is copied, so m_files keeps catalog numbers. A chunk first seen takes the next
  // release number: catalog chunks 7, 3, 7 become 0, 1, 0, and release.chunks holds entries 7 and
  // 3.
  for (FileChunks file : m_files) {
    for (std::uint32_t& chunk : file.chunks) {
      const auto [it, added] = renumbered.emplace(chunk, static_cast<std::uint32_t>(release.chunks.size()));
      if (added) release.chunks.push_back(m_catalog.chunks[chunk]);
      chunk = it->second;
    }
    release.files.push_back(std::move(file));
  }
  indexBytes = release.Serialize();
  platform::CSha256Hasher hasher;
  unsigned char digest[32];
  if (!hasher.Digest(indexBytes.data(), indexBytes.size(), digest)) {
    problem = "cannot take the index's digest";
    return false;
  }
  // Named by the first 16 bytes of the SHA-256 of its bytes as 32 hex characters, so equal indexes
  // get equal names.
  indexName = "index/" + Hex(digest, 16) + ".index";
  // The packs are whole before the index names them, and the index before the catalog does.
  if (const auto code = platform::WriteFileAtomically(m_strFolder + u"/" + platform::WidenUtf8(indexName), indexBytes);
      code != 0)
    return Failed(problem, "cannot write " + indexName, code);
  if (const auto code = platform::WriteFileAtomically(m_strFolder + u"/catalog", m_catalog.Serialize()); code != 0)
    return Failed(problem, "cannot write the catalog", code);
  return true;
}

} // namespace chunks
