// A WAD's commit and the mending of one cut short, stopped at each of their steps: from there on
// the filesystem does nothing more, as when the program is killed at that step, and the next
// mending starts from what was left.
#include "wads/commit.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/faultfs.h"
#include "base/fs.h"
#include "base/path.h"
#include "state/state.h"
#include "testsupport/tempdir.h"
#include "wads/library.h"
#include "wads/wads.h"

namespace wadwick::wads {
namespace {

using testsupport::Tree;
using Files = std::map<std::string, std::string>;

// Version two replaces a file, puts a folder where a file was and adds a folder of its own; a
// folder it does not touch stays.
const Files kOne = {{"a.wad", "a one"}, {"maps/b.wad", "b one"}, {"doc", "doc one"}};
const Files kTwo = {{"a.wad", "a two"}, {"doc/x.deh", "x two"}, {"extra/e.wad", "e two"}};
const Files kOneTree = {
    {"a.wad", "a one"}, {"maps", "/"}, {"maps/b.wad", "b one"}, {"doc", "doc one"}};
const Files kTwoTree = {
    {"a.wad", "a two"},     {"maps", "/"},  {"maps/b.wad", "b one"}, {"doc", "/"},
    {"doc/x.deh", "x two"}, {"extra", "/"}, {"extra/e.wad", "e two"}};

Metadata Record(const std::string& digest) {
  Metadata md;
  md.name = "w";
  md.source = {"local", "/x/w.zip", digest};
  md.launch.engine = "dsda-doom";
  md.files = {digest + ".wad"};
  return md;
}

// Stops the filesystem at the `stop`-th step its seam is told of (0: never). With `fail_state`,
// the commit's state.json save fails after its per-WAD file is written, and the steps are
// counted from there: those of the commit's own undo. With `only`, only steps of that name
// count.
class Cut {
 public:
  explicit Cut(int stop, bool fail_state = false, std::string only = "")
      : stop_(stop), fail_state_(fail_state), counting_(!fail_state), only_(std::move(only)) {
    // The tests write much, and nothing of it needs to outlive the computer.
    fs_.SkipSyncs();
  }

  base::FileSystem& fs() { return fs_; }
  Seam seam() {
    return [this](std::string_view step) {
      if (fail_state_ && step == "wad-file") {
        fs_.FailOn(base::FaultFS::Op::kCreate);  // state.json's new file
        counting_ = true;
        return;
      }
      if (!counting_ || (!only_.empty() && step != only_) || ++steps_ != stop_) return;
      at_ = step;
      fs_.FailEverything(base::Error::New("stopped"));
    };
  }
  // The step it stopped at; empty when it did not stop.
  const std::string& at() const { return at_; }

 private:
  base::FaultFS fs_{base::OSFileSystem()};
  int stop_, steps_ = 0;
  bool fail_state_, counting_;
  std::string only_, at_;
};

// Roots below a temporary folder holding the WAD "w" at version one, version two staged.
struct Library {
  testsupport::TempDir tmp;
  platform::Paths paths{tmp.Sub("data"), tmp.Sub("config"), tmp.Sub("cache")};
  Cut never{0};  // a filesystem that is not stopped

  // Version one as a commit leaves it.
  Library() {
    for (const auto& [rel, data] : kOne) tmp.Write("data/wads/w/" + rel, data);
    EXPECT_TRUE(Save(never.fs(), paths.WADFile("w"), Record("one")));
    EXPECT_TRUE(state::Update(never.fs(), paths.StateFile(), [&](state::State& s) {
      s.AddWad({"w", paths.WADDataDir("w"), "one"});
      return base::Status{};
    }));
    for (const auto& [rel, data] : kTwo) tmp.Write("staged-two/" + rel, data);
  }

  // As the catalog commits: under the WAD's lock, once the WAD is mended.
  base::Status Commit(base::FileSystem& fs, const std::string& staged, const std::string& digest,
                      const Seam& seam = {}) {
    auto locked = LockToChange(fs, paths, "w");
    if (!locked) return base::Fail(locked.error());
    return CommitFiles(fs, paths, "w", tmp.Sub(staged), Record(digest), seam);
  }

  // As a start mends the WAD.
  base::Status Mend(base::FileSystem& fs, const Seam& seam = {}) {
    auto lock = LockWAD(base::OSFileSystem(), paths, "w");
    if (!lock) return base::Fail(lock.error());
    auto mended = MendWAD(fs, paths, "w", seam);
    if (!mended) return base::Fail(mended.error());
    EXPECT_FALSE(mended->removed);
    EXPECT_EQ(mended->damaged, std::vector<std::string>{});
    return {};
  }

  std::string Journal() const { return base::Join(paths.WADsDataDir(), ".w.commit"); }

