// Extraction speed against bsdtar (libarchive-tools) on the same archives: a ZIP and a tar.gz of
// 2,000 files and 200 MiB, generated once. Each iteration extracts with Wadwick and with
// "bsdtar -xf" into fresh folders, alternately; the reported time is Wadwick's, with bsdtar's
// beside it and the ratio of the two (below 1.1 is the goal). Without bsdtar the comparison is
// skipped with a message.
#include "archive/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/fs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 2000;
constexpr std::size_t kTotal = std::size_t{200} << 20;

struct Fixture {
  std::string dir, zip, targz;
  bool have_bsdtar = false;

  Fixture() {
    dir = (fs::temp_directory_path() / "wadwick-bench-archive").string();
    fs::remove_all(dir);
    fs::create_directories(dir);
    zip = dir + "/files.zip";
    targz = dir + "/files.tar.gz";
    Write(zip, true);
    Write(targz, false);
    have_bsdtar = std::system("command -v bsdtar >/dev/null 2>&1") == 0;
    if (!have_bsdtar) {
      std::fprintf(stderr,
                   "bsdtar not found (Debian package libarchive-tools): comparison skipped\n");
    }
  }
  ~Fixture() { fs::remove_all(dir); }

  // Files of bytes drawn from 16 values: about as compressible as game data.
  static void Write(const std::string& path, bool as_zip) {
    struct archive* w = archive_write_new();
    if (as_zip) {
      archive_write_set_format_zip(w);
    } else {
      archive_write_set_format_pax_restricted(w);
      archive_write_add_filter_gzip(w);
    }
    archive_write_open_filename(w, path.c_str());
    std::string data(kTotal / kFiles, '\0');
    std::uint64_t x = 88172645463325252ull;
    for (int i = 0; i < kFiles; ++i) {
      for (char& c : data) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>('A' + (x & 15));
      }
      struct archive_entry* e = archive_entry_new();
      std::string name =
          "wads/set" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".lmp";
      archive_entry_set_pathname(e, name.c_str());
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
      archive_write_header(w, e);
      archive_write_data(w, data.data(), data.size());
      archive_entry_free(e);
    }
    archive_write_close(w);
    archive_write_free(w);
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

template <typename Extract>
void Compare(benchmark::State& state, const std::string& archive_path, Extract extract) {
  Fixture& f = Shared();
  const std::string ours = f.dir + "/ours", theirs = f.dir + "/bsdtar";
  double ours_total = 0, theirs_total = 0;
  for (auto _ : state) {
    fs::remove_all(ours);
    auto start = Clock::now();
    auto status = extract(archive_path, ours);
    double t = Seconds(start);
    if (!status) {
      state.SkipWithError(status.error().Message().c_str());
      return;
    }
    state.SetIterationTime(t);
    ours_total += t;
    if (f.have_bsdtar) {
      fs::remove_all(theirs);
      fs::create_directories(theirs);
      std::string cmd = "bsdtar -xf '" + archive_path + "' -C '" + theirs + "'";
      start = Clock::now();
      if (std::system(cmd.c_str()) != 0) {
        state.SkipWithError("bsdtar failed");
        return;
      }
      theirs_total += Seconds(start);
    }
  }
  fs::remove_all(ours);
  fs::remove_all(theirs);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
  if (f.have_bsdtar) {
    state.counters["bsdtar_ms"] = 1000 * theirs_total / static_cast<double>(state.iterations());
    state.counters["ratio"] = ours_total / theirs_total;
  }
}

void BM_UnzipFile(benchmark::State& state) {
  Compare(state, Shared().zip, [](const std::string& a, const std::string& out) {
    return wadwick::archive::UnzipFile(a, out);
  });
}

void BM_UntarGz(benchmark::State& state) {
  Compare(state, Shared().targz, [](const std::string& a, const std::string& out) {
    auto file = wadwick::base::OSFileSystem().Open(a);
    if (!file) return wadwick::base::Status(wadwick::base::Fail(file.error()));
    return wadwick::archive::UntarGz(**file, out);
  });
}

BENCHMARK(BM_UnzipFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UntarGz)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
