// The downloader's entry: the program's build settings, then everything happens in the application
// object.
#include "platform/Utf.h"
#include "qtapp/MervoDownloaderApp.h"
#include "trust/ListTrust.h"

int main(int argc, char** argv) {
  trust::TrustBuiltInAuthority();
  qtapp::CMervoDownloaderApp theApp({platform::WidenUtf8(VALDRIS_FILELIST_URL), platform::WidenUtf8(VALDRIS_PUBLISHER_HOST),
                                   trust::BuiltInTrustPolicy(), VALDRIS_QUICK_CHECK_DEFAULT != 0});
  return theApp.Run(argc, argv);
}
