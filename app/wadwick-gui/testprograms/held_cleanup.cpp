// The program itself, with a start-up clean-up that waits before it mends anything until the
// file named by WADWICK_PROBE_RELEASE exists (a minute at most): the start-up tests close the
// program while its clean-up runs.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/path.h"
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
    return wads::play::wiring::CleanUpAtStart(paths, notices);
  };
  shell::RunProgram(argc, argv, {shell::MakeProgramWindow, {}, held});
}
