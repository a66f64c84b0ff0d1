// The desktop program: the main window with its Sessions and Library tabs, its menus and the
// dialogs they open, over the services start-up composes.
#include "program_window.h"
#include "startup.h"

int main(int argc, char** argv) {
  wadwick::shell::RunProgram(argc, argv, {wadwick::shell::MakeProgramWindow, {}, {}});
}
