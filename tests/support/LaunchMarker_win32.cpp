// Started by a test as a setup program is: writes the folder it was started in (UTF-8) into the file
// that VALDRIS_LAUNCH_MARKER names, and ends.
#include <string>

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t marker[4096] = {};
  if (GetEnvironmentVariableW(L"VALDRIS_LAUNCH_MARKER", marker, 4096) == 0) return 1;
  std::wstring folder(4096, L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  std::string utf8(folder.size() * 4 + 1, '\0');
  const int n = WideCharToMultiByte(CP_UTF8, 0, folder.c_str(), static_cast<int>(folder.size()), utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, nullptr);
  const HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  WriteFile(file, utf8.data(), static_cast<DWORD>(n), &written, nullptr);
  CloseHandle(file);
  return 0;
}
