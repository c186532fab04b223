#include "transfer/PieceMap.h"

#include <algorithm>
#include <charconv>

#include "platform/Files.h"

namespace transfer {

using namespace platform;

namespace {

// The record of a part file: the size, the listed digest, then each piece as "start at end".
constexpr std::string_view kRecordMagic = "valdris-part 2";
// An earlier record: the piece size, then how far each piece of that size got.
constexpr std::string_view kGridRecordMagic = "valdris-part 1";
// A record is a few lines and a line per piece; anything larger is not one.
constexpr std::uint64_t kLargestRecord = 1024 * 1024;

// The next line of text, without its end; false when none is left.
bool NextLine(std::string_view& text, std::string_view& line) {
  if (text.empty()) return false;
  const std::size_t end = text.find('\n');
  line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return true;
}

bool ParseValue(std::string_view line, std::string_view key, std::string_view& value) {
  if (line.size() <= key.size() + 1 || line.substr(0, key.size()) != key || line[key.size()] != ' ') return false;
  value = line.substr(key.size() + 1);
  return true;
}

bool ParseNumber(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// The pieces of a grid record (each piece `pieceSize` long, one written end a line).
bool ReadGridPieces(std::string_view rest, std::uint64_t size, std::vector<PartPiece>& pieces) {
  std::string_view line;
  std::string_view value;
  std::uint64_t pieceSize = 0;
  if (!NextLine(rest, line) || !ParseValue(line, "piece", value) || !ParseNumber(value, pieceSize) ||
      pieceSize != PieceSizeFor(size))
    return false;
  for (std::uint64_t start = 0; start < size; start += pieceSize) {
    std::uint64_t at = 0;
    do {
      if (!NextLine(rest, line)) return false;
    } while (line.empty());
    const std::uint64_t end = std::min(size, start + pieceSize);
    if (!ParseNumber(line, at) || at < start || at > end) return false;
    pieces.push_back(PartPiece{start, at, end});
  }
  while (NextLine(rest, line))
    if (!line.empty()) return false;
  return true;
}

// The pieces of a record that names each: they must cover the file in order, without a gap.
bool ReadListedPieces(std::string_view rest, std::uint64_t size, std::vector<PartPiece>& pieces) {
  std::string_view line;
  std::uint64_t covered = 0;
  while (NextLine(rest, line)) {
    if (line.empty()) continue;
    PartPiece piece;
    std::string_view fields[3];
    for (std::string_view& field : fields) {
      const std::size_t space = line.find(' ');
      field = line.substr(0, space);
      line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
    }
    if (!line.empty() || !ParseNumber(fields[0], piece.start) || !ParseNumber(fields[1], piece.at) ||
        !ParseNumber(fields[2], piece.end))
      return false;
    if (piece.start != covered || piece.at < piece.start || piece.at > piece.end || piece.end <= piece.start ||
        piece.end > size)
      return false;
    covered = piece.end;
    pieces.push_back(piece);
  }
  return covered == size;
}

} // namespace

std::uint64_t PieceSizeFor(std::uint64_t size) {
  constexpr std::uint64_t kUnit = 64 * 1024;
  const auto units = [](std::uint64_t bytes) { return (bytes + kUnit - 1) / kUnit * kUnit; };
  // Small enough that the digest, which follows the gap-free start, never lags far behind the
  // connections; few enough for the record to stay small whatever the file's size.
  const std::uint64_t wanted = std::clamp<std::uint64_t>(units(size / 24), kUnit, 4 * 1024 * 1024);
  return std::max(wanted, units(size / 4096));
}

bool ReadPartRecord(std::u16string_view partPath, std::u16string_view recordPath, std::uint64_t size,
                    std::string_view checksum, std::vector<PartPiece>& pieces) {
  pieces.clear();
  if (recordPath.empty() || size == 0) return false;
  std::string text;
  if (!ReadSmallFile(recordPath, kLargestRecord, text)) return false;
  std::string_view rest(text);
  std::string_view magic;
  std::string_view line;
  std::string_view value;
  std::uint64_t recordedSize = 0;
  if (!NextLine(rest, magic) || (magic != kRecordMagic && magic != kGridRecordMagic)) return false;
  if (!NextLine(rest, line) || !ParseValue(line, "size", value) || !ParseNumber(value, recordedSize) ||
      recordedSize != size)
    return false;
  if (!NextLine(rest, line) || !ParseValue(line, "md5", value) || value != checksum) return false;
  const bool read = magic == kRecordMagic ? ReadListedPieces(rest, size, pieces) : ReadGridPieces(rest, size, pieces);
  // The part file must be the one the record speaks of: made at the file's full size.
  std::uint64_t partSize = 0;
  ErrorCode error = ERROR_SUCCESS;
  if (!read || QueryPath(partPath, partSize, error) != PathKind::File || error != ERROR_SUCCESS || partSize != size) {
    pieces.clear();
    return false;
  }
  return true;
}

std::uint64_t RecordedPartBytes(std::u16string_view partPath, std::u16string_view recordPath, std::uint64_t size,
                                std::string_view checksum) {
  std::vector<PartPiece> pieces;
  std::uint64_t kept = 0;
  if (ReadPartRecord(partPath, recordPath, size, checksum, pieces))
    for (const PartPiece& piece : pieces) kept += piece.at - piece.start;
  return kept;
}

std::vector<PartPiece> CutPieces(std::uint64_t size, std::uint64_t pieceSize, std::uint64_t prefix) {
  std::vector<PartPiece> pieces;
  for (std::uint64_t start = 0; start < size; start += pieceSize) {
    const std::uint64_t end = std::min(size, start + pieceSize);
    pieces.push_back(PartPiece{start, std::clamp(prefix, start, end), end});
  }
  return pieces;
}

std::vector<std::vector<core::ByteRange>> GroupRanges(const std::vector<core::ByteRange>& ranges,
                                                      std::size_t connections, std::size_t maxRanges) {
  std::uint64_t total = 0;
  for (const core::ByteRange& range : ranges) total += range.Length();
  const std::uint64_t count = std::max<std::size_t>(1, connections);
  const std::uint64_t groupSize = std::clamp<std::uint64_t>((total + count - 1) / count, 64 * 1024, 4 * 1024 * 1024);
  std::vector<std::vector<core::ByteRange>> groups(1);
  std::uint64_t bytes = 0;
  for (core::ByteRange range : ranges) {
    while (range.start < range.end) {
      const std::uint64_t take = std::min(range.Length(), groupSize - bytes);
      groups.back().push_back(core::ByteRange{range.start, range.start + take});
      range.start += take;
      bytes += take;
      if (bytes == groupSize || groups.back().size() == maxRanges) {
        groups.emplace_back();
        bytes = 0;
      }
    }
  }
  if (groups.back().empty()) groups.pop_back();
  return groups;
}

std::string PartRecordText(std::uint64_t size, std::string_view checksum, std::vector<PartPiece> pieces) {
  std::sort(pieces.begin(), pieces.end(), [](const PartPiece& a, const PartPiece& b) { return a.start < b.start; });
  std::string text(kRecordMagic);
  text += "\nsize " + std::to_string(size) + "\nmd5 ";
  text += checksum;
  text += "\n";
  for (const PartPiece& piece : pieces)
    text += std::to_string(piece.start) + " " + std::to_string(piece.at) + " " + std::to_string(piece.end) + "\n";
  return text;
}

} // namespace transfer
