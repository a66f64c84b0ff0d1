// The desktop program: the main window with its Sessions and Library tabs, its menus and the
// dialogs they open, over the services start-up composes.
#include <memory>

#include "library_tab.h"
#include "main_window.h"
#include "startup.h"
#include "statusbars_dialog.h"
#include "update_flow.h"

namespace {

using namespace wadwick;

base::Result<shell::ProgramWindow> MakeMainWindow(const shell::WindowInputs& in) {
  gui::Presenter& presenter = *in.presenter;
  shell::Interaction& interaction = *in.interaction;
  auto tasks = in.tasks;
  auto holder = in.holder;
  const platform::Paths paths = in.paths;

  auto make_library_page = [&presenter, tasks, &interaction, walk_prompt = in.walk_prompt,
                            holder]() -> shell::SnapshotPage* {
    auto* library = new shell::LibraryTab(presenter, tasks, interaction, walk_prompt, holder);
    library->HideEngineOutput();
    return library;
  };
  shell::MainWindowActions actions;
  actions.manage_status_bars = [&presenter, tasks, &interaction](QWidget* window) {
    shell::ShowStatusBarsDialog(window, presenter, tasks, interaction);
  };
  // The update flows wait for the user and the network: they run on tasks and reach the
  // window through its holder.
  actions.check_for_updates = [&presenter, tasks, holder, paths, &interaction](QWidget*) {
    tasks->Run([&presenter, holder, paths, &interaction] {
      shell::RunUpdateFlow(presenter, holder, paths, interaction);
    });
  };
  actions.forget_update_credentials = [tasks, holder, paths, &interaction](QWidget*) {
    tasks->Run([holder, paths, &interaction] {
      shell::ForgetUpdateCredentials(holder, paths, interaction);
    });
  };
  actions.about = [](QWidget* window) { shell::ShowAbout(window); };

  auto window =
      std::make_unique<shell::MainWindow>(presenter, tasks, paths, interaction, holder,
                                          std::move(make_library_page), std::move(actions));
  shell::BindStatusBarLayout(window.get(), window->status_item(), window->version_item());
  auto on_snapshot = window->SnapshotHandler();
  return shell::ProgramWindow{std::move(window), std::move(on_snapshot)};
}

}  // namespace

int main(int argc, char** argv) { wadwick::shell::RunProgram(argc, argv, {MakeMainWindow, {}}); }
