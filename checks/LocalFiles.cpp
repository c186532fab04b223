/*
 * Checks that a list entry's name can only become a file below the install folder and that no two
 * names land on one file. It turns names into local paths and into the paths of the helper files
 * beside them, and measures a local file by size and MD5 text. Helper files are found by reading
 * each folder once and keeping its helper names. A checksum opens the file, waiting while another
 * program holds it, then streams it through ChecksumOfOpenFile and HashWatchingStop, which watch
 * the running flag so a stop ends with CHECKSUM_STOPPED.
 */
#include "checks/LocalFiles.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "checks/Md5.h"
#include "core/Text.h"
#include "platform/Files.h"
#include "platform/Utf.h"

namespace checks {

// Walks the name part by part between slashes: a leading slash, an empty part (so "a//b" and "a/"
// fail), "." or ".." refuse it at once. Control characters, DEL and backslash are refused on every
// system.
bool IsSafeEntryName(std::u16string_view name) {
  if (name.empty() || name.front() == u'/') return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(name.find(u'/', start), name.size());
    const std::u16string_view part = name.substr(start, end - start);
    if (part.empty() || part == u"." || part == u"..") return false;
    for (char16_t c : part)
      if (c < 0x20 || c == 0x7F || c == u'\\') return false;
    if (end == name.size()) return !platform::NamesFollowWindowsRules() || IsPortableEntryName(name);
    start = end + 1;
  }
}

// The order is fixed: PartPathOf, PartRecordPathOf and PatchPathOf take the first, second and
// third ending by index.
const std::vector<std::u16string>& HelperSuffixes() {
  static const std::vector<std::u16string> suffixes = {u".valdris-part", u".valdris-part.record", u".valdris-patch"};
  return suffixes;
}

std::u16string PartPathOf(std::u16string_view localPath) { return std::u16string(localPath) + HelperSuffixes()[0]; }
std::u16string PartRecordPathOf(std::u16string_view localPath) { return std::u16string(localPath) + HelperSuffixes()[1]; }
std::u16string PatchPathOf(std::u16string_view localPath) { return std::u16string(localPath) + HelperSuffixes()[2]; }

// Each part is tested alone, so "a/con.txt" fails on its second part. The device test takes the
// part before its first dot, cuts trailing spaces and raises ASCII letters. Both "con.txt" (giving
// "CON") and "LPT1 .log" (giving "LPT1") are refused. "COM0" and "COM10" pass, as only a single
// digit from 1 to 9 makes a numbered device.
bool IsPortableEntryName(std::u16string_view name) {
  static constexpr std::u16string_view kDevices[] = {u"CON", u"PRN", u"AUX", u"NUL"};
  static constexpr std::u16string_view kNumbered[] = {u"COM", u"LPT"};
  const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(name.find(u'/', start), name.size());
    const std::u16string_view part = name.substr(start, end - start);
    if (part.empty() || part.back() == u'.' || part.back() == u' ') return false;
    for (const char16_t c : part)
      if (c < 0x20 || c == 0x7F || std::u16string_view(u"<>:\"|?*\\").find(c) != std::u16string_view::npos) return false;
    // A device name stays one whatever extension follows it.
    std::u16string base(part.substr(0, part.find(u'.')));
    while (!base.empty() && base.back() == u' ') base.pop_back();
    for (char16_t& c : base) c = upper(c);
    for (const std::u16string_view device : kDevices)
      if (base == device) return false;
    for (const std::u16string_view device : kNumbered)
      if (base.size() == 4 && base.compare(0, 3, device) == 0 && base[3] >= u'1' && base[3] <= u'9') return false;
    if (end == name.size()) return true;
    start = end + 1;
  }
}

namespace {

// A name as a case-blind file system compares it.
std::u16string FoldedName(std::string_view name, bool ignoreCase) {
  std::u16string folded = platform::WidenUtf8(name);
  return ignoreCase ? platform::UpperCaseName(folded) : folded;
}

} // namespace

namespace {

// The clash test over names as the system compares them (`key` gives each name's form; a folder is
// the part of that form before a "/").
template <typename Key, typename KeyOf>
std::optional<NameClash> FindClash(std::size_t count, KeyOf key) {
  // Names are taken in list order, each tested against the files and folders met before it, and
  // only the first clash is returned. With "a" then "a/b", the second's folder "a" is found among
  // files: {0, 1, folder}. With "a/b" then "a", "a" is found among folders, giving the same. With
  // "x" twice: {0, 1, not folder}.
  std::unordered_map<Key, std::size_t> files;
  std::unordered_map<Key, std::size_t> folders;  // each folder, by the first entry below it
  files.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Key name = key(i);
    if (const auto found = files.find(name); found != files.end()) return NameClash{found->second, i, false};
    if (const auto found = folders.find(name); found != folders.end()) return NameClash{found->second, i, true};
    // Every prefix up to a slash is a folder: "a/b/c" adds "a" and "a/b". emplace leaves an
    // existing folder's index alone, so a folder keeps the first entry below it.
    for (std::size_t slash = name.find('/'); slash != Key::npos; slash = name.find('/', slash + 1)) {
      const Key folder = name.substr(0, slash);
      if (const auto found = files.find(folder); found != files.end()) return NameClash{found->second, i, true};
      folders.emplace(folder, i);
    }
    files.emplace(name, i);
  }
  return std::nullopt;
}

} // namespace

