#include "platform/Files.h"

#include <algorithm>
#include <optional>
#include <string>
#include <windows.h>

namespace platform {

namespace {

// A path as the system's API takes it. A short one goes as it is, on a stack buffer, so that no call
// allocates (the log opens its file for every line). A longer one, past what some calls take
// (CreateDirectoryW stops at 248), becomes its full form behind "\\?\" ("\\?\UNC\" for a share),
// which the system takes up to 32,767 characters whatever its settings; that form skips the
// system's own clean-up of "/", "." and "..", so the full path is made first.
class NativePath {
 public:
  explicit NativePath(std::u16string_view path) {
    if (path.size() < kShort) {
      std::copy(path.begin(), path.end(), m_short);
      return;
    }
    if (path.size() >= kLongest) {
      ok = false;
      return;
    }
    const std::wstring given(path.begin(), path.end());
    if (given.rfind(LR"(\\?\)", 0) == 0) {
      m_long = given;
      return;
    }
    std::wstring full(kLongest, L'\0');
    const DWORD n = GetFullPathNameW(given.c_str(), kLongest, full.data(), nullptr);
    if (n == 0 || n >= kLongest) {
      ok = false;
      return;
    }
    full.resize(n);
    m_long = full.rfind(LR"(\\)", 0) == 0 ? LR"(\\?\UNC\)" + full.substr(2) : LR"(\\?\)" + full;
  }
  const wchar_t* c_str() const { return m_long.empty() ? m_short : m_long.c_str(); }
  bool ok = true;

 private:
  static constexpr std::size_t kShort = 248;
  static constexpr std::size_t kLongest = 32767;
  wchar_t m_short[kShort] = {};
  std::wstring m_long;
};

NativePath Native(std::u16string_view path) { return NativePath(path); }

HANDLE ToHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Clears a file's read-only attribute; false when it had none (or it could not be read or changed).
bool ClearReadOnly(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return false;
  return SetFileAttributesW(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) != 0;
}

// FileIdInfo (Windows 8 and later), by its number: the headers for Windows 7 lack it.
constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);

// The file's identity: its volume's serial and its id there. A copy renamed over the file, or a file
// whose times a program set back (NTFS lets one set even the change time), is another file. One
// query of the file alone; Windows 7 answers the older query, which asks the volume too.
std::uint64_t IdentityOf(HANDLE file) {
  struct {
    ULONGLONG volume;
    ULONGLONG id[2];
  } info{};
  if (GetFileInformationByHandleEx(file, kFileIdInfo, &info, sizeof info))
    return (info.volume * 0x9E3779B97F4A7C15u) ^ info.id[0] ^ (info.id[1] * 0x100000001B3u);
  BY_HANDLE_FILE_INFORMATION whole{};
  if (!GetFileInformationByHandle(file, &whole)) return 0;
  return (static_cast<std::uint64_t>(whole.dwVolumeSerialNumber) * 0x9E3779B97F4A7C15u) ^
         ((static_cast<std::uint64_t>(whole.nFileIndexHigh) << 32) | whole.nFileIndexLow);
}

// The last write's time alone misses a rewrite whose time was set back and a copy with the old time
// renamed over the file: the change time, which any write, rename or new file sets, and the file's
// identity are in the stamp too, mixed into one number that only compares for equality.
std::uint64_t ChangeStampOf(const FILE_BASIC_INFO& basic, std::uint64_t identity) {
  std::uint64_t stamp = 0;
  for (const std::uint64_t part : {static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart),
                                   static_cast<std::uint64_t>(basic.ChangeTime.QuadPart), identity})
    stamp = (stamp ^ part) * 0x100000001B3u + (stamp >> 29);
  return stamp;
}

// FILETIME counts 100 ns from 1601.
std::int64_t LatestNsOf(const FILE_BASIC_INFO& basic) {
  constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
  const std::int64_t latest = std::max(basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart);
  return (latest - kFrom1601To1970) * 100;
}

} // namespace

