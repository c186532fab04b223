#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <wctype.h>

#include "platform/Utf.h"

namespace platform {

namespace {

// A path converted for the system calls; too long a path is reported, never cut silently.
struct NativePath {
  char text[PATH_MAX];
  bool ok;
  explicit NativePath(std::u16string_view path) : text{}, ok(NarrowUtf8To(path, text, sizeof text)) {}
};

ErrorCode LastError() { return ErrorFromErrno(errno); }

// The modification time alone misses a rewrite whose time was set back (touch -r) and a copy with
// the old time renamed over the file (cp -p, rsync): the inode's change time and the file's identity
// (device and inode) are in the stamp too, mixed into one number that only compares for equality.
std::uint64_t ChangeStampOf(const struct stat& st) {
  const auto nanoseconds = [](const struct timespec& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
  };
  std::uint64_t stamp = 0;
  for (const std::uint64_t part : {nanoseconds(st.st_mtim), nanoseconds(st.st_ctim), static_cast<std::uint64_t>(st.st_ino),
                                   static_cast<std::uint64_t>(st.st_dev)})
    stamp = (stamp ^ part) * 0x100000001B3u + (stamp >> 29);
  return stamp;
}

std::int64_t LatestNsOf(const struct stat& st) {
  const auto nanoseconds = [](const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
  };
  return std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim));
}

} // namespace

ErrorCode CFileHandle::Open(std::u16string_view path, OpenMode mode, Sharing sharing, FileStamp* stamp) {
  Close();
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  NativePath native(path);
  if (!native.ok) return ERROR_FILENAME_EXCED_RANGE;
  // Non-blocking, so a FIFO or device at the path can never hang the open; only regular files pass.
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (mode) {
    case OpenMode::ReadExisting: flags |= O_RDONLY; break;
    case OpenMode::WriteAlways: flags |= O_WRONLY | O_CREAT; break;
    case OpenMode::WriteTruncate: flags |= O_WRONLY | O_CREAT; break;
    case OpenMode::AppendAlways: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
  }
  int fd = ::open(native.text, flags, 0644);
  // A file the program writes that was made read-only is one of the game's files, replaced or
  // resumed here: it is made writable for its owner, else it would fail every run.
  if (fd < 0 && errno == EACCES && mode != OpenMode::ReadExisting) {
    struct stat old {};
    if (::lstat(native.text, &old) == 0 && S_ISREG(old.st_mode) && (old.st_mode & S_IWUSR) == 0 &&
        ::chmod(native.text, (old.st_mode & 07777) | S_IWUSR) == 0)
      fd = ::open(native.text, flags, 0644);
  }
  if (fd < 0) return LastError();
  struct stat st {};
  // An append needs no look at what it opened (a log takes one open a line): a folder refuses the
  // open, and a FIFO or device opened without blocking takes the bytes or refuses them, never hangs.
  if (mode != OpenMode::AppendAlways && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  if (stamp != nullptr) *stamp = FileStamp{static_cast<std::uint64_t>(st.st_size), ChangeStampOf(st), LatestNsOf(st)};
  if (sharing != Sharing::Shared) {
    // Advisory locks keep out the other holders of locks; a plain reader takes none.
    const int op = (sharing == Sharing::ReadShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    if (flock(fd, op) != 0) {
      const int err = errno;
      ::close(fd);
      return err == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ErrorFromErrno(err);
    }
  }
  // Truncate only once we hold the file, so a refused open never empties someone else's file. An
  // empty file is left alone: on ext4 a truncation makes the next close write the file out at once.
  if (mode == OpenMode::WriteTruncate) {
    const bool empty = fstat(fd, &st) == 0 && st.st_size == 0;
    if (!empty && ftruncate(fd, 0) != 0) {
      const int err = errno;
      ::close(fd);
      return ErrorFromErrno(err);
    }
  }
  m_fd = fd;
  return ERROR_SUCCESS;
}

void CFileHandle::Close() {
  if (m_fd != kNoFile) {
    ::close(static_cast<int>(m_fd));
    m_fd = kNoFile;
  }
}

CPathWatch::~CPathWatch() {
  if (m_queue >= 0) ::close(m_queue);
}

void CPathWatch::Watch(const CFileHandle& file, std::u16string_view path) {
  m_bChanged = true;
  if (m_queue < 0) m_queue = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_queue < 0) return;
  if (m_watch >= 0) inotify_rm_watch(m_queue, m_watch);
  m_watch = -1;
  // What the queue still holds is of the file before.
  char events[4096];
  while (::read(m_queue, events, sizeof events) > 0) {
  }
  const NativePath native(path);
  if (!native.ok || !file.IsOpen()) return;
  // A rename (away or over it) and a removal (its last name goes: its links change) each say so.
  m_watch = inotify_add_watch(m_queue, native.text, IN_MOVE_SELF | IN_DELETE_SELF | IN_ATTRIB);
  if (m_watch < 0) return;
  // The watch is on what the path leads to now: the file just opened, unless it was replaced between.
  struct stat opened {};
  struct stat named {};
  m_bChanged = fstat(static_cast<int>(file.m_fd), &opened) != 0 || ::stat(native.text, &named) != 0 ||
               opened.st_dev != named.st_dev || opened.st_ino != named.st_ino;
}

bool CPathWatch::Unchanged(const CFileHandle&, std::u16string_view) {
  if (m_bChanged || m_watch < 0) return false;
  char events[4096];
  const ssize_t got = ::read(m_queue, events, sizeof events);
  if (got > 0) m_bChanged = true;  // any event on the file: opened again, to be sure
  return !m_bChanged;
}

ErrorCode CFileHandle::Read(void* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  if (m_fd == kNoFile) return ERROR_INVALID_HANDLE;
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(m_fd), buffer, size);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return ERROR_SUCCESS;
    }
    if (errno != EINTR) return LastError();
  }
}

