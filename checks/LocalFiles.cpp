#include "checks/LocalFiles.h"

#include <algorithm>
#include <vector>

#include "checks/Md5.h"
#include "core/Text.h"
#include "platform/Files.h"

namespace download {

bool IsSafeEntryName(std::u16string_view name) {
  if (name.empty() || name.front() == u'/') return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(name.find(u'/', start), name.size());
    const std::u16string_view part = name.substr(start, end - start);
    if (part.empty() || part == u"." || part == u"..") return false;
    for (char16_t c : part)
      if (c < 0x20 || c == 0x7F || c == u'\\') return false;
    if (end == name.size()) return true;
    start = end + 1;
  }
}

const std::vector<std::u16string>& HelperSuffixes() {
  static const std::vector<std::u16string> suffixes = {u".valdris-part", u".valdris-part.record", u".valdris-patch"};
  return suffixes;
}

std::u16string PartPathOf(std::u16string_view localPath) { return std::u16string(localPath) + HelperSuffixes()[0]; }
std::u16string PartRecordPathOf(std::u16string_view localPath) { return std::u16string(localPath) + HelperSuffixes()[1]; }
std::u16string PatchPathOf(std::u16string_view localPath) { return std::u16string(localPath) + HelperSuffixes()[2]; }

std::u16string EntryLocalPath(std::u16string_view folder, std::u16string_view name) {
  const std::size_t slash = name.rfind(u'/');
  if (slash == std::u16string_view::npos) return core::JoinPath(folder, name);
  std::u16string_view folderPart = name.substr(0, slash);
  while (!folderPart.empty() && folderPart.front() == u'/') folderPart.remove_prefix(1);
  const std::u16string directory = folderPart.empty() ? std::u16string(folder) : core::JoinPath(folder, folderPart);
  return core::JoinPath(directory, name.substr(slash + 1));
}

using namespace platform;

ErrorCode GetLocalFileSize(std::u16string_view path, std::uint64_t* size) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  *size = 0;
  if (path.empty()) return ERROR_INVALID_PARAMETER;
  // By attributes: opening a FIFO found at the path would block.
  return GetFileSizeOf(path, *size);
}

ErrorCode ComputeFileChecksum(std::u16string_view path, const std::atomic<bool>* running, std::u16string& checksum) {
  checksum.clear();
  CFileHandle file;
  if (const ErrorCode code = file.Open(path, OpenMode::ReadExisting, Sharing::ReadShared); code != ERROR_SUCCESS)
    return code;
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
  for (std::uint64_t done = 0; done < upTo;) {
    std::size_t got = 0;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), upTo - done));
    if (const ErrorCode code = file.Read(block.data(), want, got); code != ERROR_SUCCESS) return code;
    if (got == 0) break;
    if (const ErrorCode code = HashWatchingStop(md5, block.data(), got, running); code != ERROR_SUCCESS) return code;
    done += got;
  }
  if (running != nullptr && !running->load(std::memory_order_relaxed)) return CHECKSUM_STOPPED;
  std::u16string text = md5.Finish();
  if (text.empty()) return ERROR_GEN_FAILURE;
  checksum = std::move(text);
  return ERROR_SUCCESS;
}

} // namespace download
