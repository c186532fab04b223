// What a file handle does the same way on every system: ownership passes on a move, and the handle
// is closed exactly once.
#include "platform/Files.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform {

CFileHandle::~CFileHandle() { Close(); }

// The moved-from handle is left at kNoFile, so its destructor's Close does nothing and the
// descriptor is closed only once, by its new owner.
CFileHandle::CFileHandle(CFileHandle&& other) noexcept : m_fd(other.m_fd) { other.m_fd = kNoFile; }

CFileHandle& CFileHandle::operator=(CFileHandle&& other) noexcept {
  // Without this check a self-move would close the file and then copy back the already reset
  // value, losing it.
  if (this != &other) {
    Close();
    m_fd = other.m_fd;
    other.m_fd = kNoFile;
  }
  return *this;
}

ErrorCode WriteFileAtomicallyInPieces(std::u16string_view path, const std::function<bool(std::string&)>& next) {
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  // The temporary sits beside the target, so ReplaceFileWith renames within one folder.
  const std::u16string temporary = std::u16string(path) + u".tmp";
  ErrorCode code = ERROR_SUCCESS;
  {
    // The handle closes at the end of this block, before the rename below.
    CFileHandle file;
    code = file.Open(temporary, OpenMode::WriteTruncate, Sharing::Exclusive);
    std::string piece;
    while (code == ERROR_SUCCESS && next(piece)) {
      code = file.Write(piece.data(), piece.size());
      // Cleared so `next` always fills an empty text.
      piece.clear();
    }
    // Flushed before the rename, so the renamed file never shows holes.
    if (code == ERROR_SUCCESS) code = file.Flush();
  }
  if (code == ERROR_SUCCESS) code = ReplaceFileWith(path, temporary);
  // On any failure only the temporary goes; the target keeps its old content unless the rename
  // itself succeeded.
  if (code != ERROR_SUCCESS) RemoveFile(temporary);
  return code;
}

std::vector<std::u16string> NamesEndingIn(std::u16string_view path, const std::vector<std::u16string>& suffixes) {
  std::vector<std::u16string> names;
  std::vector<FolderEntry> entries;
  ErrorCode error = ERROR_SUCCESS;
  ListFolder(path, entries, error);  // what could be read: a folder that cannot be holds none
  for (FolderEntry& entry : entries) {
    const std::u16string_view name = entry.name;
    for (const std::u16string& suffix : suffixes)
      if (name.size() > suffix.size() && IsSamePath(name.substr(name.size() - suffix.size()), suffix)) {
        names.push_back(std::move(entry.name));
        break;
      }
  }
  return names;
}

bool ReadSmallFile(std::u16string_view path, std::uint64_t largest, std::string& bytes) {
  std::uint64_t size = 0;
  CFileHandle file;
  if (path.empty() || GetFileSizeOf(path, size) != ERROR_SUCCESS || size > largest ||
      file.Open(path, OpenMode::ReadExisting) != ERROR_SUCCESS)
    return false;
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  if (file.Read(bytes.data(), bytes.size(), got) != ERROR_SUCCESS) return false;
  // A single Read call; if the file shrank since its size was read, `got` is smaller and the text
  // is cut to it.
  bytes.resize(got);
  return true;
}

ErrorCode RetryWhileHeld(FileStep kind, const std::function<ErrorCode()>& step, const std::atomic<bool>* running) {
  constexpr std::uint32_t kSliceMs = 20;  // how often a pause looks at the stop flag
  std::uint32_t waited = 0;
  std::uint32_t pause = kSliceMs;
  for (;;) {
    const ErrorCode code = step();
    // Pauses run 20, 40, 80, 160, 320, then 500 ms each; waited reaches 3120 after the eleventh
    // try, which is the last.
    if (!IsHeldByAnother(code, kind) || waited >= kHeldFileWaitMs) return code;
    for (std::uint32_t slept = 0; slept < pause; slept += kSliceMs) {
      // Checked before each 20 ms slice, so a stop ends the wait within about one slice.
      if (running && !running->load()) return ERROR_OPERATION_ABORTED;  // a stop, not the file's fault
      std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
    waited += pause;
    pause = std::min<std::uint32_t>(pause * 2, 500);
  }
}

ErrorCode OpenWhenFree(CFileHandle& file, std::u16string_view path, OpenMode mode, Sharing sharing,
                       const std::atomic<bool>* running) {
  return RetryWhileHeld(
      FileStep::Open, [&] { return file.Open(path, mode, sharing); }, running);
}

ErrorCode ReplaceFileWhenFree(std::u16string_view target, std::u16string_view source,
                              const std::atomic<bool>* running) {
  return RetryWhileHeld(
      FileStep::Rename, [&] { return ReplaceFileWith(target, source); }, running);
}

} // namespace platform
