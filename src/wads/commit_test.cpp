// A WAD's commit and the mending of one cut short, stopped at each of their steps: from there on
// the filesystem does nothing more, as when the program is killed at that step, and the next
// mending starts from what was left.
#include "wads/commit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/faultfs.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/strfmt.h"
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

// A journal's fields, as "<length>:<bytes>\n" each.
std::vector<std::string> Fields(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t colon = text.find(':');
    const std::size_t len = std::stoul(std::string(text.substr(0, colon)));
    out.emplace_back(text.substr(colon + 1, len));
    text.remove_prefix(colon + len + 2);
  }
  return out;
}
std::string Encode(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& f : fields) out += std::to_string(f.size()) + ":" + f + "\n";
  return out;
}

// The names of the data folder that start with `prefix`.
std::vector<std::string> Beside(const Library& lib, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& name : testsupport::Names(lib.paths.WADsDataDir())) {
    if (name.starts_with(prefix)) out.push_back(base::Join(lib.paths.WADsDataDir(), name));
  }
  return out;
}

// With the WAD's lock, as a start mends it: the reports of damaged journals.
std::vector<std::string> MendReports(Library& lib, base::FileSystem& fs) {
  auto lock = LockWAD(base::OSFileSystem(), lib.paths, "w");
  EXPECT_TRUE(lock) << lock.error().Message();
  auto mended = MendWAD(fs, lib.paths, "w");
  EXPECT_TRUE(mended) << mended.error().Message();
  return mended ? mended->damaged : std::vector<std::string>{};
}

