/*
 * Windows side of the environment helpers: _putenv_s with an empty value removes the variable, and
 * the marker program is read from launch_marker.exe in the running test program's own folder.
 */
#include "support/Environment.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <windows.h>

namespace testsupport {

const bool kIsWindows = true;

void SetEnvironment(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }

void RemoveEnvironment(const char* name) { _putenv_s(name, ""); }

MarkerProgram MarkerProgramBytes() {
  // Built beside the test programs.
  wchar_t self[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  // Keeps everything through the last separator. With no separator, npos + 1 is 0 and only the
  // bare name remains. A missing file leaves the stream failed, which gives empty bytes.
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"launch_marker.exe";
  std::ifstream in(path.c_str(), std::ios::binary);
  return MarkerProgram{std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), ".exe"};
}

} // namespace testsupport
