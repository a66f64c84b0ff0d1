// A Remove of one WAD through the WAD manager the program composes, and a re-add's commit of one
// WAD through the play pipeline's catalog (a new version of a WAD the library holds: its files
// placed, its per-WAD file and state.json entry written), over libraries of 4, 4,000 and 20,000
// WADs on disk. Each operation is timed alone; what runs around it (adding the removed WAD back,
// staging the files of the next version) is not.
//
// Operations come a while after the last write, as a user's do: a disk flushed again at once
// answers faster than one left alone, which would favour the small library.
//
// Prints, at the end, each library's medians beside those of the 4-WAD one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/path.h"
#include "base/tempdir.h"
#include "sample_library.h"
#include "wadmgr/wadmgr.h"
#include "wads/play/wiring/wiring.h"
#include "wads/wads.h"

namespace {

using namespace wadwick;
using Clock = std::chrono::steady_clock;

struct Library {
  base::ScopedDir dir;
  platform::Paths paths;
  std::shared_ptr<wadmgr::Manager> wads;
  std::unique_ptr<wads::play::wiring::Catalog> catalog;
  std::string wad;  // the WAD removed and added again
  int version = 0;
  Clock::time_point last_write;
};

// A version of the WAD's files in a folder of its own beside the library (on its volume, so
// that the commit renames them as it does a download's), and its record.
struct Staged {
  std::string dir;
  wads::Metadata metadata;
};

Staged Stage(Library& lib) {
  base::FileSystem& fs = base::OSFileSystem();
  const int version = ++lib.version;
  Staged out{base::Join(lib.dir.path(), "staged-" + std::to_string(version)), {}};
  bench::CheckWritten(fs.MkdirAll(out.dir, 0755), "staged folder");
  for (const char* ext : {".wad", ".deh", ".txt"}) {
    bench::CheckWritten(
        fs.WriteFile(base::Join(out.dir, lib.wad + ext),
                     std::string(4096, static_cast<char>('a' + version % 26)), 0644),
        "staged file");
  }
  auto md = wads::Load(fs, lib.paths.WADFile(lib.wad));
  if (md) {
    out.metadata = std::move(*md);
  } else {
    out.metadata.schema_version = wads::kCurrentSchemaVersion;
    out.metadata.name = lib.wad;
    out.metadata.title = "Some Title";
    out.metadata.launch.engine = "dsda-doom";
    out.metadata.launch.iwad = "DOOM2";
  }
  out.metadata.files = {lib.wad + ".wad", lib.wad + ".deh", lib.wad + ".txt"};
  out.metadata.source = {"idgames", "idgames://levels/doom2/megawads/" + lib.wad + ".zip",
                         std::string(64, "0123456789abcdef"[version % 16])};
  return out;
}

base::Status Commit(Library& lib) {
  Staged staged = Stage(lib);
  auto st = lib.catalog->Commit(staged.dir, lib.wad, staged.metadata);
  (void)base::OSFileSystem().RemoveAll(staged.dir);
  return st;
}

Library& LibraryOf(int wad_count) {
  static auto* libraries = new std::map<int, std::unique_ptr<Library>>();
  auto& lib = (*libraries)[wad_count];
  if (lib) return *lib;
  lib = std::make_unique<Library>();
  auto dir = base::ScopedDir::Make("wadwick-bench-remove-");
  if (!dir) bench::DieWriting(dir.error().Message());
  lib->dir = std::move(*dir);
  lib->paths = bench::PathsUnder(lib->dir.path());
  bench::WriteSampleLibrary(lib->paths, wad_count, wad_count / 5);
  lib->wads = wadmgr::New(lib->paths, nullptr);
  lib->catalog = std::make_unique<wads::play::wiring::Catalog>(base::OSFileSystemPtr(), lib->paths);
  lib->wad = bench::SampleWADName(wad_count / 2);
  // One commit untimed: the WAD gets files, and the first reads of files just written change
  // their access times, which the first flush to disk after them writes out, once.
  if (auto st = Commit(*lib); !st) bench::DieWriting("the first commit: " + st.error().Message());
  lib->last_write = Clock::now();
  return *lib;
}

constexpr std::chrono::milliseconds kBetween{600};

std::map<std::string, std::map<int, double>> g_medians;  // operation -> WADs -> ms

void Report(benchmark::State& state, const std::string& op, int wad_count,
            std::vector<double>& each) {
  std::sort(each.begin(), each.end());
  if (each.empty()) return;
  const double median = each[each.size() / 2] * 1e3;
  double mean = 0;
  for (double t : each) mean += t;
  mean = mean / static_cast<double>(each.size()) * 1e3;
  g_medians[op][wad_count] = median;
  state.counters["median_ms"] = median;
  state.counters["mean_ms"] = mean;
  state.SetLabel(std::to_string(wad_count) + " WADs");
}

void BM_Remove(benchmark::State& state) {
  const int wad_count = static_cast<int>(state.range(0));
  Library& lib = LibraryOf(wad_count);
  std::vector<double> each;
  for (auto _ : state) {
    std::this_thread::sleep_until(lib.last_write + kBetween);
    const auto start = Clock::now();
    auto st = lib.wads->Remove(lib.wad);
    const auto end = Clock::now();
    if (!st) {
      state.SkipWithError(st.error().Message().c_str());
      return;
    }
    const double took = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(took);
    each.push_back(took);
    // The same WAD back, for the next Remove.
    if (auto added = Commit(lib); !added) {
      state.SkipWithError(added.error().Message().c_str());
      return;
    }
    lib.last_write = Clock::now();
  }
  Report(state, "Remove", wad_count, each);
}

void BM_ReAddCommit(benchmark::State& state) {
  const int wad_count = static_cast<int>(state.range(0));
  Library& lib = LibraryOf(wad_count);
  std::vector<double> each;
  for (auto _ : state) {
    Staged staged = Stage(lib);
    std::this_thread::sleep_until(lib.last_write + kBetween);
    const auto start = Clock::now();
    auto st = lib.catalog->Commit(staged.dir, lib.wad, staged.metadata);
    const auto end = Clock::now();
    lib.last_write = end;
    (void)base::OSFileSystem().RemoveAll(staged.dir);
    if (!st) {
      state.SkipWithError(st.error().Message().c_str());
      return;
    }
    const double took = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(took);
    each.push_back(took);
  }
  Report(state, "Re-add commit", wad_count, each);
}

BENCHMARK(BM_Remove)->Arg(4)->Arg(4000)->Arg(20000)->Iterations(15)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_ReAddCommit)
    ->Arg(4)
    ->Arg(4000)
    ->Arg(20000)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [op, by_size] : g_medians) {
    const auto small = by_size.find(4);
    for (const auto& [wads, median] : by_size) {
      std::printf("%-13s %6d WADs: median %.2f ms", op.c_str(), wads, median);
      if (small != by_size.end() && small->second > 0) {
        std::printf(" (%.2fx the 4-WAD library's)", median / small->second);
      }
      std::printf("\n");
    }
  }
  return 0;
}