ErrorCode CFileHandle::Open(std::u16string_view path, OpenMode mode, Sharing sharing, FileStamp* stamp) {
  Close();
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  DWORD access = GENERIC_WRITE;
  DWORD creation = OPEN_ALWAYS;
  switch (mode) {
    case OpenMode::ReadExisting: access = GENERIC_READ; creation = OPEN_EXISTING; break;
    case OpenMode::WriteAlways: break;
    case OpenMode::WriteTruncate: break;
    case OpenMode::AppendAlways: access = FILE_APPEND_DATA | SYNCHRONIZE; break;
  }
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  if (sharing == Sharing::ReadShared || sharing == Sharing::SoleWriter) share = FILE_SHARE_READ;
  if (sharing == Sharing::Exclusive) share = 0;
  const NativePath native(path);
  if (!native.ok) return ERROR_FILENAME_EXCED_RANGE;
  HANDLE file = CreateFileW(native.c_str(), access, share, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // A file the program writes that was made read-only (by a copy from a disc, a user, a tool) is
    // made writable: it is one of the game's files, replaced or resumed here, and would fail every
    // run. The open's own code is kept: the look at a file that is not there would say "not found"
    // for a folder that refuses writing.
    DWORD code = GetLastError();
    if (code == ERROR_ACCESS_DENIED && mode != OpenMode::ReadExisting && ClearReadOnly(native.c_str())) {
      file = CreateFileW(native.c_str(), access, share, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) code = GetLastError();
    }
    if (file == INVALID_HANDLE_VALUE) return code;
  }
  // Only files on a disk: never a device or a pipe standing where a file belongs. An append (a log,
  // one open a line) is to a name of this program's own, which no device takes.
  if (mode != OpenMode::AppendAlways && GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return ERROR_ACCESS_DENIED;
  }
  if (stamp != nullptr) {
    // The size, the times and the identity (not the whole information, which asks the volume too and
    // costs more than the open itself on some systems).
    FILE_BASIC_INFO basic{};
    LARGE_INTEGER size{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) || !GetFileSizeEx(file, &size)) {
      const DWORD code = GetLastError();
      CloseHandle(file);
      return code;
    }
    *stamp = FileStamp{static_cast<std::uint64_t>(size.QuadPart), ChangeStampOf(basic, IdentityOf(file)),
                       LatestNsOf(basic)};
  }
  // Emptied only once we hold it, so a refused open never empties someone else's file.
  if (mode == OpenMode::WriteTruncate && !SetEndOfFile(file)) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    return code;
  }
  m_fd = reinterpret_cast<std::intptr_t>(file);
  return ERROR_SUCCESS;
}

void CFileHandle::Close() {
  if (m_fd != kNoFile) {
    CloseHandle(ToHandle(m_fd));
    m_fd = kNoFile;
  }
}

ErrorCode CFileHandle::Read(void* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  if (m_fd == kNoFile) return ERROR_INVALID_HANDLE;
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(ToHandle(m_fd), buffer, want, &n, nullptr)) return GetLastError();
  got = n;
  return ERROR_SUCCESS;
}

ErrorCode CFileHandle::ReadAt(void* buffer, std::size_t size, std::uint64_t offset, std::size_t& got) {
  got = 0;
  if (m_fd == kNoFile) return ERROR_INVALID_HANDLE;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(ToHandle(m_fd), buffer, want, &n, &at)) {
    const DWORD code = GetLastError();
    return code == ERROR_HANDLE_EOF ? ERROR_SUCCESS : code;
  }
  got = n;
  return ERROR_SUCCESS;
}

ErrorCode CFileHandle::Write(const void* buffer, std::size_t size) {
  if (m_fd == kNoFile) return ERROR_INVALID_HANDLE;
  const char* p = static_cast<const char*>(buffer);
  while (size > 0) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!WriteFile(ToHandle(m_fd), p, chunk, &n, nullptr)) return GetLastError();
    if (n == 0) return ERROR_DISK_FULL;
    p += n;
    size -= n;
  }
  return ERROR_SUCCESS;
}

ErrorCode CFileHandle::SeekToEnd() {
  if (m_fd == kNoFile) return ERROR_INVALID_HANDLE;
  LARGE_INTEGER zero{};
  return SetFilePointerEx(ToHandle(m_fd), zero, nullptr, FILE_END) ? ERROR_SUCCESS : GetLastError();
}

