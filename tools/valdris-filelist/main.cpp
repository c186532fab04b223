// valdris-filelist: the publisher's tool that makes a correct file list and proves a server serves it.
#include <iostream>

#include "FileListTool.h"
#include "platform/Console.h"

int main(int argc, char** argv) {
  // Every line reads right in a console; the arguments are the command line's own text (on Windows
  // its UTF-16, not the code page's), so a folder named in any script is found.
  const platform::CConsoleText consoleText;
  return filelisttool::Main(platform::CommandLineArguments(argc, argv), std::cout, std::cerr,
                            platform::IsTerminal(platform::Stream::Err));
}
