// One Warp step of the Library's sidebar, through the presenter and the WAD manager that the
// program composes, over libraries of 4, 4,000 and 20,000 WADs on disk (each with a fifth as many
// sessions): the time until the WAD's per-WAD file is written, and until the rebuilt snapshot is
// published, with the processor time of all threads per step. What runs before the file is
// written must not grow with the library; the rebuild reads the whole library again.
//
// Steps come as a user's presses do, each a while after the last write: a disk flushed again at
// once answers faster than one left alone for the length of a rebuild, which would favour the
// small library, whose steps follow one another at once.
//
// Prints, at the end, each library's figures beside those of the 4-WAD one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/tempdir.h"
#include "composed_library.h"
#include "gui/presenter.h"
#include "sample_library.h"
#include "window_holder.h"

namespace {

using namespace wadwick;
using Clock = std::chrono::steady_clock;

// The composed WAD manager, noting when each warp change has been stored.
class NotingWADs : public gui::WADManager {
 public:
  explicit NotingWADs(std::shared_ptr<gui::WADManager> inner) : inner_(std::move(inner)) {}

  base::Result<std::string> DataDir(const std::string& name) override {
    return inner_->DataDir(name);
  }
  base::Result<std::string> LoadConfig(const std::string& name) override {
    return inner_->LoadConfig(name);
  }
  base::Result<std::string> ReadTextFile(const std::string& name,
                                         const std::string& file_name) override {
    return inner_->ReadTextFile(name, file_name);
  }
  base::Status Remove(const std::string& name) override { return inner_->Remove(name); }
  base::Status SaveConfig(const std::string& name, const std::string& text,
                          const std::string& shown) override {
    return inner_->SaveConfig(name, text, shown);
  }
  base::Status SetStatusBar(const std::string& name, const std::string& choice) override {
    return inner_->SetStatusBar(name, choice);
  }
  base::Status SetWarp(const std::string& name, const std::string& warp) override {
    auto st = inner_->SetWarp(name, warp);
    written = Clock::now();
    return st;
  }
  base::Result<std::vector<std::string>> TextFiles(const std::string& name) override {
    return inner_->TextFiles(name);
  }

  Clock::time_point written;

 private:
  std::shared_ptr<gui::WADManager> inner_;
};

struct Library {
  base::ScopedDir dir;
  std::shared_ptr<NotingWADs> wads;
  std::unique_ptr<gui::Presenter> presenter;
  std::string wad;  // the WAD whose warp the steps change
  int step = 0;
  Clock::time_point last_written;
};

Library& LibraryOf(int wad_count) {
  static auto* libraries = new std::map<int, std::unique_ptr<Library>>();
  auto& lib = (*libraries)[wad_count];
  if (lib) return *lib;
  lib = std::make_unique<Library>();
  auto sample = bench::ComposeSampleLibrary("wadwick-bench-warp-", wad_count,
                                            std::make_shared<shell::WindowHolder>());
  lib->dir = std::move(sample.dir);
  gui::Deps& deps = sample.composed.deps;
  lib->wads = std::make_shared<NotingWADs>(deps.wads);
  deps.wads = lib->wads;
  auto presenter = gui::Presenter::New(deps);
  if (!presenter) bench::DieWriting("presenter: " + presenter.error().Message());
  lib->presenter = std::move(*presenter);
  lib->wad = bench::SampleWADName(wad_count / 2);
  lib->presenter->Select(lib->wad);
  // One step untimed: the first reads of files just written change their access times, which
  // the first flush to disk after them writes out, once.
  if (!lib->presenter->SetWADWarp(lib->wad, "1")) bench::DieWriting("the first warp step failed");
  return *lib;
}

// Longer than the largest library's rebuild.
constexpr std::chrono::milliseconds kBetweenSteps{600};

struct Figures {
  double written_ms = 0, written_median_ms = 0, rebuilt_ms = 0, cpu_ms = 0;
};
std::map<int, Figures> g_figures;

void BM_WarpStep(benchmark::State& state) {
  const int wad_count = static_cast<int>(state.range(0));
  Library& lib = LibraryOf(wad_count);
  double written = 0, rebuilt = 0;
  std::vector<double> each_written;  // a flush held up by the disk shows in the mean alone
  std::clock_t cpu = 0;
  for (auto _ : state) {
    // Each step stores another map, as a held arrow key does.
    const std::string warp = std::to_string(2 + lib.step++ % 30);
    std::this_thread::sleep_until(lib.last_written + kBetweenSteps);
    const std::clock_t cpu_start = std::clock();
    const auto start = Clock::now();
    auto st = lib.presenter->SetWADWarp(lib.wad, warp);
    const auto end = Clock::now();
    cpu += std::clock() - cpu_start;
    if (!st) {
      state.SkipWithError(st.error().Message().c_str());
      return;
    }
    const double total = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(total);
    lib.last_written = lib.wads->written;
    each_written.push_back(std::chrono::duration<double>(lib.wads->written - start).count());
    written += each_written.back();
    rebuilt += total;
  }
  const auto n = static_cast<double>(state.iterations());
  Figures& f = g_figures[wad_count];
  f.written_ms = written / n * 1e3;
  std::sort(each_written.begin(), each_written.end());
  if (!each_written.empty()) f.written_median_ms = each_written[each_written.size() / 2] * 1e3;
  f.rebuilt_ms = rebuilt / n * 1e3;
  f.cpu_ms = static_cast<double>(cpu) / CLOCKS_PER_SEC / n * 1e3;
  state.counters["written_ms"] = f.written_ms;
  state.counters["written_median_ms"] = f.written_median_ms;
  state.counters["rebuilt_ms"] = f.rebuilt_ms;
  state.counters["cpu_ms"] = f.cpu_ms;
  state.SetLabel(std::to_string(wad_count) + " WADs, " + std::to_string(wad_count / 5) +
                 " sessions");
}
BENCHMARK(BM_WarpStep)
    ->Arg(4)
    ->Arg(4000)
    ->Arg(20000)
    ->Iterations(15)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto small = g_figures.find(4);
  for (const auto& [wads, f] : g_figures) {
    std::printf(
        "%6d WADs: file written %.2f ms (median %.2f), snapshot rebuilt %.1f ms, processor "
        "%.1f ms (%.1f us a WAD)",
        wads, f.written_ms, f.written_median_ms, f.rebuilt_ms, f.cpu_ms, f.cpu_ms * 1e3 / wads);
    if (small != g_figures.end() && small->second.written_ms > 0 &&
        small->second.written_median_ms > 0) {
      std::printf("; file written %.2fx the 4-WAD library's (median %.2fx)",
                  f.written_ms / small->second.written_ms,
                  f.written_median_ms / small->second.written_median_ms);
    }
    std::printf("\n");
  }
  return 0;
}
