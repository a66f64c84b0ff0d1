// Commits cut short by a real kill, and the start-up clean-up that mends what they left.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/faultfs.h"
#include "base/fs.h"
#include "base/lockfile.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "base/tempdir.h"
#include "engines/common/digest.h"
#include "fsutil/fsutil.h"
#include "iwads/iwads.h"
#include "state/state.h"
#include "sys/exec.h"
#include "testsupport/counting_fs.h"
#include "testsupport/env.h"
#include "testsupport/kill_at.h"
#include "testsupport/marks.h"
#include "testsupport/tempdir.h"
#include "wadmgr/wadmgr.h"
#include "wads/library.h"
#include "wads/play/unpack.h"
#include "wads/play/wiring/wiring.h"
#include "wads/wads.h"

namespace wadwick::wads::play::wiring {
namespace {

namespace fs = std::filesystem;

using testsupport::KillAtStep;
using testsupport::Lines;
using testsupport::Tree;

// Names below the roots that only an unfinished write or commit leaves.
std::vector<std::string> Leftovers(const platform::Paths& paths) {
  std::vector<std::string> out;
  for (const std::string& root : {paths.config, paths.data, paths.cache}) {
    if (!fs::exists(root)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string name = e.path().filename().string();
      if (fsutil::IsTempName(name) || name.find(".incoming-") != std::string::npos ||
          name.find(".previous-") != std::string::npos ||
          name.find(".removing-") != std::string::npos || name.ends_with(".commit") ||
          name.ends_with(".changing") || (name.starts_with(".") && name.ends_with(".lock"))) {
        // A commit's lock is hidden (".<wad>.lock"); "<file>.lock" beside a file is the
        // lasting lock file of its updates and stays by design.
        out.push_back(e.path().string());
      }
    }
  }
  return out;
}

void Write(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(base::OSFileSystem().WriteFile(path, data, 0644));
}

wads::Metadata Record(const std::string& digest, std::vector<std::string> files) {
  wads::Metadata md;
  md.name = "gd";
  md.source = {"local", "/x/gd.zip", digest};
  md.launch.engine = "dsda-doom";
  md.files = std::move(files);
  return md;
}

// The library holds the one WAD `name` whole, at the version of the archive digest `digest`:
// its folder with `files`, its per-WAD file and its entry; nothing else beside its folder.
void ExpectOnlyWAD(const platform::Paths& paths, const std::string& name, const std::string& digest,
                   const std::map<std::string, std::string>& files) {
  EXPECT_EQ(Tree(paths.WADDataDir(name)), files);
  auto md = wads::Load(base::OSFileSystem(), paths.WADFile(name));
  ASSERT_TRUE(md) << md.error().Message();
  EXPECT_EQ(md->name, name);
  EXPECT_EQ(md->source.sha256, digest);
  auto st = state::Load(base::OSFileSystem(), paths.StateFile());
  ASSERT_TRUE(st) << st.error().Message();
  ASSERT_EQ(st->wads.size(), 1u);
  EXPECT_EQ(st->wads[0].name, name);
  EXPECT_EQ(st->wads[0].dir, paths.WADDataDir(name));
  EXPECT_EQ(st->wads[0].sha256_archive, digest);
  EXPECT_EQ(testsupport::Names(paths.WADsDataDir()), std::vector<std::string>{name});
}

TEST(CommitKillTest, ACommitKilledAtAnyStepIsFinishedOrUndoneAtTheNextStart) {
  // The clean-up also sweeps the system's temporary folder: this test's own, which the child
  // shares.
  testsupport::TempDir temp;
  testsupport::ScopedEnv tmpdir(testsupport::kTempDirEnv, temp.path());
  // The child's lock must outlive it until this test's own clean-up.
  testsupport::PrivateMarks marks(temp.Sub("data-home"));
  // This process's own staging folder, in use: no clean-up takes it.
  auto mine = base::ScopedDir::Make(kStagedPrefix);
  ASSERT_TRUE(mine) << mine.error().Message();

  // Version one; version two replaces two of its files, keeps one folder's other file, puts a
  // folder where a file was and adds a folder.
  const std::map<std::string, std::string> one_files = {{"a.wad", "a one"},
                                                        {"maps/a.wad", "maps/a one"},
                                                        {"maps/b.wad", "maps/b one"},
                                                        {"doc", "doc one"}};
  const std::map<std::string, std::string> two_files = {{"a.wad", "a two"},
                                                        {"maps/a.wad", "maps/a two"},
                                                        {"doc/x.deh", "doc/x two"},
                                                        {"extra/e.wad", "extra/e two"}};
  const std::map<std::string, std::string> one_tree = {{"a.wad", "a one"},
                                                       {"maps", "/"},
                                                       {"maps/a.wad", "maps/a one"},
                                                       {"maps/b.wad", "maps/b one"},
                                                       {"doc", "doc one"}};
  const std::map<std::string, std::string> two_tree = {{"a.wad", "a two"},
                                                       {"maps", "/"},
                                                       {"maps/a.wad", "maps/a two"},
                                                       {"maps/b.wad", "maps/b one"},
                                                       {"doc", "/"},
                                                       {"doc/x.deh", "doc/x two"},
                                                       {"extra", "/"},
                                                       {"extra/e.wad", "extra/e two"}};
  const std::vector<std::string> two_list = {"a.wad", "maps/a.wad", "doc/x.deh", "extra/e.wad"};

  std::set<std::string> steps;
  for (int stop = 1;; ++stop) {
    SCOPED_TRACE("stopped at step " + std::to_string(stop));
    ASSERT_LT(stop, 100) << "the commit never finished";
    testsupport::TempDir tmp;
    const platform::Paths paths{tmp.Sub("data"), tmp.Sub("config"), tmp.Sub("cache")};
    for (const auto& [rel, data] : one_files) Write(tmp.Sub("staged-one/" + rel), data);
    Catalog catalog(base::OSFileSystemPtr(), paths);
    ASSERT_TRUE(catalog.Commit(tmp.Sub("staged-one"), "gd", Record("one", {"a.wad"})));
    for (const auto& [rel, data] : two_files) Write(tmp.Sub("staged-two/" + rel), data);

    std::vector<std::string> argv = {testsupport::ToolPath("commit_child"),
                                     paths.data,
                                     paths.config,
                                     paths.cache,
                                     tmp.Sub("staged-two"),
                                     "gd",
                                     "two",
                                     std::to_string(stop)};
    argv.insert(argv.end(), two_list.begin(), two_list.end());
    const std::string line = KillAtStep(argv);
    ASSERT_FALSE(line.empty());
    const bool finished = line == "finished";
    if (!finished) steps.insert(line.substr(8));
    // The mark of the child: its staging folder's name carries it.
    std::string child_mark;
    for (const std::string& name : testsupport::Names(temp.path())) {
      const std::string path = base::Join(temp.path(), name);
      if (IsStagingName(name) && path != mine->path()) {
        child_mark = name.substr(name.size() - 16, 8);
      }
    }

    const std::vector<std::string> problems = CleanUpAtStart(paths);
    EXPECT_TRUE(problems.empty()) << problems.front();

    // One version, whole: its files, its per-WAD file and its state.json entry.
    auto md = wads::Load(base::OSFileSystem(), paths.WADFile("gd"));
    ASSERT_TRUE(md) << md.error().Message();
    auto st = state::Load(base::OSFileSystem(), paths.StateFile());
    ASSERT_TRUE(st) << st.error().Message();
    auto entry = st->FindWad("gd");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->sha256_archive, md->source.sha256);
    if (md->source.sha256 == "one") {
      EXPECT_FALSE(finished);
      EXPECT_EQ(md->files, std::vector<std::string>{"a.wad"});
      EXPECT_EQ(Tree(paths.WADDataDir("gd")), one_tree);
    } else {
      EXPECT_EQ(md->source.sha256, "two");
      EXPECT_EQ(md->files, two_list);
      EXPECT_EQ(Tree(paths.WADDataDir("gd")), two_tree);
    }
    EXPECT_EQ(Leftovers(paths), std::vector<std::string>{});
    EXPECT_EQ(testsupport::Names(paths.WADsDataDir()), std::vector<std::string>{"gd"});
    // The child's lock file is gone with its names.
    ASSERT_FALSE(child_mark.empty());
    EXPECT_FALSE(fs::exists(fs::path(base::OwnersDir()) / (child_mark + ".lock"))) << child_mark;
    // The child's staging folder went; this process's stays.
    std::vector<std::string> staging;
    for (const std::string& name : testsupport::Names(temp.path())) {
      if (IsStagingName(name)) staging.push_back(base::Join(temp.path(), name));
    }
    EXPECT_EQ(staging, std::vector<std::string>{mine->path()});
    if (finished) break;
  }
  // The kills met the commit before, while and after its files moved.
  for (const char* step : {"gathered", "journaled", "placed", "wad-file", "state", "done"}) {
    EXPECT_TRUE(steps.count(step)) << step;
  }
}

// A removal killed at each of its steps is finished by whatever comes next for the WAD: the
// next start, or the next add of that name (which then holds only its own files). Killed before
// it moved anything (its removal folder made, empty, the WAD's folder in place), it changed
// nothing: the WAD stays as it was, and the add goes over it as over any WAD.
TEST(RemoveKillTest, ARemovalKilledAtAnyStepIsFinishedByTheNextStartOrCommit) {
  testsupport::TempDir temp;
  testsupport::ScopedEnv tmpdir(testsupport::kTempDirEnv, temp.path());
  for (const bool by_commit : {false, true}) {
    std::set<std::string> steps;
    for (int stop = 1;; ++stop) {
      SCOPED_TRACE(std::string(by_commit ? "commit" : "start") + " after a stop at step " +
                   std::to_string(stop));
      ASSERT_LT(stop, 100) << "the removal never finished";
      testsupport::TempDir tmp;
      const platform::Paths paths{tmp.Sub("data"), tmp.Sub("config"), tmp.Sub("cache")};
      Write(paths.ConfigFile(), "schema_version = 1\n");  // set up: the WAD manager removes
      Write(tmp.Sub("staged-one/a.wad"), "a one");
      Write(tmp.Sub("staged-one/maps/b.wad"), "b one");
      Catalog catalog(base::OSFileSystemPtr(), paths);
      ASSERT_TRUE(catalog.Commit(tmp.Sub("staged-one"), "gd", Record("one", {"a.wad"})));

      const std::string line = KillAtStep({testsupport::ToolPath("remove_child"), paths.data,
                                           paths.config, paths.cache, "gd", std::to_string(stop)});
      ASSERT_FALSE(line.empty());
      const bool finished = line == "finished";
      if (!finished) steps.insert(line.substr(8));
      const bool moved = line != "stopped marked";

      auto entry = [&] {
        auto st = state::Load(base::OSFileSystem(), paths.StateFile());
        EXPECT_TRUE(st) << st.error().Message();
        return st ? st->FindWad("gd") : std::nullopt;
      };
      if (by_commit) {
        Write(tmp.Sub("staged-two/c.wad"), "c two");
        ASSERT_TRUE(catalog.Commit(tmp.Sub("staged-two"), "gd", Record("two", {"c.wad"})));
        auto md = wads::Load(base::OSFileSystem(), paths.WADFile("gd"));
        ASSERT_TRUE(md) << md.error().Message();
        EXPECT_EQ(md->source.sha256, "two");
        ASSERT_TRUE(entry());
        EXPECT_EQ(entry()->sha256_archive, "two");
        const std::map<std::string, std::string> two{{"c.wad", "c two"}};
        const std::map<std::string, std::string> over_one{
            {"a.wad", "a one"}, {"c.wad", "c two"}, {"maps", "/"}, {"maps/b.wad", "b one"}};
        EXPECT_EQ(Tree(paths.WADDataDir("gd")), moved ? two : over_one);
        EXPECT_EQ(testsupport::Names(paths.WADsDataDir()), std::vector<std::string>{"gd"});
      } else {
        std::vector<std::string> notices;
        const std::vector<std::string> problems =
            CleanUpAtStart(paths, [&](const std::string& line) { notices.push_back(line); });
        EXPECT_TRUE(problems.empty()) << problems.front();
        if (moved) {
          // The removal was asked for and begun: it is finished, wholly, and said so.
          EXPECT_FALSE(base::Exists(base::OSFileSystem(), paths.WADFile("gd")).value());
          EXPECT_FALSE(entry());
          EXPECT_EQ(testsupport::Names(paths.WADsDataDir()), std::vector<std::string>{});
          EXPECT_EQ(notices.size(), finished ? 0u : 1u);
        } else {
          ExpectOnlyWAD(paths, "gd", "one",
                        {{"a.wad", "a one"}, {"maps", "/"}, {"maps/b.wad", "b one"}});
          EXPECT_EQ(notices, std::vector<std::string>{});
        }
      }
      EXPECT_EQ(Leftovers(paths), std::vector<std::string>{});
      if (finished) break;
    }
    for (const char* step : {"marked", "moved", "wad-file", "state"}) {
      EXPECT_TRUE(steps.count(step)) << step;
    }
  }
}

TEST(CatalogRecoverTest, LeavesARunningCommitAndMendsWhatOlderCommitsLeft) {
  testsupport::TempDir tmp;
  const platform::Paths paths{tmp.Sub("data"), tmp.Sub("config"), tmp.Sub("cache")};
  Catalog catalog(base::OSFileSystemPtr(), paths);
  for (const std::string w : {"gd", "av", "mm"}) {
    Write(tmp.Sub("staged-" + w + "/maps/a.wad"), w + " a");
    Write(tmp.Sub("staged-" + w + "/maps/b.wad"), w + " b");
    ASSERT_TRUE(catalog.Commit(tmp.Sub("staged-" + w), w, Record(w, {"maps/a.wad"})));
  }
  const std::string wads_dir = paths.WADsDataDir();
  // gd: a commit that another copy is running holds the WAD's lock; its journal and folders
  // are its own.
  auto held = wads::LockWAD(base::OSFileSystem(), paths, "gd");
  ASSERT_TRUE(held) << held.error().Message();
  Write(base::Join(wads_dir, ".gd.commit"), "in the making");
  // av: an older build set the earlier maps/b.wad aside and was killed before putting it back.
  const std::string aside = base::Join(wads_dir, ".av.previous-0123456789abcdef");
  fs::create_directories(base::Join(aside, "maps"));
  ASSERT_TRUE(base::OSFileSystem().Rename(base::Join(paths.WADDataDir("av"), "maps/b.wad"),
                                          base::Join(aside, "maps/b.wad")));
  Write(base::Join(aside, "maps/a.wad"), "av a before");
  // mm: a journal that is not one.
  Write(base::Join(wads_dir, ".mm.commit"), "garbage");

  // An earlier build's commit lock, which nothing takes any more.
  Write(base::Join(wads_dir, ".av.lock"), "");
  // nw: a first add (its files copied from another volume) killed after making its folders and
  // before its journal was in place: no folder is made for the WAD it never added.
  Write(base::Join(wads_dir, ".nw.incoming-0123456789abcdef/a.wad"), "nw a");
  fs::create_directories(base::Join(wads_dir, ".nw.previous-0123456789abcdef"));

  const std::vector<std::string> problems = catalog.RecoverInterrupted();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find("WAD mm: catalog: the commit journal"), std::string::npos)
      << problems[0];
  EXPECT_TRUE(problems[1].starts_with("WAD mm could not be mended: ")) << problems[1];
  EXPECT_EQ(Tree(paths.WADDataDir("av")),
            (std::map<std::string, std::string>{
                {"maps", "/"}, {"maps/a.wad", "av a"}, {"maps/b.wad", "av b"}}));
  // mm's journal was set aside under a name of its own, and is not reported again; mm stays
  // marked as changing and is told of as unmended at every start.
  std::vector<std::string> names = testsupport::Names(wads_dir);
  ASSERT_EQ(names.size(), 6u);
  EXPECT_TRUE(names[2].starts_with(".mm.damaged-")) << names[2];
  EXPECT_EQ(base::OSFileSystem().ReadFile(base::Join(wads_dir, names[2])).value_or(""), "garbage");
  names.erase(names.begin() + 2);
  EXPECT_EQ(names, (std::vector<std::string>{".gd.commit", ".mm.changing", "av", "gd", "mm"}));
  EXPECT_EQ(catalog.RecoverInterrupted(), std::vector<std::string>{problems[1]});
}

