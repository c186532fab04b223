#pragma once
// A crash leaves a trace. A fatal signal (Linux) or an exception nobody handled (Windows), and a
// call of std::terminate, hand words for what happened to `onCrash` (once), which writes them where
// the program keeps its trace; on Windows a minidump of the process is written into `dumpFolder`
// too. The process then ends as it would have without this.
#include <string>

namespace platform {

void InstallCrashTrace(std::u16string dumpFolder, void (*onCrash)(const char* what));

} // namespace platform
