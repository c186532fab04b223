#pragma once
// A file's pieces as its part file holds them, and the record beside the part that names them:
// which bytes of the part are written. Plain data and files, no threads: the scheduler keeps a map
// under its lock while connections fill it, and `--verify` reads an earlier run's record on its own.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ByteRange.h"

namespace transfer {

// The pieces a large file is cut into: about 24 (the connections take them in about two rounds of
// requests), none smaller than 64 KiB, none larger than 4 MiB unless the file has more than 4,096
// of them.
std::uint64_t PieceSizeFor(std::uint64_t size);

// The pieces of a part file: [start, end) each, written from start up to `at`.
struct PartPiece {
  std::uint64_t start = 0;
  std::uint64_t at = 0;
  std::uint64_t end = 0;
};

// A new part's pieces of pieceSize (the last one shorter), the first `prefix` bytes written already
// (what one stream brought).
std::vector<PartPiece> CutPieces(std::uint64_t size, std::uint64_t pieceSize, std::uint64_t prefix);
// A patch's ranges (ascending, apart) grouped for requests: about one group per connection, each of
// at most maxRanges ranges, between 64 KiB and 4 MiB of bytes unless the ranges are fewer.
std::vector<std::vector<core::ByteRange>> GroupRanges(const std::vector<core::ByteRange>& ranges,
                                                      std::size_t connections, std::size_t maxRanges);

// Reads a part file's record: true, with its pieces, when it speaks of this very file (its size and
// listed digest) and the part file is there at that size. Reads, never writes.
bool ReadPartRecord(std::u16string_view partPath, std::u16string_view recordPath, std::uint64_t size,
                    std::string_view checksum, std::vector<PartPiece>& pieces);
// The bytes an earlier run's part file holds by its record (0 without a fitting one).
std::uint64_t RecordedPartBytes(std::u16string_view partPath, std::u16string_view recordPath, std::uint64_t size,
                                std::string_view checksum);
// The record's text for a file of this size and listed digest whose part holds these pieces (in
// any order).
std::string PartRecordText(std::uint64_t size, std::string_view checksum, std::vector<PartPiece> pieces);

} // namespace transfer
