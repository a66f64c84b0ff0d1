// The desktop program's own window: the main window with its Sessions and Library tabs, its
// menus and the dialogs they open, over what start-up composed.
#pragma once

#include "base/error.h"
#include "startup.h"

namespace wadwick::shell {

base::Result<ProgramWindow> MakeProgramWindow(const WindowInputs& in);

}  // namespace wadwick::shell