// A journal's text, field by field, as a commit writes it.
std::string Journal(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& f : fields) out += std::to_string(f.size()) + ":" + f + "\n";
  return out;
}

// Recovery acts only on what the program itself makes for the WAD: a journal that names
// anything else, or that cannot be read, is set aside once and reported, and nothing but it
// changes; the WAD can then be added again.
TEST(CatalogRecoverTest, AHostileOrDamagedJournalChangesNothingButItsOwnName) {
  const std::string in = ".victim.incoming-0123456789abcdef";
  const std::string prev = ".victim.previous-0123456789abcdef";
  const std::string valid =
      Journal({"wadwick-commit-1", "placing", in, prev, "no-file", "no-entry", "f", "a.wad"});
  struct Case {
    std::string name;
    std::string journal;  // empty: a folder in the journal's place
  };
  const std::vector<Case> cases = {
      {"incoming names another WAD's folder",
       Journal({"wadwick-commit-1", "done", "otherwad", prev, "no-file", "no-entry"})},
      {"previous names another WAD's folder",
       Journal({"wadwick-commit-1", "done", in, "otherwad", "no-file", "no-entry"})},
      {"incoming names another WAD's commit folder",
       Journal({"wadwick-commit-1", "done", ".otherwad.incoming-0123456789abcdef", prev, "no-file",
                "no-entry"})},
      {"the saved entry names another WAD",
       Journal({"wadwick-commit-1", "placing", in, prev, "no-file", "entry", "otherwad", "/", ""})},
      {"the saved entry names the root folder",
       Journal({"wadwick-commit-1", "placing", in, prev, "no-file", "entry", "victim", "/", ""})},
      {"garbage", "garbage"},
      {"cut short", valid.substr(0, valid.size() - 4)},
      {"half a document", valid.substr(0, valid.size() / 2)},
      {"a folder in its place", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir tmp;
    const platform::Paths paths{tmp.Sub("data"), tmp.Sub("config"), tmp.Sub("cache")};
    Catalog catalog(base::OSFileSystemPtr(), paths);
    for (const std::string w : {"victim", "otherwad"}) {
      Write(tmp.Sub("staged-" + w + "/a.wad"), w + " a");
      ASSERT_TRUE(catalog.Commit(tmp.Sub("staged-" + w), w, Record(w, {"a.wad"})));
    }
    const std::string journal = base::Join(paths.WADsDataDir(), ".victim.commit");
    if (c.journal.empty()) {
      Write(base::Join(journal, "x"), "inside");
    } else {
      Write(journal, c.journal);
    }
    const auto before = Tree(tmp.path());

    const std::vector<std::string> problems = catalog.RecoverInterrupted();
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_TRUE(problems[0].starts_with("WAD victim: catalog: the commit journal ")) << problems[0];
    EXPECT_TRUE(problems[1].starts_with("WAD victim could not be mended: ")) << problems[1];
    // Everything as it was, the journal under its new name; the WAD stays marked as changing,
    // so that every writer looks at what is beside it.
    std::string aside;
    for (const std::string& name : testsupport::Names(paths.WADsDataDir())) {
      if (name.starts_with(".victim.damaged-")) aside = name;
    }
    ASSERT_FALSE(aside.empty());
    std::map<std::string, std::string> after;
    for (const auto& [path, data] : Tree(tmp.path())) {
      const std::string from = "data/wads/" + aside;
      std::string rel = path;
      if (rel == "data/wads/.victim.changing") continue;
      if (rel.starts_with(from)) rel = "data/wads/.victim.commit" + rel.substr(from.size());
      after[rel] = data;
    }
    EXPECT_EQ(after, before);
    // Told at every start, until the WAD is added again.
    EXPECT_EQ(catalog.RecoverInterrupted(), std::vector<std::string>{problems[1]});
    Write(tmp.Sub("staged-again/a.wad"), "victim again");
    EXPECT_TRUE(catalog.Commit(tmp.Sub("staged-again"), "victim", Record("again", {"a.wad"})));
    EXPECT_EQ(catalog.RecoverInterrupted(), std::vector<std::string>{});
    EXPECT_EQ(testsupport::Names(paths.WADsDataDir()),
              (std::vector<std::string>{"otherwad", "victim"}));
  }
}

// A link the user made in a WAD's folder, where the new version has a real folder: undoing the
// commit, after a failed state.json save and after a kill at any step, puts the link back and
// never reaches through it to what it points at.
TEST(CatalogRecoverTest, UndoNeverReachesThroughALinkInTheWADsFolder) {
  testsupport::TempDir temp;
  testsupport::ScopedEnv tmpdir(testsupport::kTempDirEnv, temp.path());
  struct World {
    testsupport::TempDir tmp;
    platform::Paths paths{tmp.Sub("data"), tmp.Sub("config"), tmp.Sub("cache")};
    std::string outside = tmp.Sub("outside");
    bool linked = false;  // Windows lets only some users make links
    World() {
      Write(tmp.Sub("staged-one/a.wad"), "a one");
      EXPECT_TRUE(Catalog(base::OSFileSystemPtr(), paths)
                      .Commit(tmp.Sub("staged-one"), "gd", Record("one", {"a.wad"})));
      Write(base::Join(outside, "x"), "outside x");
      std::error_code err;
      fs::create_directory_symlink(outside, base::Join(paths.WADDataDir("gd"), "link"), err);
      linked = !err;
      Write(tmp.Sub("staged-two/a.wad"), "a two");
      Write(tmp.Sub("staged-two/link/x"), "x two");
    }
    // The outside folder as it was, and the WAD of one version whole.
    void Check() {
      EXPECT_EQ(Tree(outside), (std::map<std::string, std::string>{{"x", "outside x"}}));
      auto md = wads::Load(base::OSFileSystem(), paths.WADFile("gd"));
      ASSERT_TRUE(md) << md.error().Message();
      const std::string link = base::Join(paths.WADDataDir("gd"), "link");
      if (md->source.sha256 == "one") {
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(
            base::OSFileSystem().ReadFile(base::Join(paths.WADDataDir("gd"), "a.wad")).value_or(""),
            "a one");
      } else {
        EXPECT_FALSE(fs::is_symlink(link));
        EXPECT_EQ(base::OSFileSystem().ReadFile(base::Join(link, "x")).value_or(""), "x two");
      }
      EXPECT_EQ(Leftovers(paths), std::vector<std::string>{});
    }
  };

  {
    SCOPED_TRACE("state.json cannot be saved");
    World w;
    if (!w.linked) GTEST_SKIP() << "no links here";
    auto faulty = std::make_shared<base::FaultFS>(base::OSFileSystem());
    Catalog catalog(faulty, w.paths);
    // The next file created after the per-WAD file is state.json's.
    catalog.SetCommitSeam([&](std::string_view step) {
      if (step == "wad-file") faulty->FailOn(base::FaultFS::Op::kCreate);
    });
    EXPECT_FALSE(catalog.Commit(w.tmp.Sub("staged-two"), "gd", Record("two", {"a.wad"})));
    w.Check();
  }
  for (int stop = 1;; ++stop) {
    SCOPED_TRACE("killed at step " + std::to_string(stop));
    ASSERT_LT(stop, 100) << "the commit never finished";
    World w;
    const std::string line = KillAtStep({testsupport::ToolPath("commit_child"), w.paths.data,
                                         w.paths.config, w.paths.cache, w.tmp.Sub("staged-two"),
                                         "gd", "two", std::to_string(stop), "a.wad"});
    ASSERT_FALSE(line.empty());
    const std::vector<std::string> problems = CleanUpAtStart(w.paths);
    EXPECT_TRUE(problems.empty()) << problems.front();
    w.Check();
    if (line == "finished") break;
  }
}

// A library over roots below `tmp` holding the WAD "w" at version one: a.wad and maps/b.wad.
struct Library {
  testsupport::TempDir tmp;
  platform::Paths paths{tmp.Sub("data"), tmp.Sub("config"), tmp.Sub("cache")};
  Library() {
    Write(paths.ConfigFile(), "schema_version = 1\n");  // set up: the WAD manager changes it
    Write(tmp.Sub("staged-one/a.wad"), "a one");
    Write(tmp.Sub("staged-one/maps/b.wad"), "b one");
    EXPECT_TRUE(Catalog(base::OSFileSystemPtr(), paths)
                    .Commit(tmp.Sub("staged-one"), "w", Record("one", {"a.wad"})));
  }
  // A commit of version two (a.wad and c.wad) killed at its `stop`-th step, `step`: by default
  // right after it placed its first file (a.wad).
  void KillACommit(int stop = 3, const std::string& step = "placed") {
    Write(tmp.Sub("staged-two/a.wad"), "a two");
    Write(tmp.Sub("staged-two/c.wad"), "c two");
    EXPECT_EQ(
        KillAtStep({testsupport::ToolPath("commit_child"), paths.data, paths.config, paths.cache,
                    tmp.Sub("staged-two"), "w", "two", std::to_string(stop), "a.wad", "c.wad"}),
        "stopped " + step);
  }
  // A removal killed once the WAD's folder moved into its removal folder, or with `moved`
  // false once that folder was made, the WAD's folder still in place.
  void KillARemoval(bool moved = true) {
    EXPECT_EQ(KillAtStep({testsupport::ToolPath("remove_child"), paths.data, paths.config,
                          paths.cache, "w", moved ? "2" : "1"}),
              moved ? "stopped moved" : "stopped marked");
  }
  // The WAD at version one, whole; nothing else beside it.
  void ExpectVersionOne() {
    ExpectOnlyWAD(paths, "w", "one", {{"a.wad", "a one"}, {"maps", "/"}, {"maps/b.wad", "b one"}});
    EXPECT_EQ(testsupport::Names(paths.WADsDir()), std::vector<std::string>{"w.toml"});
  }
  // Nothing of the WAD left in any spelling, no lock file either.
  void ExpectGone() {
    EXPECT_EQ(testsupport::Names(paths.WADsDataDir()), std::vector<std::string>{});
    EXPECT_EQ(testsupport::Names(paths.WADsDir()), std::vector<std::string>{});
    auto st = state::Load(base::OSFileSystem(), paths.StateFile());
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_TRUE(st->wads.empty());
  }
};

// A Remove that fails before it changes anything (state.json cannot be read) and then cannot
// take its own removal folder away, or one killed once that folder was made: the WAD's mark
// stays while the folder does, so the next writer finds it, and the WAD is whole and plays. That
// writer (a warp change, confirmed) and the next start, in either order, take the empty folder
// away, finish no removal and keep the WAD whole with the change; a writer that cannot take the
// folder away either still makes its change and leaves the folder marked for the start.
TEST(RemoveFailTest, ARemovalThatChangedNothingLeavesTheWADWholeAfterTheNextWriterAndStart) {
  testsupport::TempDir temp;
  testsupport::ScopedEnv tmpdir(testsupport::kTempDirEnv, temp.path());
  struct Case {
    std::string name;
    bool killed;         // else the removal failed
    bool writer_first;   // else the start comes first
    bool stuck = false;  // the writer cannot take the removal folder away either
  };
  const std::vector<Case> cases = {
      {"failed, then a warp change, then a start", false, true},
      {"failed, then a warp change that cannot take the folder away, then a start", false, true,
       true},
      {"failed, then a start, then a warp change", false, false},
      {"killed, then a warp change, then a start", true, true},
      {"killed, then a start, then a warp change", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    const std::string parent = lib.paths.WADsDataDir();
    auto removal = [&] {
      for (const std::string& name : testsupport::Names(parent)) {
        if (name.starts_with(".w.removing-")) return base::Join(parent, name);
      }
      return std::string();
    };
    // Fails every removal of the removal folder.
    auto stuck = [&](const std::string& folder) {
      auto faulty = std::make_shared<base::FaultFS>(base::OSFileSystem());
      faulty->FailPath(base::FaultFS::Op::kRemoveAll, folder);
      faulty->FailPath(base::FaultFS::Op::kRemove, folder);
      return faulty;
    };
    if (c.killed) {
      lib.KillARemoval(false);
    } else {
      auto faulty = std::make_shared<base::FaultFS>(base::OSFileSystem());
      faulty->FailPath(base::FaultFS::Op::kReadFile, lib.paths.StateFile());
      wadmgr::Manager removing(lib.paths, faulty);
      removing.SetRemoveSeam([&](std::string_view step) {
        if (step != "marked") return;
        for (auto op : {base::FaultFS::Op::kRemoveAll, base::FaultFS::Op::kRemove}) {
          faulty->FailPath(op, removal());
        }
      });
      ASSERT_FALSE(removing.Remove("w"));
    }
    const std::string folder = removal();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(testsupport::Names(parent),
              (std::vector<std::string>{".w.changing", base::Base(folder), "w"}));
    EXPECT_TRUE(wads::RequireMended(base::OSFileSystem(), lib.paths, "w"));

    auto warp = [&] {
      std::shared_ptr<base::FileSystem> fs = base::OSFileSystemPtr();
      if (c.stuck) fs = stuck(folder);
      auto st = wadmgr::Manager(lib.paths, fs).SetWarp("w", "7");
      EXPECT_TRUE(st) << st.error().Message();
      if (c.stuck) {
        EXPECT_EQ(testsupport::Names(parent),
                  (std::vector<std::string>{".w.changing", base::Base(folder), "w"}));
      }
    };
    auto start = [&] {
      std::vector<std::string> notices;
      const std::vector<std::string> problems =
          CleanUpAtStart(lib.paths, [&](const std::string& line) { notices.push_back(line); });
      EXPECT_EQ(problems, std::vector<std::string>{});
      EXPECT_EQ(notices, std::vector<std::string>{});
    };
    if (c.writer_first) {
      warp();
      start();
    } else {
      start();
      warp();
    }
    lib.ExpectVersionOne();
    auto md = wads::Load(base::OSFileSystem(), lib.paths.WADFile("w"));
    ASSERT_TRUE(md) << md.error().Message();
    EXPECT_EQ(md->warp, "7");
    EXPECT_EQ(Leftovers(lib.paths), std::vector<std::string>{});
  }
}

// A WAD is one WAD in every letter case of its name. What a killed commit or removal of "w"
// left, beside names the program makes for "W", is mended once, through the WAD's own folder:
// the WAD is then whole at its earlier version, or wholly gone when its removal was begun (it
// moved something into its folder), and the start says which WAD it removed. An empty removal
// folder beside the WAD's folder stands for a removal that changed nothing.
TEST(CatalogRecoverTest, ACutShortChangeBesideAnotherSpellingLeavesTheWADWholeOrGone) {
  testsupport::TempDir temp;
  testsupport::ScopedEnv tmpdir(testsupport::kTempDirEnv, temp.path());
  const std::string digits = "0123456789abcdef";
  struct Case {
    std::string name;
    std::string killed;  // "commit", "removal", "removal before moving" or nothing
    // Made below the roots before the start: a folder where the path ends in "/".
    std::vector<std::string> made;
    bool gone;
  };
  const std::vector<Case> cases = {
      {"commit alone", "commit", {}, false},
      {"commit beside .W.lock", "commit", {"data/wads/.W.lock"}, false},
      {"commit beside an empty .W.incoming",
       "commit",
       {"data/wads/.W.incoming-" + digits + "/"},
       false},
      {"commit beside .W.previous", "commit", {"data/wads/.W.previous-" + digits + "/"}, false},
      {"commit beside an empty .W.removing",
       "commit",
       {"data/wads/.W.removing-" + digits + "/"},
       false},
      {"commit beside a .W.removing holding a folder W",
       "commit",
       {"data/wads/.W.removing-" + digits + "/W/"},
       true},
      {"removal before it moved anything", "removal before moving", {}, false},
      {"removal before it moved anything, beside .W.incoming",
       "removal before moving",
       {"data/wads/.W.incoming-" + digits + "/"},
       false},
      {"removal beside .W.incoming and .W.lock",
       "removal",
       {"data/wads/.W.incoming-" + digits + "/", "data/wads/.W.lock"},
       true},
      {"removal beside the folder and the file of W",
       "removal",
       {"data/wads/W/x.wad", "config/wads/W.toml"},
       true},
      // A removal folder that holds an entry under the WAD's name by now.
      {"a removal folder holding a file w", "", {"data/wads/.w.removing-" + digits + "/w"}, true},
      {"a removal folder holding a folder w",
       "",
       {"data/wads/.w.removing-" + digits + "/w/x.wad"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    if (c.killed == "commit") lib.KillACommit();
    if (c.killed == "removal") lib.KillARemoval();
    if (c.killed == "removal before moving") lib.KillARemoval(false);
    for (const std::string& rel : c.made) {
      if (rel.ends_with("/")) {
        fs::create_directories(lib.tmp.Sub(rel));
      } else {
        Write(lib.tmp.Sub(rel), "made");
      }
    }
    std::vector<std::string> notices;
    const std::vector<std::string> problems =
        CleanUpAtStart(lib.paths, [&](const std::string& line) { notices.push_back(line); });
    EXPECT_EQ(problems, std::vector<std::string>{});
    if (c.gone) {
      lib.ExpectGone();
      EXPECT_EQ(notices, std::vector<std::string>{
                             "WAD w: its removal, begun earlier and cut short, was finished"});
    } else {
      lib.ExpectVersionOne();
      EXPECT_EQ(notices, std::vector<std::string>{});
    }
    EXPECT_EQ(Leftovers(lib.paths), std::vector<std::string>{});
    EXPECT_EQ(Catalog(base::OSFileSystemPtr(), lib.paths).RecoverInterrupted(),
              std::vector<std::string>{});
  }
}

// Another copy's re-add of a WAD is killed before it stood; then this copy's editor saves the
// WAD's file and its warp field changes, both told they succeeded. The next start, or the next
// re-add (which keeps the WAD's record), keeps both: each change first undid the cut-short
// re-add, which then has nothing left to take back. Each writer is the first after a kill at
// each step.
TEST(CatalogRecoverTest, ChangesConfirmedAfterACutShortReAddAreKept) {
  testsupport::TempDir temp;
  testsupport::ScopedEnv tmpdir(testsupport::kTempDirEnv, temp.path());
  struct Case {
    int stop;
    std::string step;
    bool editor_first;
    bool readd;  // else a start follows
  };
  const std::vector<Case> cases = {
      {2, "journaled", true, false}, {2, "journaled", false, true}, {3, "placed", false, false},
      {3, "placed", true, true},     {5, "wad-file", true, false},  {5, "wad-file", false, true},
      {6, "state", false, false},    {6, "state", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "killed at " << c.step << ", " << (c.editor_first ? "editor" : "warp")
                 << " first, then " << (c.readd ? "a re-add" : "a start"));
    Library lib;
    wadmgr::Manager manager(lib.paths, base::OSFileSystemPtr());
    // The editor shows the file as it was before the re-add.
    std::string shown = manager.LoadConfig("w").value_or("");
    lib.KillACommit(c.stop, c.step);
    auto save = [&] {
      const base::Status saved = manager.SaveConfig("w", "description = 'mine'\n" + shown, shown);
      EXPECT_TRUE(saved) << saved.error().Message();
    };
    auto warp = [&] {
      const base::Status set = manager.SetWarp("w", "7");
      EXPECT_TRUE(set) << set.error().Message();
    };
    if (c.editor_first) {
      save();
      warp();
    } else {
      warp();
      shown = manager.LoadConfig("w").value_or("");
      save();
    }
    const std::string confirmed = base::OSFileSystem().ReadFile(lib.paths.WADFile("w")).value();

    if (c.readd) {
      Write(lib.tmp.Sub("staged-three/a.wad"), "a three");
      auto md = Catalog(base::OSFileSystemPtr(), lib.paths)
                    .Commit(lib.tmp.Sub("staged-three"), "w",
                            [](const std::optional<wads::Metadata>& kept) {
                              EXPECT_TRUE(kept);
                              wads::Metadata md = kept.value_or(wads::Metadata{});
                              md.source.sha256 = "three";
                              md.files = {"a.wad"};
                              return base::Result<wads::Metadata>(md);
                            });
      ASSERT_TRUE(md) << md.error().Message();
      ExpectOnlyWAD(lib.paths, "w", "three",
                    {{"a.wad", "a three"}, {"maps", "/"}, {"maps/b.wad", "b one"}});
    } else {
      EXPECT_EQ(CleanUpAtStart(lib.paths), std::vector<std::string>{});
      EXPECT_EQ(base::OSFileSystem().ReadFile(lib.paths.WADFile("w")).value_or(""), confirmed);
      ExpectOnlyWAD(lib.paths, "w", "one",
                    {{"a.wad", "a one"}, {"maps", "/"}, {"maps/b.wad", "b one"}});
    }
    auto md = wads::Load(base::OSFileSystem(), lib.paths.WADFile("w"));
    ASSERT_TRUE(md) << md.error().Message();
    EXPECT_EQ(md->warp, "7");
    EXPECT_EQ(md->description, "mine");
  }
}

// A commit of a WAD in another letter case is a commit of the WAD the library holds: its folder,
// per-WAD file and entry keep the library's spelling, and no second spelling's files are left.
TEST(CatalogRecoverTest, ACommitInAnotherLetterCaseKeepsTheWADsSpelling) {
  testsupport::TempDir tmp;
  const platform::Paths paths{tmp.Sub("data"), tmp.Sub("config"), tmp.Sub("cache")};
  Catalog catalog(base::OSFileSystemPtr(), paths);
  Write(tmp.Sub("staged-one/a.wad"), "a one");
  ASSERT_TRUE(catalog.Commit(tmp.Sub("staged-one"), "Alpha", Record("one", {"a.wad"})));
  Write(tmp.Sub("staged-two/a.wad"), "a two");
  auto md =
      catalog.Commit(tmp.Sub("staged-two"), "alpha", [](const std::optional<wads::Metadata>& kept) {
        EXPECT_TRUE(kept);
        wads::Metadata md = Record("two", {"a.wad"});
        md.name = "alpha";
        return base::Result<wads::Metadata>(md);
      });
  ASSERT_TRUE(md) << md.error().Message();
  EXPECT_EQ(md->name, "Alpha");
  ExpectOnlyWAD(paths, "Alpha", "two", {{"a.wad", "a two"}});
  EXPECT_EQ(testsupport::Names(paths.WADsDir()), std::vector<std::string>{"Alpha.toml"});
}

// Journals of killed commits that are genuine whatever the text of their folder: the data root
// reached through another spelling of it (a link), and an earlier entry whose folder text, once
// cleaned, is the WAD's folder though through a link it leads elsewhere. The commit is undone,
// and the entry put back names the WAD's own folder as the library names it now.
TEST(CatalogRecoverTest, AGenuineJournalIsHonouredWhateverTheSpellingOfItsFolder) {
  testsupport::TempDir temp;
  testsupport::ScopedEnv tmpdir(testsupport::kTempDirEnv, temp.path());
  struct Case {
    std::string name;
    bool root_through_link;   // recovery reaches the data root through a link to it
    bool entry_through_evil;  // the earlier entry's folder is ".../wads/evil/../w"
  };
  for (const Case& c : {Case{"the data root through a link", true, false},
                        Case{"a folder text through a link", false, true}}) {
    SCOPED_TRACE(c.name);
    Library lib;
    std::error_code err;
    if (c.entry_through_evil) {
      // "evil/../w" leads to outside/w through the link.
      Write(lib.tmp.Sub("outside/w/secret.txt"), "not the WAD's");
      fs::create_directory_symlink(lib.tmp.Sub("outside/evil"),
                                   base::Join(lib.paths.WADsDataDir(), "evil"), err);
      fs::create_directories(lib.tmp.Sub("outside/evil"));
      ASSERT_TRUE(state::Update(base::OSFileSystem(), lib.paths.StateFile(), [&](state::State& s) {
        s.AddWad({"w", lib.paths.WADsDataDir() + "/evil/../w", "one"});
        return base::Status{};
      }));
    }
    platform::Paths now = lib.paths;
    if (c.root_through_link) {
      fs::create_directory_symlink(lib.paths.data, lib.tmp.Sub("data-link"), err);
      now.data = lib.tmp.Sub("data-link");
    }
    if (err) GTEST_SKIP() << "no links here";
    lib.KillACommit();
    Catalog catalog(base::OSFileSystemPtr(), now);
    EXPECT_EQ(catalog.RecoverInterrupted(), std::vector<std::string>{});
    if (c.entry_through_evil) {
      ASSERT_TRUE(fs::remove(base::Join(lib.paths.WADsDataDir(), "evil")));
    }
    lib.paths = now;
    lib.ExpectVersionOne();
    // The WAD manager reads and removes the WAD's own folder.
    wadmgr::Manager manager(now, base::OSFileSystemPtr());
    auto texts = manager.TextFiles("w");
    ASSERT_TRUE(texts) << texts.error().Message();
    EXPECT_EQ(*texts, std::vector<std::string>{});
    ASSERT_TRUE(manager.Remove("w"));
    lib.ExpectGone();
    if (c.entry_through_evil) {
      EXPECT_EQ(Tree(lib.tmp.Sub("outside/w")),
                (std::map<std::string, std::string>{{"secret.txt", "not the WAD's"}}));
    }
  }
}

// A damaged journal found by an add is set aside and told of, and the add goes on; once it stands
// the journal set aside goes, as a removal of the WAD takes it with it.
TEST(CatalogRecoverTest, AnAddGoesOnPastADamagedJournalAndARemovalTakesItAway) {
  for (const bool add : {true, false}) {
    SCOPED_TRACE(add ? "add" : "remove");
    Library lib;
    const std::string journal = base::Join(lib.paths.WADsDataDir(), ".w.commit");
    Write(journal, "garbage");
    if (!add) {
      ASSERT_TRUE(wadmgr::Manager(lib.paths, base::OSFileSystemPtr()).Remove("w"));
      lib.ExpectGone();
      continue;
    }
    Catalog catalog(base::OSFileSystemPtr(), lib.paths);
    std::vector<std::string> notices;
    catalog.SetNotices([&](const std::string& line) { notices.push_back(line); });
    Write(lib.tmp.Sub("staged-two/a.wad"), "a two");
    ASSERT_TRUE(catalog.Commit(lib.tmp.Sub("staged-two"), "w", Record("two", {"a.wad"})));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].starts_with("WAD w: catalog: the commit journal " +
                                       base::QuotePath(journal) +
                                       " is damaged (cut short or altered); it was set aside as "))
        << notices[0];
    EXPECT_EQ(testsupport::Names(lib.paths.WADsDataDir()), std::vector<std::string>{"w"});
    EXPECT_EQ(Tree(lib.paths.WADDataDir("w")),
              (std::map<std::string, std::string>{
                  {"a.wad", "a two"}, {"maps", "/"}, {"maps/b.wad", "b one"}}));
  }
}

// A re-add killed once it had placed a new file, its journal then damaged (by a disk, a backup
// tool or a hand) or naming what it must not: no start can tell the earlier files from the new
// ones, so none deletes any. Every start says which WAD could not be mended, that a new add and
// Remove mend it, what was found wrong with its journal, and where its earlier files are kept;
// either then does.
TEST(CatalogRecoverTest, ADamagedJournalOfACutShortReAddKeepsTheEarlierFiles) {
  struct Case {
    const char* name;
    // Gives what the texts say was found.
    std::function<std::string(Library&, const std::string& journal, const std::string& previous)>
        damage;
    bool add;           // mended by a new add, else by Remove
    bool link = false;  // needs a link, which not every system lets a test make
  };
  const std::vector<Case> cases = {
      {"cut short",
       [](Library&, const std::string& journal, const std::string&) {
         fs::resize_file(journal, fs::file_size(journal) - 3);
         return std::string("is damaged (cut short or altered)");
       },
       true},
      {"its set-aside folder a link",
       [](Library& lib, const std::string&, const std::string& previous) {
         fs::rename(previous, lib.tmp.Sub("elsewhere"));
         fs::create_directory_symlink(lib.tmp.Sub("elsewhere"), previous);
         return "names " + base::QuotePath(previous) + ", which is a link, not a folder";
       },
       false, true},
      {"naming another WAD's folders",
       [](Library&, const std::string& journal, const std::string&) {
         std::string text = base::OSFileSystem().ReadFile(journal).value();
         const std::size_t at = text.find(".w.incoming-");
         EXPECT_NE(at, std::string::npos);
         text.replace(at, 3, ".v.");
         Write(journal, text);
         return std::string("names folders that are not its commit's own");
       },
       true},
      {"a folder in its place",
       [](Library&, const std::string& journal, const std::string&) {
         fs::remove(journal);
         fs::create_directory(journal);
         return std::string("is a folder, not a file");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    if (c.link && !testsupport::CanMakeLinks(lib.tmp)) {
      std::cout << "no links here: " << c.name << " left out\n";
      continue;
    }
    lib.KillACommit();
    const std::string parent = lib.paths.WADsDataDir();
    const std::string journal = base::Join(parent, ".w.commit");
    std::string previous;
    for (const std::string& name : testsupport::Names(parent)) {
      if (name.starts_with(".w.previous-")) previous = base::Join(parent, name);
    }
    ASSERT_FALSE(previous.empty());
    const std::string cause = c.damage(lib, journal, previous);
    const std::map<std::string, std::string> earlier{{"a.wad", "a one"}};

    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE(start);
      const std::vector<std::string> problems = CleanUpAtStart(lib.paths, {});
      EXPECT_EQ(Tree(previous), earlier);
      EXPECT_EQ(Tree(lib.paths.WADDataDir("w")),
                (std::map<std::string, std::string>{
                    {"a.wad", "a two"}, {"maps", "/"}, {"maps/b.wad", "b one"}}));
      const std::string told =
          "WAD w could not be mended: add it again, or remove it, to mend it. A change of it was "
          "cut short and its journal " +
          cause +
          ", so nothing of the change was touched and its folder may hold files of both "
          "versions: ";
      auto it = std::find_if(problems.begin(), problems.end(),
                             [&](const std::string& p) { return p.starts_with(told); });
      ASSERT_NE(it, problems.end()) << ::testing::PrintToString(problems);
      EXPECT_NE(it->find("the earlier files it replaced are kept in \"" + previous + "\""),
                std::string::npos)
          << *it;
      auto unmended = wads::UnmendedWADs(base::OSFileSystem(), lib.paths);
      ASSERT_TRUE(unmended);
      ASSERT_EQ(unmended->size(), 1u);
      EXPECT_EQ(wads::UnmendedText(unmended->front()), *it);
    }

    if (c.add) {
      Write(lib.tmp.Sub("staged-three/a.wad"), "a three");
      ASSERT_TRUE(Catalog(base::OSFileSystemPtr(), lib.paths)
                      .Commit(lib.tmp.Sub("staged-three"), "w", Record("three", {"a.wad"})));
      ExpectOnlyWAD(lib.paths, "w", "three",
                    {{"a.wad", "a three"}, {"maps", "/"}, {"maps/b.wad", "b one"}});
    } else {
      ASSERT_TRUE(wadmgr::Manager(lib.paths, base::OSFileSystemPtr()).Remove("w"));
      lib.ExpectGone();
    }
    EXPECT_EQ(Leftovers(lib.paths), std::vector<std::string>{});
    EXPECT_EQ(CleanUpAtStart(lib.paths, {}), std::vector<std::string>{});
    // A link is taken away as a link: what it led to is not the library's.
    if (fs::exists(lib.tmp.Sub("elsewhere"))) {
      EXPECT_EQ(Tree(lib.tmp.Sub("elsewhere")), earlier);
    }
  }
}

// A first add and a re-add stopped at each step from its first placed file on, its journal then
// cut short: every start says that the WAD could not be mended and first what mends it, in
// words that fit. A first add stopped before state.json names it is a WAD the library does not
// list, which only adding it again mends, and it has no earlier files. Each way the text names
// mends it: adding it again, which keeps the fields the user set as every re-add does, and
// Remove. Then no start tells of it.
TEST(CatalogRecoverTest, AnUnmendedWADIsMendedEachWayItsTextSays) {
  const std::string told = "WAD w could not be mended: ";
  for (const bool first_add : {true, false}) {
    for (const std::string step : {"placed", "wad-file", "state", "done", "tidied"}) {
      for (const bool add : {true, false}) {
        SCOPED_TRACE(::testing::Message()
                     << (first_add ? "a first add" : "a re-add") << " stopped at " << step
                     << ", mended by " << (add ? "adding it again" : "Remove"));
        testsupport::TempDir tmp;
        const platform::Paths paths{tmp.Sub("data"), tmp.Sub("config"), tmp.Sub("cache")};
        Write(paths.ConfigFile(), "schema_version = 1\n");
        Catalog catalog(base::OSFileSystemPtr(), paths);
        if (!first_add) {
          Write(tmp.Sub("staged-one/a.wad"), "a one");
          Write(tmp.Sub("staged-one/maps/b.wad"), "b one");
          wads::Metadata one = Record("one", {"a.wad"});
          one.name = "w";
          one.warp = "7";
          ASSERT_TRUE(catalog.Commit(tmp.Sub("staged-one"), "w", one));
        }
        auto faulty = std::make_shared<base::FaultFS>(base::OSFileSystem());
        Catalog stopped(faulty, paths);
        bool at = false;
        stopped.SetCommitSeam([&](std::string_view s) {
          if (s != step || at) return;
          at = true;
          faulty->FailEverything(base::Error::New("stopped"));
        });
        Write(tmp.Sub("staged-two/a.wad"), "a two");
        Write(tmp.Sub("staged-two/c.wad"), "c two");
        auto keep = [](const std::string& digest) {
          return [digest](const std::optional<wads::Metadata>& kept) {
            wads::Metadata md = kept.value_or(Record(digest, {}));
            md.name = "w";
            md.source.sha256 = digest;
            md.files = {"a.wad"};
            return base::Result<wads::Metadata>(md);
          };
        };
        (void)stopped.Commit(tmp.Sub("staged-two"), "w", keep("two"));
        ASSERT_TRUE(at);
        const std::string journal = base::Join(paths.WADsDataDir(), ".w.commit");
        ASSERT_TRUE(fs::exists(journal));
        fs::resize_file(journal, fs::file_size(journal) - 3);

        const bool listed = !first_add || (step != "placed" && step != "wad-file");
        for (int start = 1; start <= 2; ++start) {
          const std::vector<std::string> problems = CleanUpAtStart(paths, {});
          auto it = std::find_if(problems.begin(), problems.end(),
                                 [&](const std::string& p) { return p.starts_with(told); });
          ASSERT_NE(it, problems.end()) << ::testing::PrintToString(problems);
          EXPECT_TRUE(it->starts_with(told + (listed ? "add it again, or remove it, to mend it. "
                                                     : "add it again to mend it. ")))
              << *it;
          if (first_add) {
            EXPECT_EQ(it->find("earlier"), std::string::npos) << *it;
            EXPECT_EQ(it->find("both versions"), std::string::npos) << *it;
          }
        }
        // A WAD the library does not list offers no Remove.
        if (!listed && !add) continue;

        if (add) {
          Write(tmp.Sub("staged-three/a.wad"), "a three");
          auto md = catalog.Commit(tmp.Sub("staged-three"), "w", keep("three"));
          ASSERT_TRUE(md) << md.error().Message();
          EXPECT_EQ(md->warp, first_add ? "" : "7");
          EXPECT_EQ(base::OSFileSystem()
                        .ReadFile(base::Join(paths.WADDataDir("w"), "a.wad"))
                        .value_or(""),
                    "a three");
          auto st = state::Load(base::OSFileSystem(), paths.StateFile());
          ASSERT_TRUE(st) << st.error().Message();
          ASSERT_EQ(st->wads.size(), 1u);
          EXPECT_EQ(st->wads[0].sha256_archive, "three");
          EXPECT_EQ(testsupport::Names(paths.WADsDataDir()), std::vector<std::string>{"w"});
        } else {
          ASSERT_TRUE(wadmgr::Manager(paths, base::OSFileSystemPtr()).Remove("w"));
          EXPECT_EQ(testsupport::Names(paths.WADsDataDir()), std::vector<std::string>{});
          EXPECT_EQ(testsupport::Names(paths.WADsDir()), std::vector<std::string>{});
        }
        EXPECT_EQ(Leftovers(paths), std::vector<std::string>{});
        EXPECT_EQ(CleanUpAtStart(paths, {}), std::vector<std::string>{});
      }
    }
  }
}

// A re-add's commit, with nothing of the WAD cut short, looks at no other WAD's names: it lists
// neither the WADs' data folder nor the folder of per-WAD files, and reads state.json once for
// the record it keeps and the entry it replaces, besides its one load-change-save of the entry.
TEST(CatalogCommitTest, AReAddLooksAtNoOtherWADAndReadsStateOnceBeforeItsSave) {
  testsupport::TempDir tmp;
  const platform::Paths paths{tmp.Sub("data"), tmp.Sub("config"), tmp.Sub("cache")};
  auto counting = std::make_shared<testsupport::CountingFS>(base::OSFileSystem());
  Catalog catalog(counting, paths);
  Write(tmp.Sub("staged-one/a.wad"), "a one");
  Write(tmp.Sub("staged-one/b.wad"), "b one");
  ASSERT_TRUE(catalog.Commit(tmp.Sub("staged-one"), "gd", Record("one", {"a.wad", "b.wad"})));
  Write(tmp.Sub("staged-two/a.wad"), "a two");
  counting->Reset();
  ASSERT_TRUE(catalog.Commit(tmp.Sub("staged-two"), "gd", Record("two", {"a.wad"})));
  EXPECT_EQ(counting->Listed(paths.WADsDataDir()), 0);
  EXPECT_EQ(counting->Listed(paths.WADsDir()), 0);
  EXPECT_EQ(counting->Read(paths.StateFile()), 2);
  EXPECT_EQ(Tree(paths.WADDataDir("gd")),
            (std::map<std::string, std::string>{{"a.wad", "a two"}, {"b.wad", "b one"}}));
  EXPECT_EQ(testsupport::Names(paths.WADsDataDir()), std::vector<std::string>{"gd"});
  EXPECT_EQ(catalog.Read("gd")->source.sha256, "two");
  auto entry = state::Load(base::OSFileSystem(), paths.StateFile())->FindWad("gd");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->sha256_archive, "two");
}

// A removal folder that holds an entry under the WAD's name stands in the way of no add: the
// removal is finished and the add holds only its own files. The WAD is marked as changing, as
// every removal marks it before it makes its folder.
TEST(CatalogRecoverTest, AnAddFinishesARemovalWhateverItsFolderHolds) {
  for (const std::string inside : {"w", "w/x.wad"}) {
    SCOPED_TRACE(inside);
    Library lib;
    Write(base::Join(lib.paths.WADsDataDir(), ".w.removing-0123456789abcdef", inside), "made");
    Write(base::Join(lib.paths.WADsDataDir(), ".w.changing"), "");
    Write(lib.tmp.Sub("staged-two/c.wad"), "c two");
    Catalog catalog(base::OSFileSystemPtr(), lib.paths);
    std::vector<std::string> notices;
    catalog.SetNotices([&](const std::string& line) { notices.push_back(line); });
    ASSERT_TRUE(catalog.Commit(lib.tmp.Sub("staged-two"), "w", Record("two", {"c.wad"})));
    EXPECT_EQ(notices, std::vector<std::string>{
                           "WAD w: its removal, begun earlier and cut short, was finished"});
    EXPECT_EQ(testsupport::Names(lib.paths.WADsDataDir()), std::vector<std::string>{"w"});
    EXPECT_EQ(Tree(lib.paths.WADDataDir("w")),
              (std::map<std::string, std::string>{{"c.wad", "c two"}}));
  }
}

// The start-up sweep of temporary files does not go into a WAD's folder: files of the WAD named
// like temporary files of ended processes are the WAD's. Such files beside the WAD's folder and
// elsewhere under the roots still go.
TEST(CleanUpTest, AWADsFilesNamedLikeTemporaryFilesSurviveAStart) {
  Library lib;
  testsupport::PrivateMarks marks(lib.tmp.Sub("data-home"));
  const std::vector<std::string> own = {"maps/e1m1.wad.tmp-0123456789abcdef",
                                        "readme.txt.tmp-00000001deadbeef"};
  for (const std::string& rel : own) Write(base::Join(lib.paths.WADDataDir("w"), rel), rel);
  const std::vector<std::string> leftovers = {
      base::Join(lib.paths.WADsDataDir(), ".w.commit.tmp-0123456789abcdef"),
      lib.paths.WADFile("w") + ".tmp-0123456789abcdef",
      lib.paths.StateFile() + ".tmp-00000001deadbeef"};
  for (const std::string& path : leftovers) Write(path, "left");
  const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
  for (const std::string& path : leftovers) fs::last_write_time(path, two_days_ago);
  for (const std::string& rel : own) {
    fs::last_write_time(base::Join(lib.paths.WADDataDir("w"), rel), two_days_ago);
  }
  const auto before = Tree(lib.paths.WADDataDir("w"));

  EXPECT_EQ(CleanUpAtStart(lib.paths), std::vector<std::string>{});
  EXPECT_EQ(Tree(lib.paths.WADDataDir("w")), before);
  for (const std::string& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
}

// The lock files that earlier builds made per WAD go at the next start, a removed WAD's too, and
// the start makes none, not even for the removal folder of a name that was never added; a file
// of such a name that holds anything is not one of them and stays.
TEST(CleanUpTest, AStartRemovesTheLockFilesOfEarlierBuildsAndMakesNone) {
  Library lib;
  for (const std::string name : {"w.toml.lock", "W.toml.lock", "gone.toml.lock"}) {
    Write(base::Join(lib.paths.WADsDir(), name), "");
  }
  Write(base::Join(lib.paths.WADsDir(), "notes.toml.lock"), "mine");
  fs::create_directories(base::Join(lib.paths.WADsDataDir(), ".ghost.removing-0123456789abcdef"));

  EXPECT_EQ(CleanUpAtStart(lib.paths), std::vector<std::string>{});
  EXPECT_EQ(testsupport::Names(lib.paths.WADsDir()),
            (std::vector<std::string>{"notes.toml.lock", "w.toml"}));
  EXPECT_EQ(testsupport::Names(lib.paths.WADsDataDir()), std::vector<std::string>{"w"});
}

// A writer killed at any point of another copy's start-up clean-up (before it, once it has
// looked at which processes ended, after the records' recovery, after the sweeps, after it):
// whatever the writer had made, an add's staging and unpack folders, a pending file beside
// config.toml and the note of an IWAD import cut short before it replaced the file, is gone
// after the next start, the IWAD registered as its file is, and the writer's lock gone with them.
TEST(CleanUpTest, AWriterKilledDuringAnotherStartLeavesNothingAfterTheNext) {
  testsupport::TempDir temp;
  testsupport::ScopedEnv tmpdir(testsupport::kTempDirEnv, temp.path());
  testsupport::PrivateMarks marks(temp.Sub("data-home"));
  auto staging = [&] {
    std::vector<std::string> out;
    for (const std::string& name : testsupport::Names(temp.path())) {
      if (IsStagingName(name)) out.push_back(name);
    }
    return out;
  };
  for (const std::string when : {"before", "ended", "recovered", "swept", "after"}) {
    SCOPED_TRACE("killed " + when);
    testsupport::TempDir tmp;
    const platform::Paths paths{tmp.Sub("data"), tmp.Sub("config"), tmp.Sub("cache")};
    const iwads::Manager store =
        iwads::New(base::OSFileSystemPtr(), paths.IWADsDir(), paths.StateFile());
    Write(tmp.Sub("picked/doom2.wad"), "IWAD one");
    ASSERT_TRUE(store.Import(tmp.Sub("picked/doom2.wad")));
    Write(tmp.Sub("picked/doom2.wad"), "IWAD two");
    fs::create_directories(paths.config);

    auto [ctx, kill] = base::WithCancel(base::Background());
    Lines out;
    base::StringWriter err;
    sys::OSExec exec;
    auto child =
        exec.Spawn(ctx, {testsupport::ToolPath("iwad_child"), "writer", tmp.path()}, out, err);
    ASSERT_TRUE(child) << child.error().Message();
    bool killed = false;
    auto end_writer = [&] {
      if (killed) return;
      kill();
      (void)(*child)->Wait();
      killed = true;
    };
    // Ended on every way out of this round.
    std::shared_ptr<void> ender(nullptr, [&](void*) { end_writer(); });
    ASSERT_EQ(out.First(std::chrono::seconds(30)), "stopped") << err.Contents();
    const std::vector<std::string> made = staging();
    ASSERT_EQ(made.size(), 2u);
    const std::string mark = made[0].substr(made[0].size() - 16, 8);

    if (when == "before") end_writer();
    (void)CleanUpAtStart(paths, {}, [&](std::string_view step) {
      if (step == when) end_writer();
    });
    end_writer();
    EXPECT_EQ(CleanUpAtStart(paths), std::vector<std::string>{});

    EXPECT_EQ(staging(), std::vector<std::string>{});
    EXPECT_EQ(Leftovers(paths), std::vector<std::string>{});
    EXPECT_EQ(testsupport::Names(paths.IWADsDir()), std::vector<std::string>{"doom2.wad"});
    auto listed = store.List();
    ASSERT_TRUE(listed) << listed.error().Message();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].sha256, engines::common::SHA256Hex("IWAD one"));
    EXPECT_EQ(base::OSFileSystem().ReadFile(base::Join(paths.IWADsDir(), "doom2.wad")).value_or(""),
              "IWAD one");
    EXPECT_FALSE(fs::exists(fs::path(base::OwnersDir()) / (mark + ".lock"))) << mark;
  }
}

}  // namespace
}  // namespace wadwick::wads::play::wiring