ErrorCode CFileHandle::ReadAt(void* buffer, std::size_t size, std::uint64_t offset, std::size_t& got) {
  got = 0;
  if (m_fd == kNoFile) return ERROR_INVALID_HANDLE;
  for (;;) {
    const ssize_t n = ::pread(static_cast<int>(m_fd), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return ERROR_SUCCESS;
    }
    if (errno != EINTR) return LastError();
  }
}

ErrorCode CFileHandle::Write(const void* buffer, std::size_t size) {
  if (m_fd == kNoFile) return ERROR_INVALID_HANDLE;
  const char* p = static_cast<const char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::write(static_cast<int>(m_fd), p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) return ERROR_DISK_FULL;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return ERROR_SUCCESS;
}

ErrorCode CFileHandle::SeekToEnd() {
  if (m_fd == kNoFile) return ERROR_INVALID_HANDLE;
  return ::lseek(static_cast<int>(m_fd), 0, SEEK_END) < 0 ? LastError() : ERROR_SUCCESS;
}

ErrorCode CFileHandle::Seek(std::uint64_t offset) {
  if (m_fd == kNoFile) return ERROR_INVALID_HANDLE;
  return ::lseek(static_cast<int>(m_fd), static_cast<off_t>(offset), SEEK_SET) < 0 ? LastError() : ERROR_SUCCESS;
}

ErrorCode CFileHandle::SetSize(std::uint64_t size) {
  if (m_fd == kNoFile) return ERROR_INVALID_HANDLE;
  const int fd = static_cast<int>(m_fd);
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return LastError();
  return ::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0 ? LastError() : ERROR_SUCCESS;
}

ErrorCode CFileHandle::Flush() {
  if (m_fd == kNoFile) return ERROR_INVALID_HANDLE;
  return ::fsync(static_cast<int>(m_fd)) != 0 ? LastError() : ERROR_SUCCESS;
}

