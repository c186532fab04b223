#pragma once
// Files and folders with the Windows-style results the rest of the system expects. Paths are wide
// text, converted to the file system's UTF-8 on a stack buffer, so no call here allocates.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ErrorCodes.h"

namespace platform {

// The separator the system writes between folders ("\\" on Windows, which also takes "/").
#if defined(_WIN32)
constexpr char16_t kPathSeparator = u'\\';
#else
constexpr char16_t kPathSeparator = u'/';
#endif

// A path that does not depend on the current folder: "/..." here, "C:\\..." or "\\\\server\\..." on Windows.
bool IsAbsolutePath(std::u16string_view path);

enum class OpenMode {
  ReadExisting,      // read; the file must exist
  WriteAlways,       // write; an existing file keeps its bytes, a missing one is created
  WriteTruncate,     // write; an existing file is emptied, a missing one is created
  AppendAlways,      // every write lands at the end, even with other writers; created when missing
};

enum class Sharing {
  Shared,     // others may open the file as well
  ReadShared, // others may read but not write while we hold it
  Exclusive,  // nobody else may open it while we hold it
  SoleWriter, // nobody else may write or take it exclusively; plain readers may read along
};

// A file's size and the stamp of its last change, as QueryPath gives them.
struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t changed = 0;
  // The later of its last write and its last change (any write, rename or new name sets it), in
  // nanoseconds since 1970 by the file system's clock: a stamp is trusted only when this is safely
  // older than the moment the stamp was recorded.
  std::int64_t latestNs = 0;
};

class CPathWatch;

// One open file; closed exactly once, by Close or the destructor.
class CFileHandle {
 public:
  CFileHandle() = default;
  ~CFileHandle();
  CFileHandle(CFileHandle&& other) noexcept;
  CFileHandle& operator=(CFileHandle&& other) noexcept;
  CFileHandle(const CFileHandle&) = delete;
  CFileHandle& operator=(const CFileHandle&) = delete;

  // 0 or a Windows code. Sharing is honoured between processes of this system (advisory locks).
  // With `stamp`, the file's size and change stamp as the open found it (not for AppendAlways).
  ErrorCode Open(std::u16string_view path, OpenMode mode, Sharing sharing = Sharing::Shared,
                 FileStamp* stamp = nullptr);
  void Close();
  bool IsOpen() const { return m_fd != kNoFile; }

  // Reads up to size bytes; got = 0 at the end of the file.
  ErrorCode Read(void* buffer, std::size_t size, std::size_t& got);
  // Reads up to size bytes at offset without moving the file position; got = 0 past the end.
  ErrorCode ReadAt(void* buffer, std::size_t size, std::uint64_t offset, std::size_t& got);
  // Writes all of size bytes, or fails (a full disk gives ERROR_DISK_FULL).
  ErrorCode Write(const void* buffer, std::size_t size);
  ErrorCode SeekToEnd();
  // Puts the file position at offset (the next write lands there).
  ErrorCode Seek(std::uint64_t offset);
  // Cuts or extends the file to size bytes and puts the file position there.
  ErrorCode SetSize(std::uint64_t size);
  // Waits until what was written is on the disk, so a rename after it never shows a file with holes.
  ErrorCode Flush();
  ErrorCode Size(std::uint64_t& size) const;
  // Hint that the file is read once from start to end.
  void AdviseSequential();

 private:
  friend class CPathWatch;
  static constexpr std::intptr_t kNoFile = -1;  // a file descriptor, or a Windows file handle
  std::intptr_t m_fd = kNoFile;
};

// Tells whether a file kept open for many writes (the log's) is still the one at its path: not
// removed, renamed away or replaced by another, nor its folder removed. Here a watch the kernel
// keeps, asked without blocking (no look at the path); on Windows the path's attributes against the
// handle's.
class CPathWatch {
 public:
  CPathWatch() = default;
  ~CPathWatch();
  CPathWatch(const CPathWatch&) = delete;
  CPathWatch& operator=(const CPathWatch&) = delete;

  // Watches `path`, which `file` has just opened (an earlier watch ends).
  void Watch(const CFileHandle& file, std::u16string_view path);
  // False once the path may lead elsewhere; the caller then opens it again and watches anew.
  bool Unchanged(const CFileHandle& file, std::u16string_view path);

 private:
  int m_queue = -1;  // the kernel's queue of events, made at the first watch
  int m_watch = -1;
  bool m_bChanged = false;
};

