/*
 * Installs an unhandled-exception filter and a terminate handler on Windows. Both pass through
 * Trace, which lets only the first crash report. Trace hands the words to the stored callback,
 * then writes a minidump named after the running executable into the dump folder.
 * InstallCrashTrace must run before any crash, since it sets the callback, the folder and the
 * program name that the handlers read.
 */
#include "platform/Crash.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <windows.h>
// After the Windows header, which it needs.
#include <dbghelp.h>

namespace platform {

namespace {

std::atomic<void (*)(const char*)> g_onCrash{nullptr};
std::atomic<bool> g_traced{false};
std::wstring g_dumpFolder;
std::wstring g_program = L"Mervo_Downloader";  // the crashing program's own name, without ".exe"

// The process's memory as it is, beside the log: <program>_YYYYMMDD_HHMMSS.dmp, named after the
// program that crashed (the window's, valdris-get's).
void WriteDump(EXCEPTION_POINTERS* exception) {
  // With no folder given, only the words are traced.
  if (g_dumpFolder.empty()) return;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  wchar_t name[64];
  swprintf(name, 64, L"_%04u%02u%02u_%02u%02u%02u.dmp", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
           now.wSecond);
  const std::wstring path = g_dumpFolder + L"\\" + g_program + name;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  MINIDUMP_EXCEPTION_INFORMATION info{};
  info.ThreadId = GetCurrentThreadId();
  info.ExceptionPointers = exception;
  info.ClientPointers = FALSE;
  MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                    exception != nullptr ? &info : nullptr, nullptr, nullptr);
  CloseHandle(file);
}

void Trace(const char* what, EXCEPTION_POINTERS* exception) {
  // exchange lets the first caller through, so a second fault or terminate during tracing returns
  // at once.
  if (g_traced.exchange(true)) return;
  if (void (*const onCrash)(const char*) = g_onCrash.load()) onCrash(what);
  WriteDump(exception);
}

LONG WINAPI OnUnhandled(EXCEPTION_POINTERS* exception) {
  char what[64];
  std::snprintf(what, sizeof what, "exception 0x%08lX",
                exception != nullptr && exception->ExceptionRecord != nullptr
                    ? static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode)
                    : 0ul);
  Trace(what, exception);
  return EXCEPTION_CONTINUE_SEARCH;  // the system ends the process as it would have
}

} // namespace

void InstallCrashTrace(std::u16string dumpFolder, void (*onCrash)(const char* what)) {
  g_onCrash = onCrash;
  g_dumpFolder.assign(dumpFolder.begin(), dumpFolder.end());
  for (wchar_t& c : g_dumpFolder)
    if (c == L'/') c = L'\\';
  wchar_t module[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    std::wstring program(module, length);
    // find_last_of gives npos when there is no separator, and npos + 1 wraps to 0, so nothing is
    // erased.
    program.erase(0, program.find_last_of(L"\\/") + 1);
    // For example, C:\x\Tool.EXE becomes Tool; the size check keeps a name that is only ".exe".
    if (program.size() > 4 && _wcsicmp(program.c_str() + program.size() - 4, L".exe") == 0) program.resize(program.size() - 4);
    if (!program.empty()) g_program = program;
  }
  SetUnhandledExceptionFilter(&OnUnhandled);
  std::set_terminate([] {
    Trace("an exception nobody caught (std::terminate)", nullptr);
    std::abort();
  });
}

} // namespace platform