ErrorCode CFileHandle::Size(std::uint64_t& size) const {
  size = 0;
  if (m_fd == kNoFile) return ERROR_INVALID_HANDLE;
  struct stat st {};
  if (fstat(static_cast<int>(m_fd), &st) != 0) return LastError();
  size = static_cast<std::uint64_t>(st.st_size);
  return ERROR_SUCCESS;
}

void CFileHandle::AdviseSequential() {
  if (m_fd >= 0) posix_fadvise(static_cast<int>(m_fd), 0, 0, POSIX_FADV_SEQUENTIAL);
}

// Here only this system's own programs hold files (advisory locks); access denied is the folder's
// permissions, which waiting does not change.
bool IsHeldByAnother(ErrorCode code, FileStep) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

std::u16string MissingVolumeOf(std::u16string_view) { return {}; }

bool IsAbsolutePath(std::u16string_view path) { return !path.empty() && path.front() == u'/'; }

bool PathExists(std::u16string_view path) {
  NativePath native(path);
  struct stat st {};
  return native.ok && !path.empty() && ::stat(native.text, &st) == 0;
}

bool IsDirectory(std::u16string_view path) {
  NativePath native(path);
  struct stat st {};
  return native.ok && !path.empty() && ::stat(native.text, &st) == 0 && S_ISDIR(st.st_mode);
}

ErrorCode CreateOneDirectory(std::u16string_view path) {
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  NativePath native(path);
  if (!native.ok) return ERROR_FILENAME_EXCED_RANGE;
  if (::mkdir(native.text, 0755) == 0) return ERROR_SUCCESS;
  // Windows reports a missing parent as "path not found", not "file not found".
  return errno == ENOENT ? ERROR_PATH_NOT_FOUND : LastError();
}

ErrorCode CreateDirectoryTree(std::u16string_view path) {
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  NativePath native(path);
  if (!native.ok) return ERROR_FILENAME_EXCED_RANGE;
  char* text = native.text;
  const std::size_t length = std::strlen(text);
  // Walk every prefix ending before a separator, then the whole path.
  for (std::size_t i = 1; i <= length; ++i) {
    if (i < length && text[i] != '/') continue;
    const char saved = text[i];
    text[i] = '\0';
    struct stat st {};
    if (::stat(text, &st) != 0) {
      if (::mkdir(text, 0755) != 0 && errno != EEXIST) {
        const ErrorCode code = errno == ENOENT ? ERROR_PATH_NOT_FOUND : LastError();
        text[i] = saved;
        return code;
      }
    } else if (!S_ISDIR(st.st_mode)) {
      text[i] = saved;
      return i == length ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND;
    }
    text[i] = saved;
  }
  return ERROR_SUCCESS;
}

ErrorCode GetFileSizeOf(std::u16string_view path, std::uint64_t& size) {
  size = 0;
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  NativePath native(path);
  if (!native.ok) return ERROR_FILENAME_EXCED_RANGE;
  struct stat st {};
  if (::stat(native.text, &st) != 0) return errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : LastError();
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  size = static_cast<std::uint64_t>(st.st_size);
  return ERROR_SUCCESS;
}

