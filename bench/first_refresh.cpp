// The presenter's first refresh over a large library on disk (5,000 cataloged WADs, each with its
// per-WAD file and state.json entry, and 2,000 session files), through the services the program
// composes at start-up, against the floor: reading and parsing the same files once, on one
// thread. Prints the ratio of the two at the end.
//
// With --write-library=DIR it only writes that library as a per-user layout under DIR (data,
// config and cache, for XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME) and exits; the
// first-paint script starts the program over it. With --library=DIR the benchmarks run over
// such a library written before, instead of writing one of their own in a temporary folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "base/fs.h"
#include "base/parallel.h"
#include "base/path.h"
#include "base/tempdir.h"
#include "compose.h"
#include "config/config.h"
#include "gui/presenter.h"
#include "initflow/initflow.h"
#include "sample_library.h"
#include "sessions/sessions.h"
#include "state/state.h"
#include "wads/wads.h"
#include "window_holder.h"

namespace {

using namespace wadwick;

constexpr int kWADs = 5000;
constexpr int kSessions = 2000;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "first_refresh: %s\n", what.c_str());
  std::exit(1);
}

using bench::PathsUnder;

void WriteLibrary(const platform::Paths& paths) {
  bench::WriteSampleLibrary(paths, kWADs, kSessions);
}

struct Library {
  base::ScopedDir dir;
  platform::Paths paths;
  shell::Composed composed;
};

std::string g_library;  // --library: a library written before

Library& Shared() {
  static Library* lib = [] {
    auto* l = new Library;
    if (g_library.empty()) {
      auto dir = base::ScopedDir::Make("wadwick-bench-library-");
      if (!dir) Die(dir.error().Message());
      l->dir = std::move(*dir);
      l->paths = PathsUnder(l->dir.path());
      WriteLibrary(l->paths);
    } else {
      l->paths = PathsUnder(g_library);
    }
    shell::ComposeOptions options;
    options.paths = l->paths;
    auto composed = shell::BuildDeps(std::make_shared<shell::WindowHolder>(), options);
    if (!composed) Die("compose: " + composed.error().Message());
    l->composed = std::move(*composed);
    return l;
  }();
  return *lib;
}

using Clock = std::chrono::steady_clock;

// Mean wall-clock and processor seconds (all threads) per iteration of the last run of each,
// for the closing lines.
struct Mean {
  double wall = 0, cpu = 0;
};
Mean g_floor, g_refresh;

template <typename Body>
void Timed(benchmark::State& state, Mean& mean, Body body) {
  Clock::duration wall{};
  std::clock_t cpu = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::clock_t cpu_start = std::clock();
    body();
    cpu += std::clock() - cpu_start;
    wall += Clock::now() - start;
  }
  const auto n = static_cast<double>(state.iterations());
  mean.wall = std::chrono::duration<double>(wall).count() / n;
  mean.cpu = static_cast<double>(cpu) / CLOCKS_PER_SEC / n;
}

// Every file the first refresh has to read, read and parsed once by its own package's loader.
void BM_ReadParseOnce(benchmark::State& state) {
  Library& lib = Shared();
  base::FileSystem& fs = base::OSFileSystem();
  Timed(state, g_floor, [&] {
    auto cfg = config::Load(fs, lib.paths.ConfigFile());
    if (!cfg) state.SkipWithError("config.toml");
    auto st = state::Load(fs, lib.paths.StateFile());
    if (!st) state.SkipWithError("state.json");
    std::size_t n = 0;
    for (const state::WadEntry& e : st->wads) {
      auto md = wads::Load(fs, lib.paths.WADFile(e.name));
      if (!md) state.SkipWithError("per-WAD file");
      benchmark::DoNotOptimize(md);
      ++n;
    }
    auto entries = fs.ReadDir(lib.paths.SessionsDir());
    if (!entries) state.SkipWithError("sessions folder");
    for (const base::DirEntry& e : *entries) {
      auto s = sessions::Load(fs, base::Join(lib.paths.SessionsDir(), e.name));
      if (!s) state.SkipWithError("session file");
      benchmark::DoNotOptimize(s);
      ++n;
    }
    if (n != kWADs + kSessions) state.SkipWithError("the library is incomplete");
  });
  state.SetLabel("config.toml, state.json, 5000 per-WAD files, 2000 sessions; one thread");
}
BENCHMARK(BM_ReadParseOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// What start-up does: the presenter over the composed services, its creation being the first
// refresh.
void BM_FirstRefresh(benchmark::State& state) {
  Library& lib = Shared();
  std::size_t wads = 0, sessions = 0;
  Timed(state, g_refresh, [&] {
    auto p = gui::Presenter::New(lib.composed.deps);
    if (!p) {
      state.SkipWithError(p.error().Message().c_str());
      return;
    }
    const gui::Snapshot snap = (*p)->Snapshot();
    wads = snap.catalog.size();
    sessions = snap.sessions.size();
  });
  if (wads != kWADs || sessions != kSessions) state.SkipWithError("the snapshot is incomplete");
  state.SetLabel("5000 WADs, 2000 sessions, " + std::to_string(base::Cores()) + " cores");
}
BENCHMARK(BM_FirstRefresh)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kWrite = "--write-library=", kUse = "--library=";
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with(kWrite)) {
      WriteLibrary(PathsUnder(std::string(arg.substr(kWrite.size()))));
      return 0;
    }
    if (arg.starts_with(kUse)) {
      g_library = arg.substr(kUse.size());
      std::copy(argv + i + 1, argv + argc + 1, argv + i);  // the terminating null too
      --argc;
      --i;
    }
  }
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_floor.wall > 0 && g_refresh.wall > 0) {
    std::printf(
        "read and parse once, one thread: %.1f ms\n"
        "first refresh: %.1f ms (%.1f ms of processor time on all threads)\n"
        "first refresh / read and parse once: %.2f times (processor time: %.2f times)\n",
        g_floor.wall * 1e3, g_refresh.wall * 1e3, g_refresh.cpu * 1e3,
        g_refresh.wall / g_floor.wall, g_refresh.cpu / g_floor.wall);
  }
  return 0;
}
