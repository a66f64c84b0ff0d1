// One WAD changed from two sides at once, by two copies of the program and by two threads of
// one: a re-add as the pipeline makes it (keeping the record) against field changes and against
// removals. Each side counts what it was told succeeded; nothing of that may be lost, and the
// WAD's per-WAD file, folder and state.json entry must agree at the end. The sides are
// testsupport/hammer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/fs.h"
#include "base/io.h"
#include "base/path.h"
#include "state/state.h"
#include "sys/exec.h"
#include "testsupport/tempdir.h"
#include "wads/play/wiring/wiring.h"
#include "wads/wads.h"

namespace wadwick::wads::play::wiring {
namespace {

constexpr int kReadds = 30;

// The roots of a set-up library: the WAD manager changes nothing without config.toml.
platform::Paths PathsOf(const testsupport::TempDir& dir) {
  dir.Write("config/config.toml", "schema_version = 1\n");
  return {dir.Sub("data"), dir.Sub("config"), dir.Sub("cache")};
}

// What the sides said they did: "commits <n>", "warps <n>", "removes <n>".
int Count(const std::string& out, const std::string& what) {
  std::istringstream lines(out);
  std::string word;
  int n;
  while (lines >> word >> n) {
    if (word == what) return n;
  }
  ADD_FAILURE() << "no " << what << " in " << out;
  return -1;
}

// The WAD of one version, whole: its per-WAD file, its state.json entry naming its folder, and
// the folder's v.wad, which each version writes with its digest. False when nothing of it is
// left; anything between fails.
bool WholeOrGone(const platform::Paths& paths, wads::Metadata* record) {
  base::FileSystem& fs = base::OSFileSystem();
  const bool file = base::Exists(fs, paths.WADFile("doom")).value();
  const bool folder = base::Exists(fs, paths.WADDataDir("doom")).value();
  auto st = state::Load(fs, paths.StateFile());
  EXPECT_TRUE(st) << st.error().Message();
  auto entry = st ? st->FindWad("doom") : std::nullopt;
  // Nothing but the WAD's folder is left beside it.
  EXPECT_EQ(testsupport::Names(paths.WADsDataDir()),
            folder ? std::vector<std::string>{"doom"} : std::vector<std::string>{});
  if (!file && !folder && !entry) return false;
  EXPECT_TRUE(file && folder && entry)
      << "file " << file << ", folder " << folder << ", entry " << entry.has_value();
  if (!file || !folder || !entry) return false;
  auto md = wads::Load(fs, paths.WADFile("doom"));
  EXPECT_TRUE(md) << md.error().Message();
  if (!md) return false;
  EXPECT_EQ(entry->dir, paths.WADDataDir("doom"));
  EXPECT_EQ(entry->sha256_archive, md->source.sha256);
  EXPECT_EQ(fs.ReadFile(base::Join(paths.WADDataDir("doom"), "v.wad")).value_or("?"),
            md->source.sha256);
  if (record) *record = *md;
  return true;
}

struct Case {
  std::string kind;
  bool threads;  // two threads of one process, else two processes
  // Meanwhile every lock file in the folders of the per-WAD files and of the WADs' files is
  // removed as soon as it is seen, as a user tidying them would.
  bool tidied = false;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.kind << (c.threads ? " threads" : " processes") << (c.tidied ? " tidied" : "");
}

// Removes the lock files in `folders` until `done`.
void Tidy(const std::vector<std::string>& folders, const std::atomic<bool>& done) {
  base::FileSystem& fs = base::OSFileSystem();
  while (!done) {
    for (const std::string& folder : folders) {
      for (const std::string& name : testsupport::Names(folder)) {
        if (name.ends_with(".lock")) (void)fs.Remove(base::Join(folder, name));
      }
    }
    // A user's pace, fast: nothing waits on this.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class OneLockTest : public ::testing::TestWithParam<Case> {};

TEST_P(OneLockTest, NoConfirmedUpdateIsLostAndTheWADStaysWhole) {
  const Case& c = GetParam();
  testsupport::TempDir dir;
  const platform::Paths paths = PathsOf(dir);
  // The WAD as a first add left it.
  dir.Write("staged/v.wad", "first");
  wads::Metadata first;
  first.name = "doom";
  first.description = "1";
  first.source = {"local", "/x/doom.zip", "first"};
  first.launch.engine = "dsda-doom";
  first.files = {"v.wad"};
  ASSERT_TRUE(Catalog(base::OSFileSystemPtr(), paths).Commit(dir.Sub("staged"), "doom", first));

  sys::OSExec exec;
  const std::vector<std::string> copies =
      c.threads ? std::vector<std::string>{"both"} : std::vector<std::string>{"0", "1"};
  std::vector<base::StringWriter> out(copies.size()), err(copies.size());
  std::vector<std::unique_ptr<sys::Process>> running;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    auto started = exec.Spawn(
        base::Background(),
        {testsupport::ToolPath("hammer"), c.kind, dir.path(), copies[i], std::to_string(kReadds)},
        out[i], err[i]);
    ASSERT_TRUE(started) << started.error().Message();
    running.push_back(std::move(*started));
  }
  std::atomic<bool> done{false};
  std::thread tidier;
  if (c.tidied)
    tidier = std::thread(Tidy, std::vector{paths.WADsDir(), paths.WADsDataDir()}, std::cref(done));
  std::string said;
  std::vector<base::Status> ended;
  for (std::size_t i = 0; i < copies.size(); ++i) ended.push_back(running[i]->Wait());
  done = true;
  if (tidier.joinable()) tidier.join();
  for (std::size_t i = 0; i < copies.size(); ++i) {
    ASSERT_TRUE(ended[i]) << ended[i].error().Message() << "\n" << err[i].Contents();
    said += out[i].Contents();
  }
  EXPECT_EQ(Count(said, "commits"), kReadds);

  wads::Metadata md;
  if (c.kind == "readd-warp") {
    ASSERT_TRUE(WholeOrGone(paths, &md));
    // Every warp change and every commit counted on the one before it.
    EXPECT_EQ(md.warp, std::to_string(Count(said, "warps")));
    EXPECT_EQ(md.description, std::to_string(1 + kReadds));
    EXPECT_EQ(md.source.sha256, "c" + std::to_string(kReadds - 1));
  } else {
    EXPECT_GT(Count(said, "removes"), 0);
    (void)WholeOrGone(paths, &md);
  }
}

INSTANTIATE_TEST_SUITE_P(Sides, OneLockTest,
                         ::testing::Values(Case{"readd-warp", false}, Case{"readd-warp", true},
                                           Case{"readd-remove", false}, Case{"readd-remove", true},
                                           Case{"readd-warp", false, true},
                                           Case{"readd-remove", false, true}),
                         [](const auto& info) {
                           std::string name = info.param.kind +
                                              (info.param.threads ? "_threads" : "_processes") +
                                              (info.param.tidied ? "_tidied" : "");
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace wadwick::wads::play::wiring
