// One Up press on the Library tab's warp map number, in the main window the program shows
// (offscreen), over the services the program composes and libraries of 4,000 and 20,000 WADs on
// disk (each with a fifth as many sessions): the time until the program is at rest again (the
// write, the rebuild, and every snapshot and reply the UI thread was handed, applied), the UI
// thread's processor time of that press, and the processor time of all threads.
//
// Prints, at the end, each library's figures per press and per WAD. library_press.sh measures
// the same press in the program itself, under a virtual X server.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/tempdir.h"
#include "composed_library.h"
#include "gui/presenter.h"
#include "interaction.h"
#include "library_tab.h"
#include "main_window.h"
#include "sample_library.h"
#include "window_holder.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace wadwick;
using Clock = std::chrono::steady_clock;

// A thread per task, as the program's runner; when the last task running ends, `on_rest` is
// posted to the UI thread, behind whatever those tasks posted there.
class RestingTasks : public gui::TaskRunner {
 public:
  void Run(std::function<void()> task) override {
    {
      std::lock_guard lock(mu_);
      ++running_;
    }
    std::thread([this, task = std::move(task)]() mutable {
      task();
      task = nullptr;
      std::function<void()> rest;
      {
        std::lock_guard lock(mu_);
        if (--running_ == 0) rest = on_rest;
        idle_.notify_all();
      }
      if (rest) QMetaObject::invokeMethod(QCoreApplication::instance(), rest, Qt::QueuedConnection);
    }).detach();
  }
  void Join() override {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return running_ == 0; });
  }
  void OnRest(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    on_rest = std::move(fn);
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
  std::function<void()> on_rest;
};

#ifdef _WIN32
double Seconds(const FILETIME& kernel, const FILETIME& user) {
  auto ticks = [](const FILETIME& t) {
    return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                               t.dwLowDateTime);
  };
  return (ticks(kernel) + ticks(user)) * 1e-7;  // in units of 100 ns
}

double ThreadCPUSeconds() {
  FILETIME created, ended, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
  return Seconds(kernel, user);
}

double ProcessCPUSeconds() {
  FILETIME created, ended, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  return Seconds(kernel, user);
}
#else
double ThreadCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double ProcessCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
#endif

// Runs the UI thread's events until they are all handled.
void Settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct Library {
  base::ScopedDir dir;
  std::unique_ptr<gui::Presenter> presenter;
  std::shared_ptr<RestingTasks> tasks = std::make_shared<RestingTasks>();
  std::unique_ptr<shell::MainWindow> window;
  std::function<void()> unsubscribe;
  QSpinBox* map = nullptr;
};

Library& LibraryOf(int wad_count) {
  static auto* libraries = new std::map<int, std::unique_ptr<Library>>();
  auto& lib = (*libraries)[wad_count];
  if (lib) return *lib;
  lib = std::make_unique<Library>();
  auto holder = std::make_shared<shell::WindowHolder>();
  auto sample = bench::ComposeSampleLibrary("wadwick-bench-press-", wad_count, holder);
  lib->dir = std::move(sample.dir);
  const platform::Paths paths = sample.paths;
  auto presenter = gui::Presenter::New(sample.composed.deps);
  if (!presenter) bench::DieWriting("presenter: " + presenter.error().Message());
  lib->presenter = std::move(*presenter);

  gui::Presenter& p = *lib->presenter;
  std::shared_ptr<gui::TaskRunner> tasks = lib->tasks;
  shell::Interaction& interaction = shell::DefaultInteraction();
  auto make_page = [&p, tasks, &interaction, holder]() -> shell::SnapshotPage* {
    return new shell::LibraryTab(p, tasks, interaction, nullptr, holder);
  };
  lib->window = std::make_unique<shell::MainWindow>(
      p, tasks, paths, interaction, holder, std::move(make_page), shell::MainWindowActions{});
  lib->window->resize(1024, 768);
  lib->window->show();
  lib->unsubscribe = p.Subscribe(lib->window->SnapshotHandler());
  auto* tabs = lib->window->findChild<QTabWidget*>();
  tabs->setCurrentIndex(tabs->count() - 1);  // the Library tab
  Settle();
  // A WAD in the middle of the library, as the user picked it.
  p.Select(bench::SampleWADName(wad_count / 2 + 1));
  Settle();
  for (QSpinBox* edit : lib->window->findChildren<QSpinBox*>()) {
    if (edit->accessibleName() == "Warp map") lib->map = edit;
  }
  if (lib->map == nullptr) bench::DieWriting("no warp map field");
  lib->map->setFocus();
  Settle();
  return *lib;
}

