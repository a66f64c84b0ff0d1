// The program itself, with a start-up clean-up that waits before it mends anything until the
// file named by WADWICK_PROBE_RELEASE exists (a minute at most), and then takes the lock of the
// file named by WADWICK_PROBE_LOCK for its mending, as the clean-up takes state.json's: the
// start-up tests close the program while its clean-up runs, or waits for another copy's lock.
// With WADWICK_PROBE_LIBRARY_TAB set the window opens on its Library tab, whose rows the window
// probe (WADWICK_UI_PROBE) then lists.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/path.h"
#include "filelock/filelock.h"
#include "main_window.h"
#include "program_window.h"
#include "startup.h"
#include "wads/play/wiring/wiring.h"

int main(int argc, char** argv) {
  using namespace wadwick;
  const char* release = std::getenv("WADWICK_PROBE_RELEASE");
  const std::string go = release != nullptr ? release : "";
  shell::CleanUp held = [go](const platform::Paths& paths,
                             const std::function<void(const std::string&)>& notices) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!go.empty() && !std::filesystem::exists(base::ToFsPath(go)) &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const char* lock = std::getenv("WADWICK_PROBE_LOCK");
    std::optional<filelock::Guard> held_lock;
    if (lock != nullptr && lock[0] != '\0') {
      auto guard = filelock::Lock(lock);
      if (!guard) return std::vector<std::string>{guard.error().Message()};
      held_lock = std::move(*guard);
    }
    return wads::play::wiring::CleanUpAtStart(paths, notices);
  };
  shell::WindowFactory make_window = [](const shell::WindowInputs& in) {
    auto made = shell::MakeProgramWindow(in);
    if (made && std::getenv("WADWICK_PROBE_LIBRARY_TAB") != nullptr) {
      if (auto* window = dynamic_cast<shell::MainWindow*>(made->widget.get())) {
        window->tabs()->setCurrentIndex(1);
      }
    }
    return made;
  };
  shell::RunProgram(argc, argv, {make_window, {}, held});
}