// A re-add stopped once it had placed three of its entries (a.wad, the folder doc where a
// file was, doc/x.deh), its journal then cut short at every byte, at the end of each field and
// entry too: each reads as damaged and is set aside, and nothing else changes. Whole, it undoes
// the re-add.
TEST(MendWADTest, AJournalCutShortAnywhereIsDamagedAndTouchesNothing) {
  Library lib;
  Cut commit(3, false, "placed");
  EXPECT_FALSE(lib.Commit(commit.fs(), "staged-two", "two", commit.seam()));
  base::FileSystem& os = base::OSFileSystem();
  const std::string whole = os.ReadFile(lib.Journal()).value_or("");
  ASSERT_EQ(Fields(whole).back(), "5");  // the end record: five entries
  const auto before = Tree(lib.tmp.path());
  for (std::size_t size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(::testing::Message() << "cut at byte " << size << " of " << whole.size());
    ASSERT_TRUE(os.WriteFile(lib.Journal(), whole.substr(0, size), 0644));
    ASSERT_EQ(MendReports(lib, lib.never.fs()).size(), 1u);
    const std::vector<std::string> aside = Beside(lib, ".w.damaged-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(os.ReadFile(aside[0]).value_or("?"), whole.substr(0, size));
    ASSERT_TRUE(os.Remove(aside[0]));
    ASSERT_TRUE(os.WriteFile(lib.Journal(), whole, 0644));
    ASSERT_EQ(Tree(lib.tmp.path()), before);
  }
  ASSERT_TRUE(lib.Mend(lib.never.fs()));
  lib.ExpectWhole("one");
}

// Journals of earlier builds have no end record. One that says placing is acted on only when
// its two folders hold nothing it does not list: cut short at the end of any entry, it is
// damaged; whole, it undoes the re-add, with no alarm. One that says done only tidies, which
// needs none of its entries.
TEST(MendWADTest, AJournalOfAnEarlierBuildIsTrustedOnlyAsFarAsItCanBe) {
  struct Case {
    std::string step;     // where the re-add stopped: once it placed three entries, or at done
    std::size_t entries;  // how many of its five entries the earlier build's journal keeps
    bool damaged;
  };
  std::vector<Case> cases;
  for (std::size_t kept = 0; kept <= 5; ++kept) cases.push_back({"placed", kept, kept < 5});
  cases.push_back({"done", 5, false});
  cases.push_back({"done", 0, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "stopped at " << c.step << ", " << c.entries << " entries kept");
    Library lib;
    Cut commit(c.step == "placed" ? 3 : 1, false, c.step);
    EXPECT_EQ(!lib.Commit(commit.fs(), "staged-two", "two", commit.seam()), c.step == "placed");
    base::FileSystem& os = base::OSFileSystem();
    std::vector<std::string> fields = Fields(os.ReadFile(lib.Journal()).value_or(""));
    ASSERT_EQ(fields.size(), 10u + 2 * 5 + 2);
    fields[0] = "wadwick-commit-1";
    fields.resize(10 + 2 * c.entries);
    ASSERT_TRUE(os.WriteFile(lib.Journal(), Encode(fields), 0644));
    const auto before = Tree(lib.tmp.path());

    const std::vector<std::string> reports = MendReports(lib, lib.never.fs());
    if (!c.damaged) {
      EXPECT_EQ(reports, std::vector<std::string>{});
      lib.ExpectWhole(c.step == "done" ? "two" : "one");
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(" has no end and lists nothing of "), std::string::npos)
        << reports[0];
    const std::vector<std::string> aside = Beside(lib, ".w.damaged-");
    ASSERT_EQ(aside.size(), 1u);
    ASSERT_TRUE(os.Rename(aside[0], lib.Journal()));
    EXPECT_EQ(Tree(lib.tmp.path()), before);
  }
}

// A look at what a journal names that fails tells nothing of the journal: each start or change
// meanwhile fails, says so, and changes nothing, the journal left where it is; once the look
// succeeds, the next start or change undoes the re-add as ever. Whether the look is one at a
// folder the journal names or, for a journal of an earlier build, one into it.
TEST(MendWADTest, ALookThatFailsLeavesTheJournalToBeLookedAtAgain) {
  struct Case {
    std::string kind;  // the folder whose look fails
    base::FaultFS::Op op;
    bool earlier_build = false;
  };
  const std::vector<Case> cases = {
      {".w.incoming-", base::FaultFS::Op::kStat},
      {".w.previous-", base::FaultFS::Op::kStat},
      {".w.incoming-", base::FaultFS::Op::kReadDir, true},
  };
  for (const Case& c : cases) {
    for (const bool by_start : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << c.kind << (c.earlier_build ? " of an earlier build's journal" : "")
                   << ", mended by " << (by_start ? "a start" : "a change"));
      Library lib;
      Cut commit(3, false, "placed");
      EXPECT_FALSE(lib.Commit(commit.fs(), "staged-two", "two", commit.seam()));
      base::FileSystem& os = base::OSFileSystem();
      if (c.earlier_build) {
        std::vector<std::string> fields = Fields(os.ReadFile(lib.Journal()).value_or(""));
        fields[0] = "wadwick-commit-1";
        fields.resize(fields.size() - 2);  // no end record
        ASSERT_TRUE(os.WriteFile(lib.Journal(), Encode(fields), 0644));
      }
      const std::vector<std::string> folder = Beside(lib, c.kind);
      ASSERT_EQ(folder.size(), 1u);
      const auto before = Tree(lib.tmp.path());
      base::FaultFS faulty(os);
      faulty.FailPath(c.op, folder[0], base::Error::New("I/O error"));

      for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        {
          auto lock = LockWAD(os, lib.paths, "w");
          ASSERT_TRUE(lock) << lock.error().Message();
          auto mended = MendWAD(faulty, lib.paths, "w");
          ASSERT_FALSE(mended);
          EXPECT_EQ(mended.error().Message(),
                    "catalog: the commit journal " + base::QuotePath(lib.Journal()) +
                        " is left where it is, to be looked at again by the next start or "
                        "change: " +
                        folder[0] + ": I/O error");
        }
        auto changed = LockToChange(faulty, lib.paths, "w");
        ASSERT_FALSE(changed);
        EXPECT_NE(changed.error().Message().find("so nothing was changed: catalog: the commit "
                                                 "journal "),
                  std::string::npos)
            << changed.error().Message();
        EXPECT_EQ(Tree(lib.tmp.path()), before);
      }
      auto unmended = UnmendedWADs(os, lib.paths);
      ASSERT_TRUE(unmended);
      EXPECT_EQ(unmended->size(), 0u);

      if (by_start) {
        ASSERT_TRUE(lib.Mend(lib.never.fs()));
      } else {
        ASSERT_TRUE(LockToChange(lib.never.fs(), lib.paths, "w"));
      }
      lib.ExpectWhole("one");
    }
  }
}

