#include "platform/Console.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <unistd.h>

#include "platform/Utf.h"

namespace platform {

namespace {

// Written by the signal handler: a lock-free atomic is safe there.
std::atomic<std::atomic<bool>*> g_running{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::atomic<bool>*>::is_always_lock_free);

void OnSignal(int) { CStopRequests::Handle(StopRequest::Interrupt); }

} // namespace

// The session's end reaches a terminal program as a signal: nothing to watch beside the handlers.
struct CStopRequests::SessionWatch {};

CStopRequests::CStopRequests(std::atomic<bool>* running) {
  g_running = running;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // The terminal closed, or the user logged off.
  sigaction(SIGHUP, &action, nullptr);
}

CStopRequests::~CStopRequests() { g_running = nullptr; }

// Here no request ends the process by itself once handled (and a signal handler may not wait).
bool CStopRequests::Handle(StopRequest) {
  std::atomic<bool>* running = g_running.load();
  if (running == nullptr) return false;
  running->store(false);
  return true;
}

bool IsTerminal(Stream stream) { return isatty(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO) != 0; }

// A terminal here takes UTF-8 as it is.
struct CConsoleText::Impl {};
CConsoleText::CConsoleText() = default;
CConsoleText::~CConsoleText() = default;

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + std::max(argc, 0));
}

std::u16string CurrentFolder() {
  char path[PATH_MAX];
  return getcwd(path, sizeof path) != nullptr ? WidenUtf8(path) : std::u16string();
}

const char* StopRequestWords() { return "Ctrl-C or SIGTERM"; }
const char* StateFolderWords() { return "$XDG_STATE_HOME/Mervo_Downloader (else ~/.local/state/Mervo_Downloader)"; }
const char* DefaultInstallFolderWords() { return "~/DOWNLOAD/VALDRIS"; }

} // namespace platform
