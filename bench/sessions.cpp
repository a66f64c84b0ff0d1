// List and ListByWAD of the session store over folders of 1,000 to 5,000 session files, each
// holding a whole resolved profile as a real session does. Reports the time per listing, the
// file reads per session file (one: nothing is read twice) and the fitted growth.
#include "sessions/sessions.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "base/faultfs.h"
#include "base/fs.h"
#include "sample_session.h"

namespace {

using namespace wadwick;

// One folder per size, made on first use and removed at exit.
struct Folders {
  ~Folders() {
    for (const auto& [n, dir] : dirs) std::filesystem::remove_all(dir);
  }
  std::map<int, std::string> dirs;
};
Folders g_folders;

const std::string& FolderOf(int n) {
  auto& dir = g_folders.dirs[n];
  if (!dir.empty()) return dir;
  std::string tmpl = (std::filesystem::temp_directory_path() / "wadwick-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  dir = tmpl;
  sessions::Session s = bench::SampleSession();
  s.display_name = "A WAD";
  for (int i = 0; i < n; ++i) {
    // 50 WADs, each with many sessions, played at different times.
    s.wad_name = "wad-" + std::to_string(i % 50);
    s.id = s.wad_name + "-" + std::to_string(i + 2);
    s.snapshot.wad.files = {s.wad_name + ".wad"};
    s.created_at = sessions::Time(std::chrono::hours(24 * 365 * 54 + i));
    s.last_played_at = s.created_at + std::chrono::minutes(i % 97);
    if (!sessions::Save(base::OSFileSystem(), dir + "/" + s.id + ".toml", s)) std::abort();
  }
  return dir;
}

void Run(benchmark::State& state, bool by_wad) {
  const int n = static_cast<int>(state.range(0));
  const std::string& dir = FolderOf(n);
  auto fs = std::make_shared<base::FaultFS>(base::OSFileSystem());
  sessions::Manager mgr(fs, dir);
  std::size_t found = 0;
  for (auto _ : state) {
    auto list = by_wad ? mgr.ListByWAD("wad-7") : mgr.List();
    if (!list) state.SkipWithError(list.error().Message().c_str());
    found = list ? list->size() : 0;
    benchmark::DoNotOptimize(list);
  }
  state.SetComplexityN(n);
  state.counters["sessions"] = static_cast<double>(found);
  state.counters["reads_per_file"] = static_cast<double>(fs->Calls(base::FaultFS::Op::kReadFile)) /
                                     (static_cast<double>(state.iterations()) * n);
  state.counters["per_file"] =
      benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_List(benchmark::State& state) { Run(state, false); }
void BM_ListByWAD(benchmark::State& state) { Run(state, true); }

BENCHMARK(BM_List)
    ->Arg(1000)
    ->Arg(2500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ListByWAD)
    ->Arg(1000)
    ->Arg(2500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
