// ReadLump of the last lump of a generated 1 GiB WAD with 50,000 lumps (a sparse file: the
// lumps' bytes are holes, the directory is real). Reports the time per call and the most heap
// memory one call held at once, beside the lump's size.
#include "quietplasma/wad.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "base/fs.h"

namespace {

std::atomic<std::int64_t> g_in_use{0};
std::atomic<std::int64_t> g_peak{0};

void Track(std::int64_t delta) {
  std::int64_t now = g_in_use.fetch_add(delta) + delta;
  std::int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  Track(static_cast<std::int64_t>(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  Track(-static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr std::uint64_t kFileSize = std::uint64_t{1} << 30;
constexpr std::uint32_t kLumps = 50000;

void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string MakeWad() {
  std::string path = (std::filesystem::temp_directory_path() / "wadwick-bench-1gib.wad").string();
  const std::uint32_t dir_offset = static_cast<std::uint32_t>(kFileSize - 16ull * kLumps);
  const std::uint32_t lump_size = (dir_offset - 12) / kLumps;
  std::string head = "IWAD";
  PutU32(head, kLumps);
  PutU32(head, dir_offset);
  std::string dir;
  for (std::uint32_t i = 0; i < kLumps; ++i) {
    PutU32(dir, 12 + i * lump_size);
    PutU32(dir, lump_size);
    std::string name(1, 'L');
    name += std::to_string(i);
    name.resize(8, '\0');
    dir += name;
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kFileSize)) != 0 ||
      ::pwrite(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) ||
      ::pwrite(fd, dir.data(), dir.size(), dir_offset) != static_cast<ssize_t>(dir.size())) {
    std::abort();
  }
  ::close(fd);
  return path;
}

void BM_ReadLumpLastOf50000(benchmark::State& state) {
  static const std::string path = MakeWad();
  std::int64_t worst = 0;
  std::size_t lump = 0;
  for (auto _ : state) {
    std::int64_t before = g_in_use.load();
    g_peak.store(before);
    auto got = wadwick::quietplasma::ReadLump(wadwick::base::OSFileSystem(), path, "L49999");
    if (!got || !got->has_value()) {
      state.SkipWithError("lump not found");
      return;
    }
    lump = (*got)->size();
    worst = std::max(worst, g_peak.load() - before);
    benchmark::DoNotOptimize(got);
  }
  state.counters["lump_KiB"] = static_cast<double>(lump) / 1024;
  state.counters["peak_heap_KiB"] = static_cast<double>(worst) / 1024;
}

BENCHMARK(BM_ReadLumpLastOf50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