PathKind QueryPath(std::u16string_view path, std::uint64_t& size, ErrorCode& error, std::uint64_t* changed) {
  size = 0;
  error = ERROR_SUCCESS;
  NativePath native(path);
  if (path.empty() || !native.ok) return PathKind::Missing;
  struct stat st {};
  if (::stat(native.text, &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return PathKind::Missing;
    error = LastError();
    return PathKind::File;
  }
  if (!S_ISREG(st.st_mode)) return PathKind::Other;
  size = static_cast<std::uint64_t>(st.st_size);
  if (changed != nullptr) *changed = ChangeStampOf(st);
  return PathKind::File;
}

ErrorCode WriteFileAtomically(std::u16string_view path, std::string_view bytes, FileAccess access) {
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  NativePath native(path);
  if (!native.ok) return ERROR_FILENAME_EXCED_RANGE;
  const std::string temporary = std::string(native.text) + ".tmp." + std::to_string(getpid());
  // Created with its final permissions, so a private file is never readable by others for a moment.
  // Always a new file (O_EXCL): one left or planted at that name would keep its own owner and mode.
  const auto create = [&] {
    return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  access == FileAccess::OwnerOnly ? 0600 : 0644);
  };
  int fd = create();
  if (fd < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0) fd = create();
  if (fd < 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : LastError();
  ErrorCode code = ERROR_SUCCESS;
  for (std::size_t done = 0; done < bytes.size() && code == ERROR_SUCCESS;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (n == 0) code = ERROR_DISK_FULL;
    else if (errno != EINTR) code = LastError();
  }
  if (code == ERROR_SUCCESS && ::fsync(fd) != 0) code = LastError();
  if (::close(fd) != 0 && code == ERROR_SUCCESS) code = LastError();
  if (code == ERROR_SUCCESS && ::rename(temporary.c_str(), native.text) != 0) code = LastError();
  if (code != ERROR_SUCCESS) ::unlink(temporary.c_str());
  return code;
}

ErrorCode ReplaceFileWith(std::u16string_view target, std::u16string_view source) {
  NativePath to(target);
  NativePath from(source);
  if (!to.ok || !from.ok) return ERROR_FILENAME_EXCED_RANGE;
  return ::rename(from.text, to.text) != 0 ? LastError() : ERROR_SUCCESS;
}

ErrorCode RemoveFile(std::u16string_view path) {
  NativePath native(path);
  if (!native.ok) return ERROR_FILENAME_EXCED_RANGE;
  return ::unlink(native.text) != 0 ? LastError() : ERROR_SUCCESS;
}

bool FolderHasEntries(std::u16string_view path) {
  NativePath native(path);
  if (!native.ok) return false;
  DIR* folder = ::opendir(native.text);
  if (folder == nullptr) return false;
  bool any = false;
  while (const dirent* entry = ::readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      any = true;
      break;
    }
  }
  ::closedir(folder);
  return any;
}

bool ListFolder(std::u16string_view path, std::vector<FolderEntry>& entries, ErrorCode& error) {
  entries.clear();
  error = ERROR_SUCCESS;
  NativePath native(path);
  if (!native.ok) {
    error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  DIR* folder = ::opendir(native.text);
  if (folder == nullptr) {
    error = LastError();
    return false;
  }
  errno = 0;
  while (const struct dirent* entry = ::readdir(folder)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
    }
    const EntryKind kind = type == DT_REG   ? EntryKind::File
                           : type == DT_DIR ? EntryKind::Folder
                           : type == DT_LNK ? EntryKind::Link
                                            : EntryKind::Other;
    entries.push_back(FolderEntry{WidenUtf8(name), kind});
  }
  error = errno != 0 ? LastError() : ERROR_SUCCESS;
  ::closedir(folder);
  return error == ERROR_SUCCESS;
}

bool NamesFollowWindowsRules() { return false; }

bool IsSamePath(std::u16string_view a, std::u16string_view b) { return a == b; }

std::u16string UpperCaseName(std::u16string_view name) {
  // The C library's Unicode case table, whatever locale the user runs under; made once.
  static const locale_t unicode = [] {
    locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return made != static_cast<locale_t>(nullptr)
               ? made
               : newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
  }();
  std::u16string upper(name);
  for (char16_t& c : upper) {
    if (c < 0x80) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
      continue;
    }
    if (unicode == static_cast<locale_t>(nullptr) || (c >= 0xD800 && c <= 0xDFFF)) continue;
    const wint_t mapped = towupper_l(static_cast<wint_t>(c), unicode);
    if (mapped <= 0xFFFF && !(mapped >= 0xD800 && mapped <= 0xDFFF)) c = static_cast<char16_t>(mapped);
  }
  return upper;
}

