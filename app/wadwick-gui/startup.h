// The program from start to end: the start-up log, the crash handling, the clean-up after an
// earlier self-update, the services, the presenter, the main window and the message loop.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "compose.h"
#include "gui/presenter.h"
#include "interaction.h"
#include "platform/platform.h"
#include "prompts.h"
#include "window_holder.h"
#include "writes_under_way.h"

namespace wadwick::shell {

// What the window factory is given once the presenter exists.
struct WindowInputs {
  gui::Presenter* presenter = nullptr;
  std::shared_ptr<WindowHolder> holder;
  std::shared_ptr<GuiPrompter> walk_prompt;
  platform::Paths paths;
  Interaction* interaction = nullptr;      // the one the services ask through
  std::shared_ptr<gui::TaskRunner> tasks;  // the window's background work
  // What the program is writing; it ends once they are done, and the window waits for them.
  std::shared_ptr<WritesUnderWay> writes;
};

// The program's main window and the handler it takes presenter snapshots with (called on the
// presenter's tasks, so it hands them to the UI thread itself; none: the window takes none).
struct ProgramWindow {
  std::unique_ptr<QWidget> widget;
  std::function<void(gui::Snapshot)> on_snapshot;
};

using WindowFactory = std::function<base::Result<ProgramWindow>(const WindowInputs&)>;

// Mends what a run that was cut short left (CleanUpAtStart's form), telling of each mending.
using CleanUp = std::function<std::vector<std::string>(
    const platform::Paths& paths, const std::function<void(const std::string&)>& notices)>;

struct ProgramParts {
  WindowFactory make_window;
  ComposeOptions compose;  // the program's own by default
  CleanUp clean_up;        // none: wads::play::wiring::CleanUpAtStart
};

// Runs the program and ends the process: exit code 0 once the main window has closed and what
// the program was writing is written (the start-up clean-up, the windows' queued changes, every
// change holding a file's lock), 1 after
// a fatal start-up error (with its box; without a display, with a message on standard error), 2
// after an unexpected failure on the UI thread. A termination request (SIGTERM, SIGINT) is taken as
// the user closing the window in front: an open dialog or box first, then the main window, whose
// placement is saved as on any close.
[[noreturn]] void RunProgram(int argc, char** argv, const ProgramParts& parts);

// The running program's own file, links resolved where they can be; empty when unknown.
std::string OwnExecutablePath();

}  // namespace wadwick::shell
