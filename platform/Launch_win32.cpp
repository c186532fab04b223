// Starting other programs through the shell: the setup program "open"ed in its folder, addresses
// handed to the program that opens web pages.
#include "platform/Launch.h"

#include <string>
#include <windows.h>
#include <shellapi.h>

#include "platform/Files.h"

namespace platform {

namespace {

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

ErrorCode ShellOpen(std::u16string_view target, std::u16string_view workingDir) {
  const std::wstring file = Wide(target);
  const std::wstring folder = Wide(workingDir);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
  info.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&info) ? ERROR_SUCCESS : GetLastError();
}

// The program the system opens ".htm" files with; empty when there is none. The lookup needs a file
// of that kind: a scratch file of a unique name in the temporary folder, so no file of the user's
// is ever overwritten or removed.
std::wstring DefaultBrowserPath() {
  wchar_t folder[MAX_PATH] = {}, scratch[MAX_PATH] = {};
  if (!GetTempPathW(MAX_PATH, folder) || !GetTempFileNameW(folder, L"vdl", 0, scratch)) return {};
  DeleteFileW(scratch);
  const std::wstring page = std::wstring(scratch) + L".htm";
  const HANDLE file = CreateFileW(page.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  CloseHandle(file);
  wchar_t browser[MAX_PATH] = {};
  const bool found = reinterpret_cast<INT_PTR>(FindExecutableW(page.c_str(), nullptr, browser)) > 32;
  DeleteFileW(page.c_str());
  return found ? std::wstring(browser) : std::wstring();
}

// The short form of an existing path (a long one read through the "\\?\" prefix); the path itself
// when the volume keeps no short names.
std::u16string ShortPathOf(std::u16string_view path) {
  std::wstring wide = Wide(path);
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';  // the prefix takes no other separator
  const bool unc = wide.size() > 2 && wide[0] == L'\\' && wide[1] == L'\\';
  const std::wstring prefix = unc ? L"\\\\?\\UNC\\" : L"\\\\?\\";
  const std::wstring query = prefix + (unc ? wide.substr(2) : wide);
  const DWORD needed = GetShortPathNameW(query.c_str(), nullptr, 0);
  if (needed == 0) return std::u16string(path);
  std::wstring shortPath(needed, L'\0');
  const DWORD made = GetShortPathNameW(query.c_str(), shortPath.data(), needed);
  if (made == 0 || made >= needed) return std::u16string(path);
  shortPath.resize(made);
  if (shortPath.compare(0, prefix.size(), prefix) == 0)
    shortPath = (unc ? L"\\\\" : L"") + shortPath.substr(prefix.size());
  return std::u16string(shortPath.begin(), shortPath.end());
}

} // namespace

ErrorCode LaunchProgram(std::u16string_view path, std::u16string_view workingDir) {
  std::uint64_t size = 0;
  ErrorCode error = ERROR_SUCCESS;
  switch (QueryPath(path, size, error)) {
    case PathKind::Missing: return ERROR_FILE_NOT_FOUND;
    case PathKind::Other: return ERROR_ACCESS_DENIED;
    case PathKind::File: break;
  }
  if (error != ERROR_SUCCESS) return error;
  // The shell takes no path of MAX_PATH or more, and a program's working folder must be shorter
  // still: a deep install folder is named by its short (8.3) form, which every volume with short
  // names has.
  const std::u16string program = path.size() < MAX_PATH ? std::u16string(path) : ShortPathOf(path);
  const std::u16string folder =
      workingDir.size() < MAX_PATH - 12 ? std::u16string(workingDir) : ShortPathOf(workingDir);
  if (program.size() >= MAX_PATH || folder.size() >= MAX_PATH - 12) return ERROR_FILENAME_EXCED_RANGE;
  return ShellOpen(program, folder);
}

ErrorCode OpenWithDesktop(std::u16string_view target) {
  // The browser is started with the address as its command line; without one the shell opens it.
  const std::wstring browser = DefaultBrowserPath();
  if (browser.empty()) return ShellOpen(target, {});
  const std::wstring address = Wide(target);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", browser.c_str(), address.c_str(), nullptr, SW_SHOWNORMAL));
  return result > 32 ? ERROR_SUCCESS : static_cast<ErrorCode>(GetLastError());
}

} // namespace platform
