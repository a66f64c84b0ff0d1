#include "program_window.h"

#include <memory>

#include "library_tab.h"
#include "main_window.h"
#include "statusbars_dialog.h"
#include "update_flow.h"

namespace wadwick::shell {

base::Result<ProgramWindow> MakeProgramWindow(const WindowInputs& in) {
  gui::Presenter& presenter = *in.presenter;
  Interaction& interaction = *in.interaction;
  auto tasks = in.tasks;
  auto holder = in.holder;
  const platform::Paths paths = in.paths;

  auto make_library_page = [&presenter, tasks, &interaction, walk_prompt = in.walk_prompt, holder,
                            writes = in.writes]() -> SnapshotPage* {
    auto* library = new LibraryTab(presenter, tasks, interaction, walk_prompt, holder, writes);
    library->HideEngineOutput();
    return library;
  };
  MainWindowActions actions;
  actions.manage_status_bars = [&presenter, tasks, &interaction](QWidget* window) {
    ShowStatusBarsDialog(window, presenter, tasks, interaction);
  };
  // The update flows wait for the user and the network: they run on tasks and reach the
  // window through its holder.
  actions.check_for_updates = [&presenter, tasks, holder, paths, &interaction](QWidget*) {
    tasks->Run([&presenter, holder, paths, &interaction] {
      RunUpdateFlow(presenter, holder, paths, interaction);
    });
  };
  actions.forget_update_credentials = [tasks, holder, paths, &interaction](QWidget*) {
    tasks->Run(
        [holder, paths, &interaction] { ForgetUpdateCredentials(holder, paths, interaction); });
  };
  actions.about = [](QWidget* window) { ShowAbout(window); };

  auto window =
      std::make_unique<MainWindow>(presenter, tasks, paths, interaction, holder,
                                   std::move(make_library_page), std::move(actions), in.writes);
  BindStatusBarLayout(window.get(), window->status_item(), window->version_item());
  auto on_snapshot = window->SnapshotHandler();
  return ProgramWindow{std::move(window), std::move(on_snapshot)};
}

}  // namespace wadwick::shell