  // The WAD at the version of `digest`, whole: its files, its per-WAD file and its state.json
  // entry; nothing beside its folder.
  void ExpectWhole(const std::string& digest) {
    EXPECT_EQ(Tree(paths.WADDataDir("w")), digest == "one" ? kOneTree : kTwoTree);
    auto md = Load(base::OSFileSystem(), paths.WADFile("w"));
    ASSERT_TRUE(md) << md.error().Message();
    EXPECT_EQ(*md, Record(digest));
    auto st = state::Load(base::OSFileSystem(), paths.StateFile());
    ASSERT_TRUE(st) << st.error().Message();
    ASSERT_EQ(st->wads.size(), 1u);
    EXPECT_EQ(st->wads[0].name, "w");
    EXPECT_EQ(st->wads[0].dir, paths.WADDataDir("w"));
    EXPECT_EQ(st->wads[0].sha256_archive, digest);
    EXPECT_EQ(testsupport::Names(paths.WADsDataDir()), std::vector<std::string>{"w"});
  }
};

// A re-add cut short at each of its steps, then a start cut short at each step of its undo and
// tidying, then one that runs to the end; after the re-add cut short with all its files placed
// and its state.json entry written, also a second start cut short at each step. And a re-add
// whose state.json save fails, its own undo cut short at each step, then a start. The WAD is
// always one version whole, the earlier one unless the commit was marked done.
TEST(MendWADTest, AnUndoCutShortAtAnyStepAndRunAgainEndsWithOneVersionWhole) {
  struct Ends {
    std::string commit, first, second;  // where each was cut; empty: it ran to the end
  };
  auto run = [](bool fail_state, int cut, int first, int second) {
    SCOPED_TRACE(::testing::Message()
                 << (fail_state ? "failed commit, its undo" : "commit") << " cut at step " << cut
                 << ", starts at " << first << " and " << second);
    Library lib;
    Ends ends;
    Cut commit(cut, fail_state);
    const Seam commit_seam = commit.seam();
    const base::Status committed = lib.Commit(commit.fs(), "staged-two", "two", commit_seam);
    ends.commit = commit.at();
    if (ends.commit.empty()) {
      // Undone in the commit itself, or committed.
      EXPECT_EQ(!committed, fail_state);
      if (!committed) {
        EXPECT_EQ(committed.error().Message().find("failed too"), std::string::npos)
            << committed.error().Message();
      }
    }
    for (auto [stop, at] : {std::pair{first, &ends.first}, std::pair{second, &ends.second}}) {
      Cut start(stop);
      const Seam start_seam = start.seam();
      const base::Status mended = lib.Mend(start.fs(), start_seam);
      *at = start.at();
      if (at->empty()) {
        EXPECT_TRUE(mended) << mended.error().Message();
      }
    }
    EXPECT_TRUE(lib.Mend(lib.never.fs()));
    // The tidying after the done mark is the commit's last step.
    const bool done =
        !fail_state && (ends.commit.empty() || ends.commit == "done" || ends.commit == "tidied");
    lib.ExpectWhole(done ? "two" : "one");
    return ends;
  };

  std::set<std::string> commit_steps, undo_steps;
  for (const bool fail_state : {false, true}) {
    for (int cut = 1;; ++cut) {
      ASSERT_LT(cut, 100) << "the commit never ended";
      const std::string at = run(fail_state, cut, 0, 0).commit;
      if (at.empty()) break;
      (fail_state ? undo_steps : commit_steps).insert(at);
      // A start after an undo cut short is a start after a commit cut short in the middle of its
      // undo, which those below cover.
      if (fail_state) continue;
      for (int first = 1;; ++first) {
        ASSERT_LT(first, 100) << "the start never ended";
        const std::string first_at = run(fail_state, cut, first, 0).first;
        if (first_at.empty()) break;
        undo_steps.insert(first_at);
        if (at != "state") continue;
        for (int second = 1; !run(fail_state, cut, first, second).second.empty(); ++second) {
          ASSERT_LT(second, 100) << "the start never ended";
        }
      }
    }
  }
  EXPECT_EQ(commit_steps, (std::set<std::string>{"gathered", "journaled", "placed", "wad-file",
                                                 "state", "done", "tidied"}));
  EXPECT_EQ(undo_steps,
            (std::set<std::string>{"unplaced", "restored", "reverted", "undone", "tidied"}));
}

// Journals of earlier builds say that a commit was placing until the tidying after its undo
// removes them. A start of such a build cut short while tidying left one beside the earlier
// version put back, with the set-aside folder gone and the new files partly gone: the next start
// tidies, and takes none of the earlier files for new ones.
TEST(MendWADTest, AJournalLeftByAnEarlierBuildsTidyingIsOnlyTidied) {
  struct Case {
    std::string name;
    int tidied;  // how many folders the cut-short tidying had removed
  };
  for (const Case& c : {Case{"the set-aside folder gone", 1}, Case{"both folders gone", 2}}) {
    SCOPED_TRACE(c.name);
    Library lib;
    Cut commit(1, false, "placed");
    EXPECT_FALSE(lib.Commit(commit.fs(), "staged-two", "two", commit.seam()));
    const std::string placing = base::OSFileSystem().ReadFile(lib.Journal()).value_or("");
    ASSERT_NE(placing.find("7:placing\n"), std::string::npos);
    // The start of the earlier build: undone, then cut short while tidying.
    Cut start(c.tidied, false, "tidied");
    EXPECT_FALSE(lib.Mend(start.fs(), start.seam()));
    ASSERT_TRUE(base::OSFileSystem().WriteFile(lib.Journal(), placing, 0644));

    ASSERT_TRUE(lib.Mend(lib.never.fs()));
    lib.ExpectWhole("one");
  }
}

}  // namespace
}  // namespace wadwick::wads
