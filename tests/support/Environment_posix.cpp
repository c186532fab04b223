/*
 * POSIX side of the environment helpers: setenv overwrites any existing value, and the marker
 * program is a shell script that needs no suffix.
 */
#include "support/Environment.h"

#include <cstdlib>

namespace testsupport {

const bool kIsWindows = false;

void SetEnvironment(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

void RemoveEnvironment(const char* name) { unsetenv(name); }

MarkerProgram MarkerProgramBytes() { return MarkerProgram{"#!/bin/sh\npwd > \"$VALDRIS_LAUNCH_MARKER\"\n", ""}; }

} // namespace testsupport