bool PathExists(std::u16string_view path);
bool IsDirectory(std::u16string_view path);
// True when the folder holds anything (a file or a folder, hidden ones too); false when it is empty,
// missing or cannot be read.
bool FolderHasEntries(std::u16string_view path);
// The names in a folder that end in one of `suffixes` (one read of the folder, not a query per
// name); none when it is missing or cannot be read.
std::vector<std::u16string> NamesEndingIn(std::u16string_view folder, const std::vector<std::u16string>& suffixes);
// True when the system's file names follow Windows' rules: names compare ignoring case, and device
// names (CON, COM1 ...), names ending in a dot or a space and < > : " | ? * cannot be made.
bool NamesFollowWindowsRules();
// True when both texts name the same path as the system compares names (letter case counts on
// POSIX systems, not on Windows).
bool IsSamePath(std::u16string_view a, std::u16string_view b);
// A name in the one letter case that names alike ignoring case share, by the system's own mapping
// (Windows' upper case, which NTFS's table follows; on POSIX systems the C library's Unicode one),
// letter by letter: no letter turns into two, so lengths stay.
std::u16string UpperCaseName(std::u16string_view name);
// True when the file system holding `folder` (or its nearest existing parent) takes names that
// differ only in letter case as one file: Windows' volumes, and on POSIX systems a FAT, exFAT or
// NTFS disk, found by trying a name there.
bool NamesIgnoreCaseIn(std::u16string_view folder);
// False where the file system holding `folder` keeps no change time of its own (FAT and exFAT, where
// it follows the last write, which any program may set back): a file's stamp there proves nothing.
bool KeepsChangeTimeIn(std::u16string_view folder);
// Creates one level; ERROR_ALREADY_EXISTS when something is there already.
ErrorCode CreateOneDirectory(std::u16string_view path);
// Creates the folder and every missing parent; 0 when it exists as a folder afterwards.
ErrorCode CreateDirectoryTree(std::u16string_view path);
enum class PathKind { Missing, File, Other };  // Other: a folder, FIFO or device
// What stands at a path, from one query of its attributes; for a file also its size and, when asked,
// a stamp of its last change (the modification and change times and, where the system gives it
// without an open, the file's identity: equal stamps and sizes mean the file was neither written
// nor replaced in between; on Windows the stamp takes an open for the file's attributes). A path whose attributes cannot be read counts as
// a file with `error` set.
PathKind QueryPath(std::u16string_view path, std::uint64_t& size, ErrorCode& error, std::uint64_t* changed = nullptr);
// The size from the file's attributes, never by opening it; ERROR_ACCESS_DENIED for anything but a
// regular file (a folder, a FIFO, a device).
ErrorCode GetFileSizeOf(std::u16string_view path, std::uint64_t& size);
// What a folder holds, one entry each, in the order the system reads them ("." and ".." left out): a
// symbolic link or junction is a Link, whatever it points to; a FIFO or device is Other. False, with
// `error`, when the folder cannot be read. Paths of any length.
enum class EntryKind { File, Folder, Link, Other };
struct FolderEntry {
  std::u16string name;
  EntryKind kind = EntryKind::Other;
};
bool ListFolder(std::u16string_view path, std::vector<FolderEntry>& entries, ErrorCode& error);
// A whole file of at most `largest` bytes into memory (a certificate, a bundle of them); false when
// it cannot be read or is larger.
bool ReadSmallFile(std::u16string_view path, std::uint64_t largest, std::string& bytes);
// Who may read a file written anew: everyone, or its owner alone (private keys). On Windows a file
// takes the access of its folder either way.
enum class FileAccess { Everyone, OwnerOnly };
// Replaces the file's content as one step: the bytes go to a temporary file beside it, which is then
// renamed over it, so a reader (or a crash) sees the old content or the new, never a part.
ErrorCode WriteFileAtomically(std::u16string_view path, std::string_view bytes,
                              FileAccess access = FileAccess::Everyone);

// The same for a content made piece by piece (a large record), so it is never held whole: `next`
// fills its text with the next piece and returns false once there is none.
ErrorCode WriteFileAtomicallyInPieces(std::u16string_view path, const std::function<bool(std::string&)>& next);

// Renames a file over another in the same folder, as one step: a reader (or a crash) sees the old
// file or the new one.
ErrorCode ReplaceFileWith(std::u16string_view target, std::u16string_view source);
// Removes a file; ERROR_FILE_NOT_FOUND when there is none.
ErrorCode RemoveFile(std::u16string_view path);
// Another program may hold a file for a moment (a virus scanner reading one just written). A step
// refused for that is tried again after a growing pause, for about kHeldFileWaitMs in all, and no
// longer once `running` (when given) turns false; its last code is returned. Sharing and lock
// violations mean held; for a rename or a removal so does access denied on Windows, which answers that
// way when the holder did not share deletion.
enum class FileStep { Open, Rename };
constexpr std::uint32_t kHeldFileWaitMs = 3000;
ErrorCode RetryWhileHeld(FileStep kind, const std::function<ErrorCode()>& step,
                         const std::atomic<bool>* running = nullptr);
// True when code says another program holds the file (see RetryWhileHeld).
bool IsHeldByAnother(ErrorCode code, FileStep kind);
// CFileHandle::Open and ReplaceFileWith, waiting while another program holds the file.
ErrorCode OpenWhenFree(CFileHandle& file, std::u16string_view path, OpenMode mode, Sharing sharing,
                       const std::atomic<bool>* running);
ErrorCode ReplaceFileWhenFree(std::u16string_view target, std::u16string_view source, const std::atomic<bool>* running);

// The drive or network share holding an absolute path ("C:", "\\\\server\\share"), when it is not
// there for this process: a drive letter the user connected is not seen by a program run as
// administrator. Empty when it is there, and on systems without drives.
std::u16string MissingVolumeOf(std::u16string_view path);

// Free bytes of the file system holding an absolute path (the nearest existing ancestor is asked);
// 0 for a relative path or when it cannot be obtained.
std::uint64_t FreeBytesOfFileSystem(std::u16string_view path);

// The kind of file system holding an absolute path (the nearest existing ancestor is asked), as the
// system names it ("NTFS", "FAT32", "exFAT"; on Linux "FAT" for the FAT family, else empty); empty
// when it cannot be told. Only FAT's limit on a file's size matters to the program.
std::u16string FileSystemNameOf(std::u16string_view path);

} // namespace platform