ErrorCode CFileHandle::Seek(std::uint64_t offset) {
  if (m_fd == kNoFile) return ERROR_INVALID_HANDLE;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(ToHandle(m_fd), at, nullptr, FILE_BEGIN) ? ERROR_SUCCESS : GetLastError();
}

ErrorCode CFileHandle::SetSize(std::uint64_t size) {
  if (m_fd == kNoFile) return ERROR_INVALID_HANDLE;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(ToHandle(m_fd), at, nullptr, FILE_BEGIN)) return GetLastError();
  return SetEndOfFile(ToHandle(m_fd)) ? ERROR_SUCCESS : GetLastError();
}

ErrorCode CFileHandle::Flush() {
  if (m_fd == kNoFile) return ERROR_INVALID_HANDLE;
  return FlushFileBuffers(ToHandle(m_fd)) ? ERROR_SUCCESS : GetLastError();
}

ErrorCode CFileHandle::Size(std::uint64_t& size) const {
  size = 0;
  if (m_fd == kNoFile) return ERROR_INVALID_HANDLE;
  LARGE_INTEGER value{};
  if (!GetFileSizeEx(ToHandle(m_fd), &value)) return GetLastError();
  size = static_cast<std::uint64_t>(value.QuadPart);
  return ERROR_SUCCESS;
}

CPathWatch::~CPathWatch() = default;

void CPathWatch::Watch(const CFileHandle&, std::u16string_view) { m_bChanged = false; }

bool CPathWatch::Unchanged(const CFileHandle& file, std::u16string_view path) {
  // The system keeps no watch on one file cheaper than a look: a file id asks for an open of the
  // path, which is what a kept file saves. The path's attributes and the handle's standard
  // information (its size, and whether a removal is pending) say instead whether the name still
  // leads to the file this handle writes: a file removed, renamed away or replaced by another of
  // another size is told; one of equal size put in its place is written on until the sizes part.
  if (m_bChanged || !file.IsOpen()) return false;
  FILE_STANDARD_INFO mine{};
  if (!GetFileInformationByHandleEx(ToHandle(file.m_fd), FileStandardInfo, &mine, sizeof mine) || mine.DeletePending)
    return false;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const NativePath native(path);
  if (!native.ok || !GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data)) return false;
  const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return size == static_cast<std::uint64_t>(mine.EndOfFile.QuadPart);
}

// Windows reads ahead by itself for a file read from start to end; there is nothing to advise.
void CFileHandle::AdviseSequential() {}

