#pragma once
// Local file facts the worker decides by: where an entry's file lives, its size and MD5 checksum text.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "checks/Md5.h"
#include "platform/ErrorCodes.h"
#include "platform/Files.h"

namespace checks {

// True when a list entry's name can only name a file below the install folder: relative, "/"
// between components, none of them empty, "." or "..", no backslash and no control character; on a
// system with Windows' rules, also a name that system can make (IsPortableEntryName).
bool IsSafeEntryName(std::u16string_view name);

// True when Windows can make every part of the name: none is a device name (CON, PRN, AUX, NUL,
// COM1 to COM9, LPT1 to LPT9, with any extension), none ends in a dot or a space, and none holds
// < > : " | ? * or a control character. A list must install on every player's system.
bool IsPortableEntryName(std::u16string_view name);

// Two entries of a list that the system would take as one file, or a file named as another entry's
// folder: `first` is the earlier entry. `ignoreCase` compares names as Windows does (letters of
// another case are the same name).
struct NameClash {
  std::size_t first = 0;
  std::size_t second = 0;
  bool folder = false;  // the first (or the second) is a file where the other needs a folder
};
std::optional<NameClash> FindNameClash(const std::vector<std::string>& names, bool ignoreCase);
// The same over `count` names that `nameAt` gives (a list's, without a copy of them).
std::optional<NameClash> FindNameClash(std::size_t count, const std::function<std::string_view(std::size_t)>& nameAt,
                                       bool ignoreCase);

// Where an entry's file lives: its name's folders become sub-folders of the install folder.
std::u16string EntryLocalPath(std::u16string_view folder, std::u16string_view name);

// The helper files a run makes beside an entry's file: a part put together by the scheduler of
// ranges, the record of the bytes it holds, and a patch's new version being built.
std::u16string PartPathOf(std::u16string_view localPath);
std::u16string PartRecordPathOf(std::u16string_view localPath);
std::u16string PatchPathOf(std::u16string_view localPath);
// The endings those helpers add to the file's name.
const std::vector<std::u16string>& HelperSuffixes();

// The helper files of a run found beside entries' files: each folder is read once for their names,
// not queried three times a file.
class CHelperFiles {
 public:
  // The helpers beside the file at `localPath` (their paths; none in most folders).
  std::vector<std::u16string> Beside(std::u16string_view localPath);

 private:
  std::unordered_map<std::u16string, std::vector<std::u16string>> m_namesByFolder;
};

// 0 and the size, or a Windows code (87 for a missing destination) and 0.
platform::ErrorCode GetLocalFileSize(std::u16string_view path, std::uint64_t* size);

// MD5 of the file as 32 upper-case hexadecimal digits. The flag, when given, is looked at after
// every 1024 bytes hashed; once false the result is CHECKSUM_STOPPED. The text is empty on failure.
// With `stamp`, the file's size and change stamp as it was opened to be read.
platform::ErrorCode ComputeFileChecksum(std::u16string_view path, const std::atomic<bool>* running,
                                        std::u16string& checksum, platform::FileStamp* stamp = nullptr);

// The same over a file already open, from its position up to `upTo` bytes or its end, whichever
// comes first (a file read up to its stamped size needs no read that finds the end). `block` is the
// caller's buffer, kept between files.
platform::ErrorCode ChecksumOfOpenFile(platform::CFileHandle& file, std::uint64_t upTo,
                                       const std::atomic<bool>* running, std::vector<unsigned char>& block,
                                       std::u16string& checksum);

} // namespace checks
