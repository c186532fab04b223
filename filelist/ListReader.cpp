#include "filelist/ListReader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "filelist/FileList.h"

namespace filelist {

namespace {

// What a value stands for, by where it is in the document.
enum class Role {
  Ignored,  // inside a value nobody reads
  Root,
  Document,  // the root object
  Version,
  Url,
  TotalCount,
  TotalSize,
  Mirrors,
  MirrorList,  // the "Mirrors" array
  MirrorItem,
  FileList,
  Entries,  // the "FileList" array
  EntryItem,
  Entry,  // an entry's object
  EntryName,
  EntrySize,
  EntryCheckSum,
  EntryBlocks,
  Blocks,  // an entry's "Blocks" object
  BlocksName,
  BlocksSize,
  BlocksCheckSum,
  Expires,
  Signed,
  DocumentChunks,  // the document's "Chunks" member
  Chunks,          // its object, read with the "Blocks" object's members
};

// A member read by its last value: missing or null, a value of the expected type, or one of another.
struct Member {
  enum class State { Null, Good, Bad } state = State::Null;
  std::string text;
  std::uint64_t number = 0;

  void SetNull() { *this = Member(); }
  void SetBad() {
    SetNull();
    state = State::Bad;
  }
  void SetText(std::string&& value) {
    SetNull();
    state = State::Good;
    text = std::move(value);
  }
  void SetNumber(std::uint64_t value) {
    SetNull();
    state = State::Good;
    number = value;
  }
  bool Bad() const { return state == State::Bad; }
};

bool IsIntegral(double value) {
  double whole = 0;
  return std::modf(value, &whole) == 0.0;
}

class CListSax {
 public:
  using Json = nlohmann::json;

  explicit CListSax(CFileList& out) : m_out(out) {}

  bool null() { return Scalar(Kind::Null, {}, 0, 0.0); }
  bool boolean(bool value) { return Scalar(Kind::Other, value ? "true" : "false", 0, 0.0); }
  // A number's text is made only for the members kept as written.
  bool number_integer(Json::number_integer_t value) {
    return value >= 0
               ? number_unsigned(static_cast<std::uint64_t>(value))
               : Scalar(Kind::Negative, Kept() ? std::to_string(value) : std::string(), 0, static_cast<double>(value));
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return Scalar(Kind::Unsigned, Kept() ? std::to_string(value) : std::string(), value, static_cast<double>(value));
  }
  bool number_float(Json::number_float_t value, const std::string& text) {
    return Scalar(Kind::Float, Kept() ? std::string(text) : std::string(), 0, value);
  }
  bool string(std::string& value) { return Scalar(Kind::String, std::move(value), 0, 0.0); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return Open(true); }
  bool start_array(std::size_t) { return Open(false); }
  bool key(std::string& name) {
    Frame& frame = m_frames.back();
    frame.slot = KeyRole(frame.role, name);
    // A member named again replaces what was read of it.
    if (frame.slot == Role::FileList) {
      m_out.m_vecFileInfo.clear();
      m_bEntriesBad = false;
      m_nListed = 0;
    } else if (frame.slot == Role::Mirrors) {
      m_out.m_vecMirrors.clear();
      m_bMirrorsBad = false;
    } else if (frame.slot == Role::EntryBlocks || frame.slot == Role::DocumentChunks) {
      m_bBlocksObject = false;
      m_bBlocksBad = false;
      m_blocksName.SetNull();
      m_blocksSize.SetNull();
      m_blocksCheckSum.SetNull();
      if (frame.slot == Role::DocumentChunks) {
        m_bChunksBad = false;
        m_out.m_ChunkIndex = BlockIndexInfo();
      }
    }
    return true;
  }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // After a parse that went through: whether the document is a file list, its members then set.
  bool Finish() {
    if (!m_bRootSeen) return false;
    if (m_version.Bad() || m_url.Bad() || m_totalCount.Bad() || m_totalSize.Bad() || m_bMirrorsBad || m_bEntriesBad ||
        m_bChunksBad)
      return false;
    m_out.m_strVersion = std::move(m_version.text);
    m_out.m_strURL = std::move(m_url.text);
    m_out.m_nTotalCount = static_cast<std::int32_t>(static_cast<std::int64_t>(m_totalCount.number));
    m_out.m_nTotalSize = m_totalSize.number;
    return true;
  }

