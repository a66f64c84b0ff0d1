// The sides of the tests of IWAD imports and other writers beside another copy's start-up
// clean-up. The roots are <folder>/data, <folder>/config and <folder>/cache.
//   wadwick_iwad_child import <folder> <limit ms>
//     imports <folder>/picked/doom2.wad, different each time, until the time is up (first
//     waiting for <folder>/cleaning), then writes <folder>/done. After each confirmed import it
//     checks that state.json registers DOOM2 with the digest the import gave and that the file
//     holds it. Ends with "imports <n> failed <n> wrong <n>\n"; the first failure and the first
//     wrong registration go to standard error.
//   wadwick_iwad_child clean <folder>
//     runs the start-up clean-up over and over, writing <folder>/cleaning after the first, until
//     <folder>/done appears. Ends with "cleanups <n>\n".
//   wadwick_iwad_child writer <folder>
//     makes what a writer has made while it works: an add's staging and unpack folders (in the
//     system's temporary folder), a pending file beside config.toml (whose folder must exist)
//     and an import of <folder>/picked/doom2.wad stopped once its note is written; then writes
//     "stopped\n" and waits to be killed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/faultfs.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/tempdir.h"
#include "engines/common/digest.h"
#include "fsutil/fsutil.h"
#include "iwads/iwads.h"
#include "platform/platform.h"
#include "state/state.h"
#include "testsupport/marks.h"
#include "wads/play/unpack.h"
#include "wads/play/wiring/wiring.h"

namespace {

using namespace wadwick;

// Nothing here waits longer than this for the other side.
constexpr auto kPatience = std::chrono::seconds(30);

bool WaitFor(base::FileSystem& fs, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!base::Exists(fs, path).value_or(false)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int Import(base::FileSystem& fs, const platform::Paths& paths, const std::string& folder,
           int limit_ms) {
  if (!WaitFor(fs, base::Join(folder, "cleaning"))) {
    std::fprintf(stderr, "the clean-up did not start\n");
    return 1;
  }
  const iwads::Manager store =
      iwads::New(base::OSFileSystemPtr(), paths.IWADsDir(), paths.StateFile());
  const std::string picked = base::Join(folder, "picked", "doom2.wad");
  if (!fs.MkdirAll(base::Dir(picked), 0755)) return 1;
  const std::string file = base::Join(paths.IWADsDir(), "doom2.wad");
  int imports = 0, failed = 0, wrong = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    if (!fs.WriteFile(picked, "IWAD " + std::to_string(i) + std::string(4096, 'x'), 0644)) {
      return 1;
    }
    ++imports;
    auto entry = store.Import(picked);
    if (!entry) {
      if (failed++ == 0)
        std::fprintf(stderr, "import %d: %s\n", i, entry.error().Message().c_str());
      continue;
    }
    auto registered = store.List();
    std::string digest = "(none)";
    if (registered) {
      for (const auto& e : *registered) {
        if (e.name == "DOOM2") digest = e.sha256;
      }
    }
    std::string held = "(unreadable)";
    if (auto data = fs.ReadFile(file)) held = engines::common::SHA256Hex(*data);
    if (digest != entry->sha256 || held != entry->sha256) {
      if (wrong++ == 0) {
        std::fprintf(stderr, "import %d gave %s; registered %s, file %s\n", i,
                     entry->sha256.c_str(), digest.c_str(), held.c_str());
      }
    }
  }
  (void)fs.WriteFile(base::Join(folder, "done"), "", 0644);
  std::printf("imports %d failed %d wrong %d\n", imports, failed, wrong);
  std::fflush(stdout);
  return 0;
}

int Clean(base::FileSystem& fs, const platform::Paths& paths, const std::string& folder) {
  const std::string done = base::Join(folder, "done");
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int cleanups = 0;
  while (!base::Exists(fs, done).value_or(false)) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "the imports did not end\n");
      return 1;
    }
    for (const std::string& problem : wads::play::wiring::CleanUpAtStart(paths)) {
      std::fprintf(stderr, "clean-up: %s\n", problem.c_str());
    }
    if (cleanups++ == 0 && !fs.WriteFile(base::Join(folder, "cleaning"), "", 0644)) return 1;
  }
  std::printf("cleanups %d\n", cleanups);
  std::fflush(stdout);
  return 0;
}

// Stops the program for good once an import's note is in place: the import has said which file
// it brings and has not yet replaced the file, under state.json's lock, which is not held here.
class StopAfterImportNote : public base::FaultFS {
 public:
  StopAfterImportNote() : FaultFS(base::OSFileSystem()) {}
  base::Status Rename(const std::string& from, const std::string& to) override {
    base::Status st = FaultFS::Rename(from, to);
    if (st && base::Base(to).starts_with(".doom2.wad.import-")) {
      std::printf("stopped\n");
      std::fflush(stdout);
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    return st;
  }
};

int Writer(base::FileSystem& fs, const platform::Paths& paths, const std::string& folder) {
  std::vector<base::ScopedDir> folders;
  for (std::string_view prefix : {wads::play::kStagedPrefix, wads::play::kUnzipPrefix}) {
    auto made = base::ScopedDir::Make(prefix);
    if (!made || !fs.WriteFile(base::Join(made->path(), "map01.wad"), "PWAD", 0644)) return 1;
    folders.push_back(std::move(*made));
  }
  auto pending = fsutil::PendingFile::Create(fs, paths.ConfigFile(), 0600);
  if (!pending) {
    std::fprintf(stderr, "pending file: %s\n", pending.error().Message().c_str());
    return 1;
  }
  const iwads::Manager store =
      iwads::New(std::make_shared<StopAfterImportNote>(), paths.IWADsDir(), paths.StateFile());
  auto imported = store.Import(base::Join(folder, "picked", "doom2.wad"));
  std::fprintf(stderr, "the import was not stopped: %s\n",
               imported ? "it finished" : imported.error().Message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  wadwick::testsupport::UseMarksOfEnvironment();
  if (argc < 3) {
    std::fprintf(stderr, "usage: wadwick_iwad_child import|clean|writer <folder> [limit ms]\n");
    return 2;
  }
  const std::string kind = argv[1], folder = argv[2];
  base::FileSystem& fs = base::OSFileSystem();
  const platform::Paths paths{base::Join(folder, "data"), base::Join(folder, "config"),
                              base::Join(folder, "cache")};
  if (kind == "import" && argc == 4) return Import(fs, paths, folder, std::atoi(argv[3]));
  if (kind == "clean") return Clean(fs, paths, folder);
  if (kind == "writer") return Writer(fs, paths, folder);
  std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
  return 2;
}
