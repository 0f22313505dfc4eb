// The start-up code of mipsmith outside Windows: the Qt application that the
// window layer runs on, then WinMain as Windows would call it. --version
// prints the toolkit's version and licence before any window (or display) is
// needed.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>

#include "files/file.h"
#include "gui/mipsmith.h"
#include "gui/resource.h"
#include "version/version.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("mipsmith %s\n%s", TEXTURE_TOOLKIT_VERSION, TEXTURE_TOOLKIT_LICENCE_TEXT);
    return 0;
  }
  // A conversion stopped from outside leaves no temporary file behind.
  InstallInterruptCleanup();
  // Qt sees only the program's name: every argument is a file to list.
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  std::string command_line;  // the arguments behind the program's name, quoted
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += QuoteArgument(argv[i]);
  }
  return WinMain(&MIPSMITH_RESOURCES, nullptr, command_line.data(), SW_SHOWDEFAULT);
}