 private:
  enum class Kind { Null, String, Unsigned, Negative, Float, Other };
  struct Frame {
    Role role;
    Role slot;  // the role of the value that comes next in it
  };

  static Role KeyRole(Role container, std::string_view name) {
    static constexpr std::pair<std::string_view, Role> kDocument[] = {
        {"Version", Role::Version},     {"URL", Role::Url},         {"TotalCount", Role::TotalCount},
        {"TotalSize", Role::TotalSize}, {"Mirrors", Role::Mirrors}, {"FileList", Role::FileList},
        {"Expires", Role::Expires},     {"Signed", Role::Signed},   {"Chunks", Role::DocumentChunks}};
    static constexpr std::pair<std::string_view, Role> kEntry[] = {{"Name", Role::EntryName},
                                                                   {"Size", Role::EntrySize},
                                                                   {"CheckSum", Role::EntryCheckSum},
                                                                   {"Blocks", Role::EntryBlocks}};
    static constexpr std::pair<std::string_view, Role> kBlocks[] = {
        {"Name", Role::BlocksName}, {"Size", Role::BlocksSize}, {"CheckSum", Role::BlocksCheckSum}};
    const auto find = [&](const auto& table) {
      for (const auto& [key, role] : table)
        if (key == name) return role;
      return Role::Ignored;
    };
    switch (container) {
      case Role::Document: return find(kDocument);
      case Role::Entry: return find(kEntry);
      case Role::Blocks:
      case Role::Chunks: return find(kBlocks);
      default: return Role::Ignored;
    }
  }

  Role Slot() const { return m_frames.empty() ? Role::Root : m_frames.back().slot; }
  bool Kept() const { return Slot() == Role::Expires || Slot() == Role::Signed; }

  // A byte count: a non-negative integer below 2^64, an integral number written with a fraction or
  // an exponent too.
  static void ReadSize(Member& member, Kind kind, std::uint64_t value, double real) {
    if (kind == Kind::Null) member.SetNull();
    else if (kind == Kind::Unsigned) member.SetNumber(value);
    else if (kind == Kind::Float && real >= 0 && real < 18446744073709551616.0 && IsIntegral(real))
      member.SetNumber(static_cast<std::uint64_t>(real));
    else member.SetBad();
  }

  // A count: an integer of 32 bits, kept in the member as its 64-bit pattern.
  static void ReadCount(Member& member, Kind kind, std::uint64_t value, double real) {
    if (kind == Kind::Null) member.SetNull();
    else if (kind == Kind::Unsigned && value <= INT_MAX) member.SetNumber(value);
    else if ((kind == Kind::Negative || kind == Kind::Float) && real >= INT_MIN && real <= INT_MAX && IsIntegral(real))
      member.SetNumber(static_cast<std::uint64_t>(static_cast<std::int64_t>(real)));
    else member.SetBad();
  }

  static void ReadText(Member& member, Kind kind, std::string&& text) {
    if (kind == Kind::Null) member.SetNull();
    else if (kind == Kind::String) member.SetText(std::move(text));
    else member.SetBad();
  }

  // Kept whatever it is (only a signed list's reader judges it): text as it is, another value as
  // its JSON (a container as its brackets).
  static void ReadKept(std::string& out, Kind kind, std::string&& text) {
    out = kind == Kind::Null ? std::string() : std::move(text);
  }

