#include "checks/StampRecord.h"

#include <charconv>

#include "core/SystemQueries.h"
#include "core/Text.h"
#include "platform/Utf.h"

namespace download {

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

// The next line of `text` from `at` (without its end), or false at the end.
bool NextLine(std::string_view text, std::size_t& at, std::string_view& line) {
  if (at >= text.size()) return false;
  const std::size_t end = text.find('\n', at);
  if (end == std::string_view::npos) return false;  // every line ends: one that does not was cut
  line = text.substr(at, end - at);
  at = end + 1;
  return true;
}

// "digest size changed latest name": the name last, as it may hold spaces.
bool ParseEntry(std::string_view line, StampEntry& entry) {
  std::string_view fields[4];
  for (std::string_view& field : fields) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    field = line.substr(0, space);
    line.remove_prefix(space + 1);
  }
  entry.digest = std::string(fields[0]);
  entry.name = std::string(line);
  return !entry.digest.empty() && !entry.name.empty() && Number(fields[1], entry.stamp.size) &&
         Number(fields[2], entry.stamp.changed) && Number(fields[3], entry.stamp.latestNs);
}

} // namespace

bool CStampRecord::Load(std::u16string_view path, std::u16string_view folder, std::string_view version,
                        std::size_t entries, std::string& why) {
  m_entries.clear();
  platform::CFileHandle file;
  platform::FileStamp own;
  if (path.empty() || file.Open(path, platform::OpenMode::ReadExisting, platform::Sharing::Shared, &own) !=
                          platform::ERROR_SUCCESS) {
    why = "none yet";
    return false;
  }
  // One far larger than the list could make is no record of ours: never read whole.
  if (own.size > (entries + 1) * kMostBytesPerEntry) {
    why = "too large";
    return false;
  }
  std::string text(static_cast<std::size_t>(own.size), '\0');
  std::size_t got = 0;
  if (file.Read(text.data(), text.size(), got) != platform::ERROR_SUCCESS || got != text.size()) {
    why = "unreadable";
    return false;
  }
  std::size_t at = 0;
  std::string_view line;
  if (!NextLine(text, at, line) || line != kMagic) {
    why = "not a record";
    return false;
  }
  if (!NextLine(text, at, line) || line != "folder " + platform::NarrowUtf8(folder)) {
    why = "of another folder";
    return false;
  }
  if (!NextLine(text, at, line) || line != "list " + std::string(version)) {
    why = "of another list";
    return false;
  }
  std::unordered_map<std::string, StampEntry> read;
  std::uint64_t count = 0;
  for (;;) {
    if (!NextLine(text, at, line)) {
      why = "cut short";
      return false;
    }
    if (line.rfind("end ", 0) == 0) {
      if (!Number(line.substr(4), count) || count != read.size() || at != text.size()) {
        why = "broken";
        return false;
      }
      break;
    }
    StampEntry entry;
    if (!ParseEntry(line, entry)) {
      why = "broken";
      return false;
    }
    std::string name = entry.name;
    read.emplace(std::move(name), std::move(entry));
  }
  m_entries = std::move(read);
  m_recordNs = own.latestNs;
  return true;
}

const platform::FileStamp* CStampRecord::Trusted(std::string_view name, std::string_view digest) const {
  const auto found = m_entries.find(std::string(name));
  if (found == m_entries.end() || found->second.digest != digest) return nullptr;
  // A file written or changed too near the moment the record was made may have changed after its
  // check within the same tick of the clock: its stamp proves nothing.
  if (found->second.stamp.latestNs > m_recordNs - kMarginNs) return nullptr;
  return &found->second.stamp;
}

platform::ErrorCode CStampRecord::Save(std::u16string_view path, std::u16string_view folder, std::string_view version,
                                       const std::vector<StampEntry>& entries) {
  std::string text;
  text.reserve(entries.size() * 96 + 256);
  text.append(kMagic).append("\nfolder ").append(platform::NarrowUtf8(folder)).append("\nlist ").append(version);
  text.push_back('\n');
  for (const StampEntry& entry : entries) {
    text.append(entry.digest).push_back(' ');
    text.append(std::to_string(entry.stamp.size)).push_back(' ');
    text.append(std::to_string(entry.stamp.changed)).push_back(' ');
    text.append(std::to_string(entry.stamp.latestNs)).push_back(' ');
    text.append(entry.name).push_back('\n');
  }
  text.append("end ").append(std::to_string(entries.size())).push_back('\n');
  const std::size_t slash = path.find_last_of(u"/\\");
  if (slash != std::u16string_view::npos && !platform::IsDirectory(path.substr(0, slash)))
    platform::CreateDirectoryTree(path.substr(0, slash));
  return platform::WriteFileAtomically(path, text);
}

std::u16string StampRecordPathFor(std::u16string_view folder) {
  std::u16string base;
  if (!core::GetRoamingAppDataFolder(base)) return {};
  // One record per install folder, named by a hash of its path (the path itself is inside).
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (const char16_t c : folder) hash = (hash ^ static_cast<std::uint64_t>(c)) * 0x100000001B3u;
  char hex[17];
  for (int i = 15; i >= 0; --i, hash >>= 4) hex[i] = "0123456789abcdef"[hash & 0xF];
  hex[16] = '\0';
  return core::JoinPath(core::JoinPath(base, u"Mervo_Downloader"), u"stamps-" + platform::WidenUtf8(hex) + u".txt");
}

} // namespace download