// A journal that cannot be acted on is set aside, and what was found is said, not guessed: where
// the mending sets it aside, at every later look (DamagedJournalCause, from what stands there
// then), and in the text that tells of the unmended WAD. A whole journal whose set-aside folder
// is a link is not called damaged.
TEST(MendWADTest, AJournalSetAsideIsToldOfByWhatWasFound) {
  namespace fs = std::filesystem;
  struct Case {
    std::string name;
    // Damages the journal or what it names; gives the cause the texts are to say.
    std::function<std::string(Library&, const std::string& incoming, const std::string& previous)>
        damage;
    bool link = false;  // needs a link, which not every system lets a test make
  };
  auto field = [](Library& lib, std::size_t at, const std::string& value) {
    base::FileSystem& os = base::OSFileSystem();
    std::vector<std::string> fields = Fields(os.ReadFile(lib.Journal()).value_or(""));
    ASSERT_LT(at, fields.size());
    fields[at] = value;
    ASSERT_TRUE(os.WriteFile(lib.Journal(), Encode(fields), 0644));
  };
  const std::vector<Case> cases = {
      {"cut short",
       [](Library& lib, const std::string&, const std::string&) {
         fs::resize_file(lib.Journal(), fs::file_size(lib.Journal()) - 3);
         return std::string("is damaged (cut short or altered)");
       }},
      {"a folder in its place",
       [](Library& lib, const std::string&, const std::string&) {
         fs::remove(lib.Journal());
         fs::create_directory(lib.Journal());
         return std::string("is a folder, not a file");
       }},
      {"its set-aside folder a link",
       [](Library& lib, const std::string&, const std::string& previous) {
         fs::rename(previous, lib.tmp.Sub("elsewhere"));
         fs::create_directory_symlink(lib.tmp.Sub("elsewhere"), previous);
         return "names " + base::QuotePath(previous) + ", which is a link, not a folder";
       },
       true},
      {"a file for its incoming folder",
       [](Library& lib, const std::string& incoming, const std::string&) {
         fs::remove_all(incoming);
         lib.tmp.Write(fs::relative(incoming, lib.tmp.path()).string(), "a file");
         return "names " + base::QuotePath(incoming) + ", which is not a folder";
       }},
      {"naming another WAD's folder",
       [&](Library& lib, const std::string& incoming, const std::string&) {
         field(lib, 2, ".v" + base::Base(incoming).substr(2));
         return std::string("names folders that are not its commit's own");
       }},
      {"naming another folder for the earlier entry",
       [&](Library& lib, const std::string&, const std::string&) {
         fs::create_directories(lib.tmp.Sub("elsewhere"));
         field(lib, 8, lib.tmp.Sub("elsewhere"));
         return std::string("names an earlier state.json entry that is not this WAD's");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    if (c.link && !testsupport::CanMakeLinks(lib.tmp)) {
      std::cout << "no links here: " << c.name << " left out\n";
      continue;
    }
    Cut commit(3, false, "placed");
    EXPECT_FALSE(lib.Commit(commit.fs(), "staged-two", "two", commit.seam()));
    const std::vector<std::string> incoming = Beside(lib, ".w.incoming-");
    const std::vector<std::string> previous = Beside(lib, ".w.previous-");
    ASSERT_EQ(incoming.size(), 1u);
    ASSERT_EQ(previous.size(), 1u);
    const std::string cause = c.damage(lib, incoming[0], previous[0]);

    const std::vector<std::string> reports = MendReports(lib, lib.never.fs());
    const std::vector<std::string> aside = Beside(lib, ".w.damaged-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(reports, std::vector<std::string>{
                           "catalog: the commit journal " + base::QuotePath(lib.Journal()) + " " +
                           cause + "; it was set aside as " + base::QuotePath(aside[0])});
    EXPECT_EQ(DamagedJournalCause(base::OSFileSystem(), lib.paths, "w", aside[0]), cause);
    auto unmended = UnmendedWADs(base::OSFileSystem(), lib.paths);
    ASSERT_TRUE(unmended) << unmended.error().Message();
    ASSERT_EQ(unmended->size(), 1u);
    EXPECT_EQ(unmended->front().causes, std::vector<std::string>{cause});
    const std::string text = UnmendedText(unmended->front());
    EXPECT_NE(text.find("A change of it was cut short and its journal " + cause +
                        ", so nothing of the change was touched"),
              std::string::npos)
        << text;
    if (c.name != "cut short") {
      EXPECT_EQ(text.find("is damaged"), std::string::npos) << text;
    }
  }
}

// The unmended text names a folder of the change as holding its earlier or its new files only
// when it holds a file: placing the new files leaves the folders they came in behind, empty,
// and a first add sets nothing aside.
TEST(UnmendedTextTest, NamesOnlyTheFoldersThatHoldFiles) {
  struct Case {
    std::string name;
    bool first_add;
    std::string step;  // where the add was stopped: its first placed entry, or its per-WAD file
    bool earlier, incoming;  // named as holding the earlier files, the new ones
  };
  const std::vector<Case> cases = {
      {"a re-add with one file placed", false, "placed", true, true},
      {"a re-add with every file placed", false, "wad-file", true, false},
      {"a first add with every file placed", true, "wad-file", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    base::FileSystem& os = base::OSFileSystem();
    if (c.first_add) {
      ASSERT_TRUE(os.RemoveAll(lib.paths.WADDataDir("w")));
      ASSERT_TRUE(os.Remove(lib.paths.WADFile("w")));
      ASSERT_TRUE(state::Update(os, lib.paths.StateFile(), [](state::State& s) {
        s.RemoveWad("w");
        return base::Status{};
      }));
    }
    Cut commit(1, false, c.step);
    EXPECT_FALSE(lib.Commit(commit.fs(), "staged-two", "two", commit.seam()));
    ASSERT_EQ(commit.at(), c.step);
    ASSERT_TRUE(os.WriteFile(lib.Journal(), "cut", 0644));
    ASSERT_EQ(MendReports(lib, lib.never.fs()).size(), 1u);

    auto unmended = UnmendedWADs(os, lib.paths);
    ASSERT_TRUE(unmended) << unmended.error().Message();
    ASSERT_EQ(unmended->size(), 1u);
    const UnmendedWAD& u = unmended->front();
    EXPECT_EQ(u.earlier, c.earlier ? Beside(lib, ".w.previous-") : std::vector<std::string>{});
    EXPECT_EQ(u.incoming, c.incoming ? Beside(lib, ".w.incoming-") : std::vector<std::string>{});
    const std::string text = UnmendedText(u);
    EXPECT_EQ(text.find("files it replaced are kept in") != std::string::npos, c.earlier) << text;
    EXPECT_EQ(text.find("the new files not yet in place") != std::string::npos, c.incoming) << text;
    EXPECT_NE(text.find("its journal is damaged (cut short or altered), so nothing"),
              std::string::npos)
        << text;
  }
}

// A WAD that could not be mended (a re-add stopped once it had placed a file, its journal then
// damaged), added again: the new add is stopped at each of its steps. Once it is marked done,
// the WAD is no longer reported as unmended, before any start has tidied after it; before, it
// still is. The next start leaves the new version whole, or the torn one still reported. A
// removal of the damaged journal that fails once stands in the way of nothing either.
TEST(MendWADTest, ACommitThatStandsMendsTheWADWhereverItsTidyingStops) {
  auto unmended = [](Library& lib) {
    auto found = UnmendedWADs(base::OSFileSystem(), lib.paths);
    EXPECT_TRUE(found) << found.error().Message();
    return found ? found->size() : 0u;
  };
  auto torn = [&](Library& lib) {
    Cut commit(1, false, "placed");
    EXPECT_FALSE(lib.Commit(commit.fs(), "staged-two", "two", commit.seam()));
    ASSERT_TRUE(base::OSFileSystem().WriteFile(lib.Journal(), "damaged", 0644));
    EXPECT_EQ(MendReports(lib, lib.never.fs()).size(), 1u);
    ASSERT_EQ(unmended(lib), 1u);
    for (const auto& [rel, data] : kTwo) lib.tmp.Write("staged-again/" + rel, data);
  };
  std::set<std::string> steps;
  for (int stop = 1;; ++stop) {
    ASSERT_LT(stop, 100) << "the commit never ended";
    SCOPED_TRACE(::testing::Message() << "stopped at step " << stop);
    Library lib;
    torn(lib);
    Cut commit(stop);
    const base::Status committed = lib.Commit(commit.fs(), "staged-again", "two", commit.seam());
    if (commit.at().empty()) {
      ASSERT_TRUE(committed) << committed.error().Message();
      lib.ExpectWhole("two");
      break;
    }
    steps.insert(commit.at());
    const bool stands = commit.at() == "done" || commit.at() == "forgot" || commit.at() == "tidied";
    EXPECT_EQ(unmended(lib), stands ? 0u : 1u);
    EXPECT_EQ(MendReports(lib, lib.never.fs()), std::vector<std::string>{});
    EXPECT_EQ(unmended(lib), stands ? 0u : 1u);
    if (stands) lib.ExpectWhole("two");
  }
  // Done, then what the unmended change left (its two folders and its journal), then its own.
  EXPECT_TRUE(steps.contains("forgot"));
  EXPECT_TRUE(steps.contains("tidied"));

  Library lib;
  torn(lib);
  const std::vector<std::string> aside = Beside(lib, ".w.damaged-");
  ASSERT_EQ(aside.size(), 1u);
  base::FaultFS faulty(base::OSFileSystem());
  faulty.FailPath(base::FaultFS::Op::kRemoveAll, aside[0]);
  ASSERT_TRUE(lib.Commit(faulty, "staged-again", "two"));
  EXPECT_EQ(unmended(lib), 0u);
  EXPECT_EQ(MendReports(lib, lib.never.fs()), std::vector<std::string>{});
  lib.ExpectWhole("two");
}

}  // namespace
}  // namespace wadwick::wads