  bool Scalar(Kind kind, std::string&& text, std::uint64_t value, double real) {
    switch (Slot()) {
      case Role::Root: m_bRootSeen = kind == Kind::Null; return m_bRootSeen;  // null is an empty list
      case Role::Version: ReadText(m_version, kind, std::move(text)); break;
      case Role::Url: ReadText(m_url, kind, std::move(text)); break;
      case Role::TotalCount: ReadCount(m_totalCount, kind, value, real); break;
      case Role::TotalSize: ReadSize(m_totalSize, kind, value, real); break;
      case Role::Mirrors: m_bMirrorsBad = kind != Kind::Null; break;
      case Role::MirrorItem:
        if (kind == Kind::String) m_out.m_vecMirrors.push_back(std::move(text));
        else m_bMirrorsBad = true;
        break;
      case Role::EntryName: ReadText(m_name, kind, std::move(text)); break;
      case Role::EntrySize: ReadSize(m_size, kind, value, real); break;
      case Role::EntryCheckSum: ReadText(m_checkSum, kind, std::move(text)); break;
      case Role::EntryBlocks: m_bBlocksBad = kind != Kind::Null; break;
      case Role::DocumentChunks: m_bChunksBad = kind != Kind::Null; break;
      case Role::BlocksName: ReadText(m_blocksName, kind, std::move(text)); break;
      case Role::BlocksSize: ReadSize(m_blocksSize, kind, value, real); break;
      case Role::BlocksCheckSum: ReadText(m_blocksCheckSum, kind, std::move(text)); break;
      case Role::Expires: ReadKept(m_out.m_strExpires, kind, std::move(text)); break;
      case Role::Signed: ReadKept(m_out.m_strSigned, kind, std::move(text)); break;
      default: break;  // a value nobody reads, or a non-object among the entries: skipped
    }
    return true;
  }

  bool Open(bool object) {
    if (m_frames.size() >= kMaxListDepth) return false;
    Role role = Role::Ignored;
    switch (Slot()) {
      case Role::Root:
        if (!object) return false;  // an array is not a file list
        m_bRootSeen = true;
        role = Role::Document;
        break;
      case Role::FileList: role = object ? Role::Ignored : Role::Entries; break;
      case Role::Mirrors:
        if (object) m_bMirrorsBad = true;
        else role = Role::MirrorList;
        break;
      case Role::EntryItem:
        if (object) {
          role = Role::Entry;
          m_name.SetNull();
          m_size.SetNull();
          m_checkSum.SetNull();
          m_bBlocksObject = false;
          m_bBlocksBad = false;
        }
        break;
      case Role::EntryBlocks:
        if (object) {
          role = Role::Blocks;
          m_bBlocksObject = true;
        } else {
          m_bBlocksBad = true;
        }
        break;
      case Role::DocumentChunks:
        if (object) role = Role::Chunks;
        else m_bChunksBad = true;
        break;
      case Role::Version: m_version.SetBad(); break;
      case Role::Url: m_url.SetBad(); break;
      case Role::TotalCount: m_totalCount.SetBad(); break;
      case Role::TotalSize: m_totalSize.SetBad(); break;
      case Role::MirrorItem: m_bMirrorsBad = true; break;
      case Role::EntryName: m_name.SetBad(); break;
      case Role::EntrySize: m_size.SetBad(); break;
      case Role::EntryCheckSum: m_checkSum.SetBad(); break;
      case Role::BlocksName: m_blocksName.SetBad(); break;
      case Role::BlocksSize: m_blocksSize.SetBad(); break;
      case Role::BlocksCheckSum: m_blocksCheckSum.SetBad(); break;
      case Role::Expires: m_out.m_strExpires = object ? "{}" : "[]"; break;
      case Role::Signed: m_out.m_strSigned = object ? "{}" : "[]"; break;
      default: break;
    }
    const Role slot = role == Role::Entries      ? Role::EntryItem
                      : role == Role::MirrorList ? Role::MirrorItem
                                                 : Role::Ignored;
    m_frames.push_back({role, slot});
    return true;
  }