namespace {

// Tries something on a new file in `folder` or its nearest existing parent (the disk's own answer,
// which neither the system's name nor the kind of mount, such as FUSE, tells): `tryOn` gets the open
// file and its path; the file is removed after. Nothing when no file can be made there; `where` is
// the folder used.
template <typename Try>
std::optional<bool> TryOnNewFile(std::u16string_view folder, std::string& where, Try tryOn) {
  if (folder.empty() || folder[0] != kPathSeparator) return std::nullopt;
  NativePath native(folder);
  if (!native.ok) return std::nullopt;
  where = native.text;
  struct stat st {};
  while (::stat(where.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    const std::size_t slash = where.rfind('/');
    if (slash == std::string::npos || where.size() <= 1) return std::nullopt;
    where.resize(slash == 0 ? 1 : slash);
  }
  std::string probe = where + (where.back() == '/' ? "" : "/") + ".valdris-probe-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return std::nullopt;
  const bool answer = tryOn(fd, probe);
  ::close(fd);
  ::unlink(probe.c_str());
  return answer;
}

// The kernel's numbers of the FAT file systems (FAT12, FAT16, FAT32 as vfat or msdos) and of exFAT.
constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;

bool IsFatOrExfat(const std::string& folder) {
  struct statfs fs {};
  return ::statfs(folder.c_str(), &fs) == 0 && (fs.f_type == kMsdosMagic || fs.f_type == kExfatMagic);
}

} // namespace

bool NamesIgnoreCaseIn(std::u16string_view folder) {
  std::string where;
  // The new name looked up in the other case.
  const std::optional<bool> tried = TryOnNewFile(folder, where, [](int fd, const std::string& probe) {
    struct stat made {};
    if (::fstat(fd, &made) != 0) return false;
    std::string other = probe;
    for (std::size_t i = probe.rfind('/') + 1; i < other.size(); ++i) {
      char& c = other[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    // The name is new and random: found in the other case, it is the same file (FUSE may number the
    // two lookups apart).
    struct stat found {};
    return ::lstat(other.c_str(), &found) == 0 && found.st_dev == made.st_dev;
  });
  if (tried) return *tried;
  return !where.empty() && IsFatOrExfat(where);
}

bool KeepsChangeTimeIn(std::u16string_view folder) {
  std::string where;
  // A last write set back to 2001: a change time of the disk's own is now, one that follows the
  // write's is 2001 too.
  const std::optional<bool> tried = TryOnNewFile(folder, where, [](int fd, const std::string&) {
    const struct timespec times[2] = {{978307200, 0}, {978307200, 0}};
    struct stat st {};
    if (::futimens(fd, times) != 0 || ::fstat(fd, &st) != 0) return true;
    return st.st_ctim.tv_sec != st.st_mtim.tv_sec || st.st_ctim.tv_nsec != st.st_mtim.tv_nsec;
  });
  if (tried) return *tried;
  return where.empty() || !IsFatOrExfat(where);
}

std::u16string FileSystemNameOf(std::u16string_view path) {
  if (path.empty() || path[0] != kPathSeparator) return {};
  NativePath native(path);
  if (!native.ok) return {};
  char* text = native.text;
  for (;;) {
    struct statfs fs {};
    if (::statfs(text, &fs) == 0) return fs.f_type == kMsdosMagic ? u"FAT" : u"";
    if (errno != ENOENT && errno != ENOTDIR) return {};
    char* slash = std::strrchr(text, '/');
    if (slash == nullptr || slash == text) return {};
    *slash = '\0';
  }
}

std::uint64_t FreeBytesOfFileSystem(std::u16string_view path) {
  if (path.empty() || path[0] != kPathSeparator) return 0;
  NativePath native(path);
  if (!native.ok) return 0;
  char* text = native.text;
  for (;;) {
    struct statvfs vfs {};
    if (::statvfs(text, &vfs) == 0)
      return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
    if (errno != ENOENT && errno != ENOTDIR) return 0;
    char* slash = std::strrchr(text, '/');
    if (slash == nullptr) return 0;
    if (slash == text) {
      if (text[1] == '\0') return 0;
      text[1] = '\0';
    } else {
      *slash = '\0';
    }
  }
}

} // namespace platform