bool IsAbsolutePath(std::u16string_view path) {
  if (path.size() >= 3 && path[1] == u':' && IsSeparator(path[2])) return true;
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

bool PathExists(std::u16string_view path) {
  return !path.empty() && GetFileAttributesW(Native(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(std::u16string_view path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(Native(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

PathKind QueryPath(std::u16string_view path, std::uint64_t& size, ErrorCode& error, std::uint64_t* changed) {
  size = 0;
  error = ERROR_SUCCESS;
  const NativePath native(path);
  if (path.empty() || !native.ok) return PathKind::Missing;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return PathKind::Missing;
    error = code;
    return PathKind::File;
  }
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return PathKind::Other;
  size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if (changed != nullptr) {
    // The change time is only read from an open file; one that cannot be opened for its attributes
    // now gets no stamp any digest was taken under.
    *changed = 0;
    const HANDLE file = CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      FILE_BASIC_INFO basic{};
      if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        *changed = ChangeStampOf(basic, IdentityOf(file));
      CloseHandle(file);
    }
  }
  return PathKind::File;
}

ErrorCode CreateOneDirectory(std::u16string_view path) {
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  return CreateDirectoryW(Native(path).c_str(), nullptr) ? ERROR_SUCCESS : GetLastError();
}

ErrorCode CreateDirectoryTree(std::u16string_view path) {
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  // Every prefix that ends before a separator, then the whole path; a drive or share root is there.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i])) continue;
    const std::u16string_view prefix = path.substr(0, i);
    if (prefix.size() <= 2 || (prefix.size() == 2 && prefix[1] == u':')) continue;
    const DWORD attributes = GetFileAttributesW(Native(prefix).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (!CreateDirectoryW(Native(prefix).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return GetLastError();
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return i == path.size() ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND;
    }
  }
  return ERROR_SUCCESS;
}

ErrorCode GetFileSizeOf(std::u16string_view path, std::uint64_t& size) {
  size = 0;
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Native(path).c_str(), GetFileExInfoStandard, &data)) return GetLastError();
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return ERROR_ACCESS_DENIED;
  size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return ERROR_SUCCESS;
}

ErrorCode WriteFileAtomically(std::u16string_view path, std::string_view bytes, FileAccess) {
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  const std::wstring process = std::to_wstring(GetCurrentProcessId());
  std::u16string temporaryName = std::u16string(path) + u".tmp.";
  temporaryName.append(process.begin(), process.end());
  const NativePath target(path);
  const NativePath temporary(temporaryName);
  if (!target.ok || !temporary.ok) return ERROR_FILENAME_EXCED_RANGE;
  // Always a new file: one left (or planted) at that name would keep its own permissions.
  const auto create = [&] {
    return CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE file = create();
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS && DeleteFileW(temporary.c_str()))
    file = create();
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  ErrorCode code = ERROR_SUCCESS;
  DWORD written = 0;
  if (!bytes.empty() && (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
                         written != bytes.size()))
    code = GetLastError() != 0 ? GetLastError() : ERROR_DISK_FULL;
  if (code == ERROR_SUCCESS && !FlushFileBuffers(file)) code = GetLastError();
  CloseHandle(file);
  if (code == ERROR_SUCCESS && !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
    code = GetLastError();
  if (code != ERROR_SUCCESS) DeleteFileW(temporary.c_str());
  return code;
}

ErrorCode ReplaceFileWith(std::u16string_view target, std::u16string_view source) {
  const NativePath to(target);
  const NativePath from(source);
  if (!to.ok || !from.ok) return ERROR_FILENAME_EXCED_RANGE;
  constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExW(from.c_str(), to.c_str(), kFlags)) return ERROR_SUCCESS;
  // A read-only file in the way is one of the game's files: made writable, then replaced.
  const DWORD code = GetLastError();
  if (code != ERROR_ACCESS_DENIED || !ClearReadOnly(to.c_str())) return code;
  return MoveFileExW(from.c_str(), to.c_str(), kFlags) ? ERROR_SUCCESS : GetLastError();
}

ErrorCode RemoveFile(std::u16string_view path) {
  const NativePath native(path);
  if (!native.ok) return ERROR_FILENAME_EXCED_RANGE;
  return DeleteFileW(native.c_str()) ? ERROR_SUCCESS : GetLastError();
}

// A scanner holding a file answers a write, rename or removal with a sharing or lock violation, or
// with access denied when it did not share deletion.
bool IsHeldByAnother(ErrorCode code, FileStep kind) {
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return true;
  return kind == FileStep::Rename && code == ERROR_ACCESS_DENIED;
}

bool FolderHasEntries(std::u16string_view path) {
  std::u16string folder(path);
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
  const NativePath pattern(folder + u'*');
  if (!pattern.ok) return false;
  WIN32_FIND_DATAW data{};
  const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool any = false;
  do {
    const std::wstring_view name(data.cFileName);
    if (name != L"." && name != L"..") any = true;
  } while (!any && FindNextFileW(search, &data));
  FindClose(search);
  return any;
}

bool ListFolder(std::u16string_view path, std::vector<FolderEntry>& entries, ErrorCode& error) {
  entries.clear();
  error = ERROR_SUCCESS;
  std::u16string folder(path);
  if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
  const NativePath pattern(folder + u'*');
  if (!pattern.ok) {
    error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  WIN32_FIND_DATAW data{};
  const HANDLE search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  do {
    const std::u16string_view name(reinterpret_cast<const char16_t*>(data.cFileName));
    if (name == u"." || name == u"..") continue;
    const DWORD attributes = data.dwFileAttributes;
    const EntryKind kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::Link
                           : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::Folder
                           : (attributes & FILE_ATTRIBUTE_DEVICE) != 0      ? EntryKind::Other
                                                                            : EntryKind::File;
    entries.push_back(FolderEntry{std::u16string(name), kind});
  } while (FindNextFileW(search, &data));
  const DWORD last = GetLastError();
  FindClose(search);
  if (last != ERROR_NO_MORE_FILES) error = last;
  return error == ERROR_SUCCESS;
}

bool NamesFollowWindowsRules() { return true; }

bool IsSamePath(std::u16string_view a, std::u16string_view b) {
  return CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()), static_cast<int>(a.size()),
                              reinterpret_cast<const wchar_t*>(b.data()), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::u16string UpperCaseName(std::u16string_view name) {
  std::u16string upper(name);
  if (name.empty()) return upper;
  // The invariant locale's simple mapping: the same on every machine, whatever the user's language.
  const int made = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, reinterpret_cast<const wchar_t*>(name.data()),
                                 static_cast<int>(name.size()), reinterpret_cast<wchar_t*>(upper.data()),
                                 static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (made != static_cast<int>(name.size())) upper.assign(name);
  return upper;
}

bool NamesIgnoreCaseIn(std::u16string_view) { return true; }

bool KeepsChangeTimeIn(std::u16string_view folder) {
  // FAT and exFAT keep no change time: the system reports the last write's.
  const std::u16string kind = FileSystemNameOf(folder);
  return !(kind.rfind(u"FAT", 0) == 0 || kind == u"exFAT");
}

namespace {

// The drive ("C:") or the network share ("\\\\server\\share") of an absolute path, without its final
// separator; nothing for a relative path or a server without a share.
std::optional<std::u16string_view> VolumeRootOf(std::u16string_view path) {
  if (path.size() >= 2 && path[1] == u':') return path.substr(0, 2);
  if (path.size() <= 2 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return std::nullopt;
  const std::size_t server = path.find_first_of(u"\\/", 2);
  if (server == std::u16string_view::npos) return std::nullopt;
  return path.substr(0, path.find_first_of(u"\\/", server + 1));
}

}  // namespace

std::u16string MissingVolumeOf(std::u16string_view path) {
  const std::optional<std::u16string_view> root = VolumeRootOf(path);
  if (!root) return {};
  const std::wstring query = std::wstring(root->begin(), root->end()) + L"\\";
  return GetDriveTypeW(query.c_str()) == DRIVE_NO_ROOT_DIR ? std::u16string(*root) : std::u16string();
}

std::u16string FileSystemNameOf(std::u16string_view path) {
  const std::optional<std::u16string_view> root = VolumeRootOf(path);
  if (!root) return {};
  // The volume that holds the folder itself: a FAT volume mounted in a folder of an NTFS drive is
  // FAT. Where the system cannot tell (a folder not made yet on some systems), the drive's root.
  const NativePath native(path);
  std::wstring query(std::wcslen(native.c_str()) + 2, L'\0');
  if (native.ok && GetVolumePathNameW(native.c_str(), query.data(), static_cast<DWORD>(query.size()))) {
    query.resize(std::wcslen(query.c_str()));
  } else {
    const std::u16string rootPath = std::u16string(*root) + u'\\';  // a volume's root, with its final backslash
    query.assign(rootPath.begin(), rootPath.end());
  }
  wchar_t name[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(query.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) return {};
  return std::u16string(name, name + std::wcslen(name));
}

std::uint64_t FreeBytesOfFileSystem(std::u16string_view path) {
  // A drive path ("C:\\...") or a network path ("\\\\server\\share\\..."); its root is the drive's or the share's.
  const std::optional<std::u16string_view> root = VolumeRootOf(path);
  if (!root) return 0;
  const std::size_t rootLength = root->size() + 1;
  // The nearest folder that exists answers for a folder not made yet; the bytes are those the user
  // may write (quotas counted), as a download needs.
  std::u16string folder(path);
  for (;;) {
    std::u16string query = folder;
    if (query.back() != u'\\') query += u'\\';  // a share's root is named with its final backslash
    ULARGE_INTEGER available{}, total{}, free{};
    if (GetDiskFreeSpaceExW(Native(query).c_str(), &available, &total, &free)) return available.QuadPart;
    const std::size_t cut = folder.find_last_of(u"\\/");
    if (cut == std::u16string::npos || folder.size() <= rootLength) return 0;
    folder.resize(std::max(cut, rootLength - 1));
  }
}

} // namespace platform
