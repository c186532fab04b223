#include "checks/StampRecord.h"

#include <charconv>
#include <unordered_map>

#include "core/SystemQueries.h"
#include "core/Text.h"
#include "platform/Utf.h"

namespace checks {

namespace {

constexpr std::string_view kMagic = "valdris-stamps 1";
// No line of a record is longer than a name (at most a few thousand bytes) and its numbers.
constexpr std::uint64_t kMostBytesPerEntry = 8192;

bool Number(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool Number(std::string_view text, std::int64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The lines of an open record, read a block at a time: a record of a large install is never held
// whole. A line is valid until the next is asked for.
class CLineReader {
 public:
  explicit CLineReader(platform::CFileHandle& file) : m_file(file) {}
  // The next line without its end; false at the end of the file, or for a last line cut short (or
  // one longer than any record line can be, or a read that failed: `failed` says so).
  bool Next(std::string_view& line) {
    for (;;) {
      const std::size_t end = m_buffer.find('\n', m_at);
      if (end != std::string::npos) {
        line = std::string_view(m_buffer).substr(m_at, end - m_at);
        m_at = end + 1;
        return true;
      }
      if (m_ended) return false;
      m_buffer.erase(0, m_at);
      m_at = 0;
      if (m_buffer.size() >= kLongestLine) return Fail();
      const std::size_t had = m_buffer.size();
      m_buffer.resize(had + kBlock);
      std::size_t got = 0;
      if (m_file.Read(m_buffer.data() + had, kBlock, got) != platform::ERROR_SUCCESS) return Fail();
      m_buffer.resize(had + got);
      m_ended = got == 0;
    }
  }
  // Whether anything follows the lines read so far.
  bool AtEnd() {
    std::string_view rest;
    return !Next(rest) && m_at == m_buffer.size() && !failed;
  }
  bool failed = false;

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  static constexpr std::size_t kLongestLine = 64 * 1024;
  bool Fail() {
    failed = m_ended = true;
    m_buffer.clear();
    m_at = 0;
    return false;
  }
  platform::CFileHandle& m_file;
  std::string m_buffer;
  std::size_t m_at = 0;
  bool m_ended = false;
};

// One line of a record.
struct Line {
  std::string_view digest;
  std::string_view name;
  platform::FileStamp stamp;
};

// "digest size changed latest name": the name last, as it may hold spaces.
bool ParseEntry(std::string_view line, Line& entry) {
  std::string_view fields[4];
  for (std::string_view& field : fields) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    field = line.substr(0, space);
    line.remove_prefix(space + 1);
  }
  entry.digest = fields[0];
  entry.name = line;
  return !entry.digest.empty() && !entry.name.empty() && Number(fields[1], entry.stamp.size) &&
         Number(fields[2], entry.stamp.changed) && Number(fields[3], entry.stamp.latestNs);
}

// Finds the list's entries by the names of a record's lines. A record is written in the list's
// order, so each name is looked for just after the one before; a record of another order is
// looked up by a table of the list's names, made only then.
class CNameFinder {
 public:
  explicit CNameFinder(const filelist::CFileList& list) : m_list(list) {}
  // The index of the entry named so, or the list's size when there is none.
  std::size_t Find(std::string_view name) {
    const std::vector<filelist::FileInfo>& entries = m_list.m_vecFileInfo;
    if (m_next < entries.size() && entries[m_next].Name == name) return m_next++;
    if (m_byName.empty())
      for (std::size_t i = 0; i < entries.size(); ++i) m_byName.emplace(entries[i].Name, i);
    const auto found = m_byName.find(name);
    if (found == m_byName.end()) return entries.size();
    m_next = found->second + 1;
    return found->second;
  }

 private:
  const filelist::CFileList& m_list;
  std::size_t m_next = 0;
  std::unordered_map<std::string_view, std::size_t> m_byName;
};

} // namespace

bool CStampRecord::Load(std::u16string_view path, std::u16string_view folder, const filelist::CFileList& list,
                        std::string& why) {
  m_stamps.clear();
  m_nRecorded = 0;
  const std::size_t entries = list.m_vecFileInfo.size();
  platform::CFileHandle file;
  platform::FileStamp own;
  if (path.empty() || file.Open(path, platform::OpenMode::ReadExisting, platform::Sharing::Shared, &own) !=
                          platform::ERROR_SUCCESS) {
    why = "none yet";
    return false;
  }
  // One far larger than the list could make is no record of ours: not read at all.
  if (own.size > (entries + 1) * kMostBytesPerEntry) {
    why = "too large";
    return false;
  }
  CLineReader lines(file);
  std::string_view line;
  if (!lines.Next(line) || line != kMagic) {
    why = lines.failed ? "unreadable" : "not a record";
    return false;
  }
  if (!lines.Next(line) || line != "folder " + platform::NarrowUtf8(folder)) {
    why = "of another folder";
    return false;
  }
  if (!lines.Next(line) || line != "list " + list.m_strVersion) {
    why = "of another list";
    return false;
  }
  // A file changed too near the moment the record was made may have changed after its check within
  // the same tick of the clock: its stamp proves nothing, and it is not kept.
  const std::int64_t newest = own.latestNs - kMarginNs;
  std::vector<platform::FileStamp> stamps(entries, platform::FileStamp{0, 0, -1});
  CNameFinder finder(list);
  std::uint64_t count = 0;
  std::size_t read = 0;
  for (;;) {
    if (!lines.Next(line)) {
      why = lines.failed ? "unreadable" : "cut short";
      return false;
    }
    if (line.rfind("end ", 0) == 0) {
      if (!Number(line.substr(4), count) || count != read || !lines.AtEnd()) {
        why = "broken";
        return false;
      }
      break;
    }
    Line entry;
    if (!ParseEntry(line, entry)) {
      why = "broken";
      return false;
    }
    ++read;
    // Only for a name the list has, with the digest it lists now.
    const std::size_t index = finder.Find(entry.name);
    if (index >= entries || list.m_vecFileInfo[index].CheckSum != entry.digest || entry.stamp.latestNs > newest ||
        entry.stamp.latestNs < 0)
      continue;
    stamps[index] = entry.stamp;
  }
  m_stamps = std::move(stamps);
  m_nRecorded = read;
  return true;
}

const platform::FileStamp* CStampRecord::Trusted(std::uint32_t index) const {
  if (index >= m_stamps.size() || m_stamps[index].latestNs < 0) return nullptr;
  return &m_stamps[index];
}

platform::ErrorCode CStampRecord::Save(std::u16string_view path, std::u16string_view folder,
                                       const filelist::CFileList& list, const std::vector<StampEntry>& entries) {
  const std::size_t slash = path.find_last_of(u"/\\");
  if (slash != std::u16string_view::npos && !platform::IsDirectory(path.substr(0, slash)))
    platform::CreateDirectoryTree(path.substr(0, slash));
  // Written a piece at a time: a record of a large install is never held whole in memory.
  constexpr std::size_t kPieceBytes = 64 * 1024;
  std::size_t next = 0;
  std::size_t written = 0;
  bool ended = false;
  const auto appendNumber = [](std::string& text, auto value) {
    char number[24];
    const auto [end, error] = std::to_chars(number, number + sizeof number, value);
    text.append(number, error == std::errc() ? end : number).push_back(' ');
  };
  return platform::WriteFileAtomicallyInPieces(path, [&](std::string& text) {
    if (ended) return false;
    if (next == 0 && written == 0) {
      text.append(kMagic).append("\nfolder ").append(platform::NarrowUtf8(folder)).append("\nlist ").append(list.m_strVersion);
      text.push_back('\n');
    }
    for (; next < entries.size() && text.size() < kPieceBytes; ++next) {
      const StampEntry& entry = entries[next];
      if (entry.index >= list.m_vecFileInfo.size()) continue;
      const filelist::FileInfo& info = list.m_vecFileInfo[entry.index];
      text.append(info.CheckSum).push_back(' ');
      appendNumber(text, entry.stamp.size);
      appendNumber(text, entry.stamp.changed);
      appendNumber(text, entry.stamp.latestNs);
      text.append(info.Name).push_back('\n');
      ++written;
    }
    if (next == entries.size()) {
      text.append("end ").append(std::to_string(written)).push_back('\n');
      ended = true;
    }
    return true;
  });
}

namespace {

// A file of the state folder for an install folder: `prefix`, a hash of the folder's path, `suffix`.
std::u16string StatePathFor(std::u16string_view folder, std::u16string_view prefix, std::u16string_view suffix) {
  std::u16string base;
  if (!core::GetRoamingAppDataFolder(base)) return {};
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (const char16_t c : folder) hash = (hash ^ static_cast<std::uint64_t>(c)) * 0x100000001B3u;
  char hex[17];
  for (int i = 15; i >= 0; --i, hash >>= 4) hex[i] = "0123456789abcdef"[hash & 0xF];
  hex[16] = '\0';
  return core::JoinPath(core::JoinPath(base, u"Mervo_Downloader"),
                        std::u16string(prefix) + platform::WidenUtf8(hex) + std::u16string(suffix));
}

}  // namespace

std::u16string StampRecordPathFor(std::u16string_view folder) {
  // One record per install folder, named by a hash of its path (the path itself is inside).
  return StatePathFor(folder, u"stamps-", u".txt");
}

std::u16string ChunkIndexPathFor(std::u16string_view folder) {
  while (folder.size() > 1 && (folder.back() == u'/' || folder.back() == u'\\')) folder.remove_suffix(1);
  return StatePathFor(folder, u"chunks-", u".index");
}

std::u16string RunLockPathFor(std::u16string_view folder) {
  // The same folder however many separators end its path.
  while (folder.size() > 1 && (folder.back() == u'/' || folder.back() == u'\\')) folder.remove_suffix(1);
  return StatePathFor(folder, u"run-", u".lock");
}

} // namespace checks