std::optional<NameClash> FindNameClash(const std::vector<std::string>& names, bool ignoreCase) {
  return FindNameClash(names.size(), [&names](std::size_t i) -> std::string_view { return names[i]; }, ignoreCase);
}

std::optional<NameClash> FindNameClash(std::size_t count, const std::function<std::string_view(std::size_t)>& nameAt,
                                       bool ignoreCase) {
  // Where case counts, names are compared as they are (a name that does not decode is refused as
  // unsafe anyway): no copy of a large list's names is made.
  if (!ignoreCase) return FindClash<std::string_view>(count, nameAt);
  return FindClash<std::u16string>(count, [&nameAt](std::size_t i) { return FoldedName(nameAt(i), true); });
}

// A name without a slash joins the install folder directly. Otherwise the part before the last
// slash, with leading slashes stripped, becomes the sub-folder. An empty one falls back to the
// install folder itself, so "/x" is the folder joined with "x".
std::u16string EntryLocalPath(std::u16string_view folder, std::u16string_view name) {
  const std::size_t slash = name.rfind(u'/');
  if (slash == std::u16string_view::npos) return core::JoinPath(folder, name);
  std::u16string_view folderPart = name.substr(0, slash);
  while (!folderPart.empty() && folderPart.front() == u'/') folderPart.remove_prefix(1);
  const std::u16string directory = folderPart.empty() ? std::u16string(folder) : core::JoinPath(folder, folderPart);
  return core::JoinPath(directory, name.substr(slash + 1));
}

// A path with no slash or backslash has no folder to read and yields nothing. A folder's helper
// names are read on its first query and kept for this object's life, so later files there cost no
// file system call.
std::vector<std::u16string> CHelperFiles::Beside(std::u16string_view localPath) {
  std::vector<std::u16string> found;
  const std::size_t slash = localPath.find_last_of(u"/\\");
  if (slash == std::u16string_view::npos) return found;
  const std::u16string folder(localPath.substr(0, slash));
  const std::u16string_view base = localPath.substr(slash + 1);
  auto names = m_namesByFolder.find(folder);
  if (names == m_namesByFolder.end())
    names = m_namesByFolder.emplace(folder, platform::NamesEndingIn(folder, HelperSuffixes())).first;
  // A helper matches when its name is the base name plus one ending, and the size test sorts the
  // endings out before the path compare. Beside "x", the name "x.valdris-part.record" has 21
  // characters, which only the record ending fits. The path returned is built from localPath, not
  // from the name found.
  for (const std::u16string& helper : names->second)
    for (const std::u16string& suffix : HelperSuffixes())
      if (helper.size() == base.size() + suffix.size() &&
          platform::IsSamePath(helper, std::u16string(base) + suffix))
        found.push_back(std::u16string(localPath) + suffix);
  return found;
}

using namespace platform;

ErrorCode GetLocalFileSize(std::u16string_view path, std::uint64_t* size) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  *size = 0;
  if (path.empty()) return ERROR_INVALID_PARAMETER;
  // By attributes: opening a FIFO found at the path would block.
  return GetFileSizeOf(path, *size);
}

ErrorCode ComputeFileChecksum(std::u16string_view path, const std::atomic<bool>* running, std::u16string& checksum,
                              FileStamp* stamp) {
  // Emptied first so every failure returns empty text. An ERROR_OPERATION_ABORTED from the wait on
  // a held file becomes CHECKSUM_STOPPED, the one stop code callers see.
  checksum.clear();
  CFileHandle file;
  // A file just written may be held a moment by another program (a virus scanner): waited for, as
  // every other open of the run waits.
  if (const ErrorCode code = RetryWhileHeld(
          FileStep::Open, [&] { return file.Open(path, OpenMode::ReadExisting, Sharing::ReadShared, stamp); }, running);
      code != ERROR_SUCCESS)
    return code == ERROR_OPERATION_ABORTED ? CHECKSUM_STOPPED : code;
  file.AdviseSequential();
  std::vector<unsigned char> block(kHashReadBlock);
  return ChecksumOfOpenFile(file, UINT64_MAX, running, block, checksum);
}

ErrorCode ChecksumOfOpenFile(CFileHandle& file, std::uint64_t upTo, const std::atomic<bool>* running,
                             std::vector<unsigned char>& block, std::u16string& checksum) {
  checksum.clear();
  CMd5 md5;
  if (!md5.Ok()) return ERROR_NOT_ENOUGH_MEMORY;
  if (block.size() < kHashReadBlock) block.resize(kHashReadBlock);
  // Each read asks for no more than what is left of upTo. With upTo at 300 KiB and a 256 KiB
  // block, reads of 256 and 44 KiB end the loop without a further read. A read returning 0 bytes
  // ends it early at the file's end.
  for (std::uint64_t done = 0; done < upTo;) {
    std::size_t got = 0;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), upTo - done));
    if (const ErrorCode code = file.Read(block.data(), want, got); code != ERROR_SUCCESS) return code;
    if (got == 0) break;
    if (const ErrorCode code = HashWatchingStop(md5, block.data(), got, running); code != ERROR_SUCCESS) return code;
    done += got;
  }
  // HashWatchingStop looks at the flag only before each slice, so a stop during the last slice, or
  // with nothing read, is caught here instead of yielding a digest.
  if (running != nullptr && !running->load(std::memory_order_relaxed)) return CHECKSUM_STOPPED;
  std::u16string text = md5.Finish();
  if (text.empty()) return ERROR_GEN_FAILURE;
  checksum = std::move(text);
  return ERROR_SUCCESS;
}

} // namespace checks
