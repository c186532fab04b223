#pragma once
// What a terminal program needs of its console: a stop request from the user (Ctrl-C, a termination
// request), whether an output stream is a terminal, and the current folder.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class StopRequest {
  Interrupt,  // Ctrl-C, Ctrl-Break, SIGINT, SIGTERM: the process goes on as long as it likes
  Close,      // the console window closed, a log-off, a shutdown: the process ends once it was told
};

// While it lives, a stop request clears the flag instead of ending the process. A request after which
// the system ends the process (Close) waits, up to kOrderlyStopMs (the system allows about five
// seconds), until this object ends, that is until the program has stopped in order: its partial
// files kept and its log written.
class CStopRequests {
 public:
  static constexpr unsigned kOrderlyStopMs = 4000;
  explicit CStopRequests(std::atomic<bool>* running);
  ~CStopRequests();
  CStopRequests(const CStopRequests&) = delete;
  CStopRequests& operator=(const CStopRequests&) = delete;
  // What the system's handler does with a request; false when no object lives to take it. (Tests send
  // requests a system cannot be made to send.)
  static bool Handle(StopRequest request);
  // Where the system announces the session's end to a window rather than to the console (Windows,
  // for a program that loads its window library): the class name of the hidden window that hears it.
  static constexpr const wchar_t* kSessionWindowClass = L"ValdrisGetSessionEnd";

 private:
  struct SessionWatch;
  std::unique_ptr<SessionWatch> m_session;
};

enum class Stream { Out, Err };
bool IsTerminal(Stream stream);

// While it lives, what the program writes to std::cout and std::cerr reaches a console as the
// characters it holds: on Windows, UTF-8 text bound for a console is written to it in UTF-16 (the
// console's code page would garble every letter outside it, Korean messages and such paths);
// redirected output, and other systems' terminals, take the UTF-8 as it is.
class CConsoleText {
 public:
  CConsoleText();
  ~CConsoleText();
  CConsoleText(const CConsoleText&) = delete;
  CConsoleText& operator=(const CConsoleText&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// The program's arguments after its name, as UTF-8 text. On Windows they are read from the UTF-16
// command line (the narrow argv holds the ANSI code page's text, which loses every other letter);
// elsewhere they are argv as given, which need not be valid UTF-8.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The process's current folder; empty when it cannot be known.
std::u16string CurrentFolder();

// How this system's user asks a terminal program to stop, where the program keeps its state and
// which install folder it proposes, in words for a help text (the same on every machine of the
// system, so a manual page made from it holds for everyone).
const char* StopRequestWords();
const char* StateFolderWords();
const char* DefaultInstallFolderWords();

} // namespace platform
