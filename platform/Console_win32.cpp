#include "platform/Console.h"

#include <stdio.h>
#include <string_view>

#include "platform/Utf.h"

#include <windows.h>
#include <io.h>
#include <shellapi.h>

namespace platform {

namespace {

std::atomic<std::atomic<bool>*> g_running{nullptr};

// Set once the program has stopped in order. Made once and kept for the process's life: a handler
// may still be waiting on it while the process ends.
HANDLE StoppedEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// Called on a thread of its own by the system. After the console closing, a log-off or a shutdown
// the system ends the process as soon as this returns.
BOOL WINAPI OnConsoleControl(DWORD kind) {
  const StopRequest request =
      kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT ? StopRequest::Interrupt : StopRequest::Close;
  return CStopRequests::Handle(request) ? TRUE : FALSE;
}

} // namespace

CStopRequests::CStopRequests(std::atomic<bool>* running) {
  ResetEvent(StoppedEvent());
  g_running = running;
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

CStopRequests::~CStopRequests() {
  g_running = nullptr;
  SetEvent(StoppedEvent());
}

bool CStopRequests::Handle(StopRequest request) {
  std::atomic<bool>* running = g_running.load();
  if (running == nullptr) return false;
  running->store(false);
  if (request == StopRequest::Close) WaitForSingleObject(StoppedEvent(), kOrderlyStopMs);
  return true;
}

bool IsTerminal(Stream stream) {
  if (_isatty(_fileno(stream == Stream::Out ? stdout : stderr)) == 0) return false;
  // The live line rewrites itself with escape sequences: let the console read them.
  const HANDLE console = GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(console, &mode)) SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  return true;
}

std::vector<std::string> CommandLineArguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** const wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) {
    const std::wstring_view argument(wide[i]);
    arguments.push_back(NarrowUtf8(std::u16string(argument.begin(), argument.end())));
  }
  LocalFree(wide);
  return arguments;
}

std::u16string CurrentFolder() {
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, path);
  if (length == 0 || length > MAX_PATH) return {};
  return std::u16string(path, path + length);
}

const char* StopRequestWords() { return "Ctrl-C (or closing the console window)"; }
const char* StateFolderWords() { return "%APPDATA%\\Mervo_Downloader"; }
const char* DefaultInstallFolderWords() { return "C:\\DOWNLOAD\\VALDRIS"; }

} // namespace platform