  bool Close() {
    const Role role = m_frames.back().role;
    m_frames.pop_back();
    if (role == Role::Entry) EndEntry();
    if (role == Role::Chunks) EndChunks();
    return true;
  }

  // The release's chunk index, named with its size and digest or not at all.
  void EndChunks() {
    if (m_blocksName.Bad() || m_blocksSize.Bad() || m_blocksCheckSum.Bad() || m_blocksName.text.empty() ||
        m_blocksCheckSum.text.empty() || m_blocksSize.number > kLargestEntrySize) {
      m_bChunksBad = true;
      return;
    }
    m_out.m_ChunkIndex.Name = std::move(m_blocksName.text);
    m_out.m_ChunkIndex.Size = m_blocksSize.number;
    m_out.m_ChunkIndex.CheckSum = std::move(m_blocksCheckSum.text);
  }

  // An entry with a member of the wrong type, or an index named without its size and digest (which
  // could never be checked), makes the list malformed.
  void EndEntry() {
    if (m_name.Bad() || m_size.Bad() || m_checkSum.Bad() || m_bBlocksBad) {
      m_bEntriesBad = true;
      return;
    }
    FileInfo info;
    if (m_bBlocksObject) {
      if (m_blocksName.Bad() || m_blocksSize.Bad() || m_blocksCheckSum.Bad() || m_blocksName.text.empty() ||
          m_blocksCheckSum.text.empty()) {
        m_bEntriesBad = true;
        return;
      }
      info.Blocks.Name = std::move(m_blocksName.text);
      info.Blocks.Size = m_blocksSize.number;
      info.Blocks.CheckSum = std::move(m_blocksCheckSum.text);
    }
    if (m_size.number > kLargestEntrySize || info.Blocks.Size > kLargestEntrySize ||
        m_size.number > kLargestListBytes - std::min(m_nListed, kLargestListBytes)) {
      m_bEntriesBad = true;
      return;
    }
    m_nListed += m_size.number;
    info.Name = std::move(m_name.text);
    info.Size = m_size.number;
    info.CheckSum = std::move(m_checkSum.text);
    m_out.m_vecFileInfo.push_back(std::move(info));
  }

  CFileList& m_out;
  std::vector<Frame> m_frames;
  bool m_bRootSeen = false;
  Member m_version, m_url, m_totalCount, m_totalSize;
  bool m_bMirrorsBad = false;
  bool m_bEntriesBad = false;
  bool m_bChunksBad = false;
  std::uint64_t m_nListed = 0;  // the entries' sizes so far
  // The entry being read.
  Member m_name, m_size, m_checkSum;
  bool m_bBlocksObject = false;
  bool m_bBlocksBad = false;
  Member m_blocksName, m_blocksSize, m_blocksCheckSum;
};

// About how many entries the text holds, so the entries are laid out once: every entry names itself
// (an index names itself too, so a list of indexes is counted twice and trimmed after).
std::size_t NamesIn(std::string_view text) {
  // No entry takes fewer than this many characters; a text of names alone lays out no more.
  constexpr std::size_t kLeastEntryText = 32;
  std::size_t count = 0;
  for (std::size_t at = text.find("\"Name\""); at != std::string_view::npos; at = text.find("\"Name\"", at + 6))
    ++count;
  return std::min(count, text.size() / kLeastEntryText);
}

}  // namespace

bool ReadFileListText(const std::string& whole, CFileList& out) {
  // The document is text: it ends at its first NUL byte, if any (the parser would end a comment there
  // and read on).
  const std::string_view text = std::string_view(whole).substr(0, whole.find('\0'));
  out.m_vecFileInfo.reserve(NamesIn(text));
  CListSax sax(out);
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                                 /*strict=*/false, /*ignore_comments=*/true) ||
      !sax.Finish())
    return false;
  if (out.m_vecFileInfo.capacity() > out.m_vecFileInfo.size() + out.m_vecFileInfo.size() / 4)
    out.m_vecFileInfo.shrink_to_fit();
  return true;
}

}  // namespace filelist
