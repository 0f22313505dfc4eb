// The start-up code of mipsmith outside Windows: the Qt application that the
// platform layer runs on, then WinMain as Windows would call it.
#include <QApplication>

#include <string>

#include "gui/mipsmith.h"
#include "gui/resource.h"

int main(int argc, char** argv) {
  // Qt sees only the program's name: every argument is a file to list.
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  std::string command_line;  // the arguments behind the program's name, quoted
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += QuoteArgument(argv[i]);
  }
  return WinMain(&kMipsmithResources, nullptr, command_line.data(), SW_SHOWDEFAULT);
}
