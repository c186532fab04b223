#pragma once
// The application object of the Windows program: one copy per user session, the common controls,
// the main window run modally, and the end of the process when it closes.
#include <string>
#include <utility>
#include <vector>

#include "controller/Services.h"
#include "platform/SingleInstance.h"

namespace winapp {

class CMervoDownloaderApp {
 public:
  // arguments: the command line without the program's name, UTF-8 (a launcher's options).
  CMervoDownloaderApp(controller::ProductSettings product, std::vector<std::string> arguments)
      : m_product(std::move(product)), m_vecArguments(std::move(arguments)) {}
  // Always false: the program has no message loop beyond the window's.
  bool InitInstance();
  int ExitInstance();

 private:
  platform::CSingleInstanceLock m_hMutex;
  controller::ProductSettings m_product;
  std::vector<std::string> m_vecArguments;
  int m_nExitCode = 0;  // 2: the command line was wrong
};

} // namespace winapp
