// The Windows program's entry: the program's build settings, then the application object.
#include "platform/Utf.h"
#include "trust/ListTrust.h"
#include "winapp/MervoDownloaderApp.h"

#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>

namespace {

// The command line's arguments after the program's name, as UTF-8.
std::vector<std::string> Arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* const words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return arguments;
  for (int i = 1; i < count; ++i)
    arguments.push_back(platform::NarrowUtf8(reinterpret_cast<const char16_t*>(words[i])));
  LocalFree(words);
  return arguments;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  winapp::CMervoDownloaderApp theApp({platform::WidenUtf8(VALDRIS_FILELIST_URL),
                                      platform::WidenUtf8(VALDRIS_PUBLISHER_HOST), trust::BuiltInTrustPolicy(),
                                      VALDRIS_QUICK_CHECK_DEFAULT != 0},
                                     Arguments());
  theApp.InitInstance();
  return theApp.ExitInstance();
}
