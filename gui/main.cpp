// The start-up code of mipsmith outside Windows: the Qt application that the
// platform layer runs on, then WinMain as Windows would call it.
#include <QApplication>

#include <string>

#include "formats/file.h"
#include "gui/mipsmith.h"
#include "gui/resource.h"

int main(int argc, char** argv) {
  // A conversion stopped from outside leaves no temporary file behind.
  InstallInterruptCleanup();
  QApplication application(argc, argv);
  std::string command_line;  // the arguments behind the program's name
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  return WinMain(&kMipsmithResources, nullptr, command_line.data(), SW_SHOWDEFAULT);
}
