#include "platform/Crash.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<void (*)(const char*)> g_onCrash{nullptr};
std::atomic<bool> g_traced{false};

const char* NameOf(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGFPE: return "SIGFPE (arithmetic error)";
    case SIGABRT: return "SIGABRT (abort)";
    default: return "a fatal signal";
  }
}

void Trace(const char* what) {
  if (g_traced.exchange(true)) return;
  // The trace may need a lock the crash holds: the process ends within seconds whatever happens.
  alarm(3);
  if (void (*const onCrash)(const char*) = g_onCrash.load()) onCrash(what);
}

void OnSignal(int signal) {
  Trace(NameOf(signal));
  // The handler was reset when it was called: the signal now does what it always does.
  raise(signal);
}

} // namespace

void InstallCrashTrace(std::u16string, void (*onCrash)(const char* what)) {
  g_onCrash = onCrash;
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(signal, &action, nullptr);
  std::set_terminate([] {
    Trace("an exception nobody caught (std::terminate)");
    std::abort();
  });
}

} // namespace platform
