#pragma once
// Setting and removing environment variables in a test, the same way on every system, and which
// system it is, for the few checks whose expected result is the system's own (case-blind names,
// WinINet's header spelling, the registry).
#include <string>

namespace testsupport {

void SetEnvironment(const char* name, const std::string& value);
void RemoveEnvironment(const char* name);

// True on Windows (and under Wine).
extern const bool kIsWindows;

// A program that, started with no arguments, writes its working folder into the file that the
// environment's VALDRIS_LAUNCH_MARKER names: its bytes, and the ending its name needs (".exe").
// Empty bytes when it cannot be found.
struct MarkerProgram {
  std::string bytes;
  std::string suffix;
};
MarkerProgram MarkerProgramBytes();

} // namespace testsupport