struct Figures {
  double rest_ms = 0, ui_ms = 0, cpu_ms = 0;
};
std::map<int, Figures> g_figures;

void BM_WarpPress(benchmark::State& state) {
  const int wad_count = static_cast<int>(state.range(0));
  Library& lib = LibraryOf(wad_count);
  double rest = 0, ui = 0, cpu = 0;
  for (auto _ : state) {
    // Back to the first map between presses, unseen by the program, so that every press is a
    // step the field can take.
    if (lib.map->value() >= lib.map->maximum() - 1) {
      state.PauseTiming();
      state.SkipWithError("the warp map reached its end: fewer iterations");
      return;
    }
    QEventLoop loop;
    bool rested = false;
    lib.tasks->OnRest([&] {
      rested = true;
      loop.quit();
    });
    const double ui_start = ThreadCPUSeconds();
    const double cpu_start = ProcessCPUSeconds();
    const auto start = Clock::now();
    QTest::keyClick(lib.map, Qt::Key_Up);
    if (!rested) loop.exec();
    Settle();  // what the last replies scheduled (repaints)
    const auto end = Clock::now();
    ui += ThreadCPUSeconds() - ui_start;
    cpu += ProcessCPUSeconds() - cpu_start;
    lib.tasks->OnRest(nullptr);
    const double wall = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(wall);
    rest += wall;
  }
  const auto n = static_cast<double>(state.iterations());
  Figures& f = g_figures[wad_count];
  f.rest_ms = rest / n * 1e3;
  f.ui_ms = ui / n * 1e3;
  f.cpu_ms = cpu / n * 1e3;
  state.counters["rest_ms"] = f.rest_ms;
  state.counters["ui_ms"] = f.ui_ms;
  state.counters["cpu_ms"] = f.cpu_ms;
  state.SetLabel(std::to_string(wad_count) + " WADs, " + std::to_string(wad_count / 5) +
                 " sessions");
}
}  // namespace

int main(int argc, char** argv) {
  // No display is needed: the window is drawn offscreen.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // --presses=N: the presses on each library (30 unless told; under a profiler, fewer).
  // --write-library=DIR --wads=N: only writes a library of N WADs (and a fifth as many
  // sessions) as a per-user layout under DIR, for the program itself (library_press.sh).
  constexpr std::string_view kPresses = "--presses=", kWrite = "--write-library=",
                             kWADs = "--wads=";
  int presses = 30, wads = 4000;
  std::string write;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with(kPresses)) {
      presses = std::atoi(argv[i] + kPresses.size());
    } else if (arg.starts_with(kWADs)) {
      wads = std::atoi(argv[i] + kWADs.size());
    } else if (arg.starts_with(kWrite)) {
      write = arg.substr(kWrite.size());
    } else {
      continue;
    }
    std::copy(argv + i + 1, argv + argc + 1, argv + i);  // the terminating null too
    --argc;
    --i;
  }
  if (!write.empty()) {
    bench::WriteSampleLibrary(bench::PathsUnder(write), wads, wads / 5);
    return 0;
  }
  benchmark::RegisterBenchmark("BM_WarpPress", BM_WarpPress)
      ->Arg(4000)
      ->Arg(20000)
      ->Iterations(std::max(presses, 1))
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [wads, f] : g_figures) {
    std::printf(
        "%6d WADs: at rest after %.1f ms, UI thread %.2f ms, processor %.1f ms (%.1f us a WAD)\n",
        wads, f.rest_ms, f.ui_ms, f.cpu_ms, f.cpu_ms * 1e3 / wads);
  }
  std::fflush(nullptr);
  // The window and the presenter's threads are abandoned, as the program abandons them.
  std::_Exit(0);
}
