#include "platform/Console.h"

#include <iostream>
#include <memory>
#include <stdio.h>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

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

// A console program that loads user32 hears no log-off or shutdown on its console: the system asks
// its windows instead. A hidden top-level window on a thread of its own answers for it, and holds the
// session's end until the program has stopped in order, as the console's close does.
LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION: return TRUE;
    case WM_ENDSESSION:
      if (wParam) CStopRequests::Handle(StopRequest::Close);
      return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

} // namespace

struct CStopRequests::SessionWatch {
  std::thread thread;
  std::atomic<DWORD> threadId{0};

  SessionWatch() {
    const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread = std::thread([this, ready] {
      const HINSTANCE instance = GetModuleHandleW(nullptr);
      WNDCLASSW windowClass{};
      windowClass.lpfnWndProc = &OnSessionMessage;
      windowClass.hInstance = instance;
      windowClass.lpszClassName = kSessionWindowClass;
      RegisterClassW(&windowClass);  // fails harmlessly when an earlier watch registered it
      const HWND window = CreateWindowExW(0, kSessionWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance,
                                          nullptr);
      MSG message;
      PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists before it is told to end
      threadId = GetCurrentThreadId();
      SetEvent(ready);
      if (window != nullptr) {
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
        DestroyWindow(window);
      }
    });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
  }
  ~SessionWatch() {
    PostThreadMessageW(threadId, WM_QUIT, 0, 0);
    thread.join();
  }
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;
};

CStopRequests::CStopRequests(std::atomic<bool>* running) {
  ResetEvent(StoppedEvent());
  g_running = running;
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
  m_session = std::make_unique<SessionWatch>();
}

CStopRequests::~CStopRequests() {
  g_running = nullptr;
  // The orderly stop is done: a handler holding the session's end lets it go, then its window ends.
  SetEvent(StoppedEvent());
  m_session.reset();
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

namespace {

// Collects UTF-8 text and writes it to a console as UTF-16, whole characters only: a character
// split between two writes waits for its end.
class CConsoleBuffer : public std::streambuf {
 public:
  explicit CConsoleBuffer(HANDLE console) : m_console(console) {}
  ~CConsoleBuffer() override { Flush(); }

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    m_pending.push_back(static_cast<char>(c));
    if (c == '\n' || m_pending.size() >= kFlushAt) Flush();
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize n) override {
    m_pending.append(text, static_cast<std::size_t>(n));
    if (m_pending.size() >= kFlushAt || std::string_view(text, static_cast<std::size_t>(n)).find('\n') != std::string_view::npos)
      Flush();
    return n;
  }
  int sync() override {
    Flush();
    return 0;
  }

 private:
  static constexpr std::size_t kFlushAt = 4096;
  void Flush() {
    // Up to the last whole character: a UTF-8 lead byte without all its continuation bytes stays.
    std::size_t end = m_pending.size();
    for (std::size_t back = 0; back < 4 && back < m_pending.size(); ++back) {
      const auto c = static_cast<unsigned char>(m_pending[m_pending.size() - 1 - back]);
      if ((c & 0xC0) == 0x80) continue;  // a continuation byte
      const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (back + 1 < length) end = m_pending.size() - 1 - back;
      break;
    }
    if (end == 0) return;
    const std::u16string wide = WidenUtf8(std::string_view(m_pending.data(), end));
    DWORD written = 0;
    if (!wide.empty()) {
      WriteConsoleW(m_console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
      // Not UTF-8 after all: the bytes as they are.
      WriteFile(m_console, m_pending.data(), static_cast<DWORD>(end), &written, nullptr);
    }
    m_pending.erase(0, end);
  }

  HANDLE m_console;
  std::string m_pending;
};

// The console behind a standard handle, or null when the stream is redirected.
HANDLE ConsoleOf(DWORD standard) {
  const HANDLE handle = GetStdHandle(standard);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

} // namespace

struct CConsoleText::Impl {
  std::unique_ptr<CConsoleBuffer> out;
  std::unique_ptr<CConsoleBuffer> err;
  std::streambuf* oldOut = nullptr;
  std::streambuf* oldErr = nullptr;
};

CConsoleText::CConsoleText() : m_impl(std::make_unique<Impl>()) {
  if (const HANDLE console = ConsoleOf(STD_OUTPUT_HANDLE)) {
    std::cout.flush();
    m_impl->out = std::make_unique<CConsoleBuffer>(console);
    m_impl->oldOut = std::cout.rdbuf(m_impl->out.get());
  }
  if (const HANDLE console = ConsoleOf(STD_ERROR_HANDLE)) {
    std::cerr.flush();
    m_impl->err = std::make_unique<CConsoleBuffer>(console);
    m_impl->oldErr = std::cerr.rdbuf(m_impl->err.get());
  }
}

CConsoleText::~CConsoleText() {
  if (m_impl->oldOut != nullptr) {
    std::cout.flush();
    std::cout.rdbuf(m_impl->oldOut);
  }
  if (m_impl->oldErr != nullptr) {
    std::cerr.flush();
    std::cerr.rdbuf(m_impl->oldErr);
  }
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
  // Asked for its length first: a current folder may be far longer than MAX_PATH.
  for (DWORD room = MAX_PATH + 1;;) {
    std::wstring path(room, L'\0');
    const DWORD length = GetCurrentDirectoryW(room, path.data());
    if (length == 0) return {};
    if (length < room) return std::u16string(path.begin(), path.begin() + length);
    room = length;  // too small: the length it needs, its end included
  }
}

const char* StopRequestWords() { return "Ctrl-C (or closing the console window)"; }
const char* StateFolderWords() { return "%APPDATA%\\Mervo_Downloader"; }
const char* DefaultInstallFolderWords() { return "C:\\DOWNLOAD\\VALDRIS"; }

} // namespace platform
