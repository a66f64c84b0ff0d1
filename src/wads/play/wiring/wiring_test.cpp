/*
 * Exercises the adapters the play pipeline is composed of, each through its public calls, over a
 * throwaway per-user tree from testing::World. RoutedSource is driven by recording sources that
 * echo their own name, so each match and fetch shows which inner source answered. Catalog runs
 * over a fault-injecting file system, and a commit seam lets a case arm a fault at a named step of
 * the commit. EngineChecker, the launch-request builder and SessionRecorder are checked against
 * state.json, config.toml and files written by hand. Most cases are tables run in a loop under
 * SCOPED_TRACE, so a failure names its row.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "base/faultfs.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "sessions/sessions.h"
#include "testsupport/tempdir.h"
#include "wads/library.h"
#include "wads/play/wiring/testworld.h"

namespace wadwick::wads::play::wiring {
namespace {

using testing::World;
using testsupport::Tree;

// A source that answers every input with one match, or with its error, and fetches anything.
class RecordingSource : public source::Source {
 public:
  // The name tags both the display name of every match and the source kind of every fetch, so the
  // routed result shows which of the three sources was reached.
  explicit RecordingSource(std::string name) : name_(std::move(name)) {}
  base::Result<std::vector<source::Match>> Resolve(const base::Context&,
                                                   const std::string& input) override {
    // err is tested for truth: once set, every Resolve fails with it; set back to base::Error() it
    // answers again.
    if (err) return base::Fail(err);
    source::Match m;
    m.display_name = name_ + " " + input;
    // Two identical matches, so the router has to tag every match it passes on with the source
    // index, not just the first.
    return std::vector<source::Match>{m, m};
  }
  base::Result<source::FetchResult> Fetch(const base::Context&, const source::Match&) override {
    // Only the source kind carries the name; the test reads it after Fetch to prove the fetch went
    // by the match's source_idx.
    return source::FetchResult{"", "", name_};
  }
  base::Error err;

 private:
  std::string name_;
};

TEST(RoutedSourceTest, EachKindOfInputReachesItsSource) {
  testsupport::TempDir tmp;
  auto local = std::make_shared<RecordingSource>("local");
  auto http = std::make_shared<RecordingSource>("http");
  auto idgames = std::make_shared<RecordingSource>("idgames");
  RoutedSource routed(local, http, idgames);
  struct Case {
    std::string input;
    std::string source;
    int idx;
  };
  // An existing folder goes to the local source, an https address to the address one, and an
  // idgames reference, plain search text and even empty input all go to idgames.
  const std::vector<Case> cases = {
      {tmp.path(), "local", kSourceIdxLocal},
      {"https://example.com/gd.zip", "http", kSourceIdxHTTP},
      {"idgames://levels/doom2/gd.zip", "idgames", kSourceIdxIdgames},
      {"going down", "idgames", kSourceIdxIdgames},
      {"", "idgames", kSourceIdxIdgames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Each match should come back with its display name untouched and only source_idx set by the
    // router.
    auto got = routed.Resolve(base::Background(), c.input);
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_EQ(got->size(), 2u);
    for (const source::Match& m : *got) {
      EXPECT_EQ(m.display_name, c.source + " " + c.input);
      EXPECT_EQ(m.source_idx, c.idx);
      // The fetch is routed by the index that Resolve set, and source_kind shows which recording
      // source answered it.
      auto fetched = routed.Fetch(base::Background(), m);
      ASSERT_TRUE(fetched) << fetched.error().Message();
      EXPECT_EQ(fetched->source_kind, c.source);
    }
  }

  // A missing path is refused before any source is asked: a search for it could only find
  // someone else's WAD.
  idgames->err = base::Error::New("idgames.Resolve: asked");
  // None of these paths exists. With idgames set to fail as "idgames.Resolve: asked", getting
  // "file not found" and an IsNotExist error shows the router refused the input itself rather than
  // sending it to search.
  for (const std::string& input :
       {base::Join(tmp.path(), "mpa.zip"), std::string("~/wads/map"), std::string("map.wad")}) {
    auto missing = routed.Resolve(base::Background(), input);
    ASSERT_FALSE(missing) << input;
    EXPECT_EQ(missing.error().Message(), "file not found: " + input);
    EXPECT_TRUE(base::IsNotExist(missing.error()));
  }
  // Cleared so that idgames answers again for the rest of the test.
  idgames->err = base::Error();

  // The source's failure comes back as it was; an index no source has fails the fetch.
  http->err = base::Error::New("http.Resolve: boom");
  auto failed = routed.Resolve(base::Background(), "http://example.com/x.wad");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(http->err));
  source::Match stray;
  // 3 is one past kSourceIdxIdgames, the highest index a RoutedSource hands out.
  stray.source_idx = 3;
  auto bad = routed.Fetch(base::Background(), stray);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "RoutedSource.Fetch: bad source index 3");
}

class CatalogTest : public ::testing::Test {
 public:
  // A staged folder as unpacking leaves it: a WAD, and a folder with a patch inside.
  std::string Stage(const std::string& tag) {
    // Each tag gets its own staged folder, and file contents carry the tag, so a tree comparison
    // shows which version's file landed.
    const std::string dir = w_.tmp.Sub("staged-" + tag);
    w_.tmp.Write("staged-" + tag + "/a.wad", "wad " + tag);
    w_.tmp.Write("staged-" + tag + "/maps/b.deh", "deh " + tag);
    return dir;
  }
  // The files listed match what Stage writes. The digest is the third source field and reappears
  // as the third field of the state.json entry.
  static wads::Metadata Record(const std::string& digest) {
    wads::Metadata md;
    md.name = "gd";
    md.source = {"local", "/x/gd.zip", digest};
    md.launch.engine = "dsda-doom";
    md.files = {"a.wad", "maps/b.deh"};
    return md;
  }
  Catalog Make() {
    // The catalog works through fault_, so faults armed on it hit the commit. AFailedCommit
    // replaces fault_ per case, so Make has to be called after that replacement.
    Catalog c(fault_, w_.paths);
    // The lambda reads seam_ at each call, not at Make, so a case can set seam_ after the catalog
    // exists.
    c.SetCommitSeam([this](std::string_view step) {
      if (seam_) seam_(step);
    });
    return c;
  }

  World w_;
  std::function<void(std::string_view)> seam_;
  // FaultFS wraps the real file system and fails only the operations that FailPath or FailOn arm.
  std::shared_ptr<base::FaultFS> fault_ = std::make_shared<base::FaultFS>(World::fs());
};

TEST_F(CatalogTest, CommitsOverAnEarlierVersionByCopyWhenRenamesFail) {
  Catalog catalog = Make();
  ASSERT_TRUE(catalog.Commit(Stage("one"), "gd", Record("111")));
  EXPECT_EQ(Tree(w_.paths.WADDataDir("gd")),
            (std::map<std::string, std::string>{
                {"a.wad", "wad one"}, {"maps", "/"}, {"maps/b.deh", "deh one"}}));
  // A file the user put into the WAD's folder; the merge must leave it in place.
  w_.tmp.Write("data/wads/gd/notes.txt", "the user's own");

  // The second version's staged entries cannot be renamed (another volume): they are copied
  // whole, the folder included, replacing the earlier ones and leaving the user's file.
  const std::string staged = Stage("two");
  // Failing the renames of both the file and the subfolder forces the whole-copy path for each
  // staged entry.
  fault_->FailPath(base::FaultFS::Op::kRename, base::Join(staged, "a.wad"));
  fault_->FailPath(base::FaultFS::Op::kRename, base::Join(staged, "maps"));
  ASSERT_TRUE(catalog.Commit(staged, "gd", Record("222")));
  EXPECT_EQ(Tree(w_.paths.WADDataDir("gd")),
            (std::map<std::string, std::string>{{"a.wad", "wad two"},
                                                {"maps", "/"},
                                                {"maps/b.deh", "deh two"},
                                                {"notes.txt", "the user's own"}}));
  auto md = catalog.Read("gd");
  ASSERT_TRUE(md) << md.error().Message();
  EXPECT_EQ(md->source.sha256, "222");
  // One entry for gd carrying the new digest: the second commit replaced the entry rather than
  // adding one.
  EXPECT_EQ(w_.State().wads,
            (std::vector<state::WadEntry>{{"gd", w_.paths.WADDataDir("gd"), "222"}}));
  // Only gd remains in the wads data folder, so nothing of the commit (journal, set-aside entries)
  // is left beside it.
  EXPECT_EQ(testsupport::Names(w_.paths.WADsDataDir()), (std::vector<std::string>{"gd"}));
}

TEST_F(CatalogTest, AFailedCommitLeavesTheWADAsItWas) {
  struct Case {
    std::string name;
    std::function<void(CatalogTest&, const std::string& staged)> fault;
  };
  using Op = base::FaultFS::Op;
  // Each row arms one fault at a different point of the second commit. The loop then checks that
  // the folder, the per-WAD file and state.json still match the first commit's, byte for byte.
  const std::vector<Case> cases = {
      {"a file cannot be copied",
       [](CatalogTest& t, const std::string& staged) {
         t.fault_->FailPath(Op::kRename, base::Join(staged, "a.wad"));
         // Every create now fails, so the copy that the failed rename falls back to cannot make
         // its destination.
         t.fault_->FailOn(Op::kCreate);
       }},
      {"an earlier entry cannot be set aside",
       [](CatalogTest& t, const std::string&) {
         // After a.wad has already been replaced; the folder itself merges.
         t.fault_->FailPath(Op::kRename, base::Join(t.w_.paths.WADDataDir("gd"), "maps/b.deh"));
       }},
      {"the commit cannot be marked done",
       [](CatalogTest& t, const std::string&) {
         // Once state.json holds the new version, the next file written is the journal's.
         t.seam_ = [&t](std::string_view step) {
           // The "state" step is reached once state.json holds the new version; the journal write
           // that follows fails, and the commit must still be undone.
           if (step == "state") t.fault_->FailOn(Op::kCreate);
         };
       }},
      {"state.json's flush fails once it was replaced",
       [](CatalogTest& t, const std::string&) {
         // The next folder flushed after the per-WAD file is state.json's.
         t.seam_ = [&t](std::string_view step) {
           // Arming at "wad-file" makes the next directory flush, state.json's, fail after
           // state.json was already replaced.
           if (step == "wad-file") t.fault_->FailOn(Op::kSyncDir);
         };
       }},
      {"the per-WAD file cannot be written",
       [](CatalogTest& t, const std::string&) {
         // The mkdir of the per-WAD files folder fails, so the per-WAD file cannot be written.
         t.fault_->FailPath(Op::kMkdir, t.w_.paths.WADsDir());
       }},
      {"state.json cannot be read",
       [](CatalogTest& t, const std::string&) { t.w_.tmp.Write("data/state.json", "{"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh FaultFS and no seam per row, so faults armed by an earlier row do not carry over;
    // Make comes after so the catalog uses them.
    fault_ = std::make_shared<base::FaultFS>(World::fs());
    seam_ = nullptr;
    Catalog catalog = Make();
    // Each row starts from no WAD data and no state.json, so the first commit below builds a known
    // baseline.
    ASSERT_TRUE(World::fs().RemoveAll(w_.paths.WADsDataDir()));
    ASSERT_TRUE(World::fs().RemoveAll(w_.paths.StateFile()));
    ASSERT_TRUE(catalog.Commit(Stage("one"), "gd", Record("111")));
    const auto files = Tree(w_.paths.WADDataDir("gd"));
    const std::string wad_file = w_.tmp.Read("config/wads/gd.toml");

    const std::string staged = Stage("two");
    c.fault(*this, staged);
    // Read after the fault is armed, so in the unreadable-state row the expected content is the
    // broken text itself.
    const std::string state = w_.tmp.Read("data/state.json");
    EXPECT_FALSE(catalog.Commit(staged, "gd", Record("222")));
    EXPECT_EQ(Tree(w_.paths.WADDataDir("gd")), files);
    EXPECT_EQ(w_.tmp.Read("config/wads/gd.toml"), wad_file);
    EXPECT_EQ(w_.tmp.Read("data/state.json"), state);
    EXPECT_EQ(testsupport::Names(w_.paths.WADsDataDir()), (std::vector<std::string>{"gd"}));
  }
}

TEST_F(CatalogTest, LooksUpPerWADFilesWithoutRegardToCase) {
  Catalog catalog = Make();
  // The per-WAD file is named in another letter case than the lookup, while the name inside it is
  // lower case.
  w_.tmp.Write("config/wads/Going-Down.toml", "name = \"going-down\"\nfiles = []\n");
  w_.tmp.Write("data/wads/going-down/gd.wad", "PWAD");
  ASSERT_TRUE(state::Update(World::fs(), w_.paths.StateFile(), [&](state::State& s) {
    // The entry's name is mixed case and its folder is lower case; Exists has to match them
    // without regard to case.
    s.AddWad({"Going-Down", w_.paths.WADDataDir("going-down"), ""});
    return base::Status{};
  }));
  // An unparseable per-WAD file, for the error case below.
  w_.tmp.Write("config/wads/broken.toml", "name = [");

  auto found = catalog.Exists("going-down");
  ASSERT_TRUE(found) << found.error().Message();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->name, "going-down");
  auto missing = catalog.Exists("elsewhere");
  ASSERT_TRUE(missing) << missing.error().Message();
  EXPECT_FALSE(*missing);
  // A file that is there but unreadable is not "not cataloged": an add must not replace it.
  EXPECT_FALSE(catalog.Exists("broken"));
  auto read = catalog.Read("elsewhere");
  ASSERT_FALSE(read);
  // Read turns absence into an IsNotExist error, where Exists returns no value.
  EXPECT_TRUE(base::IsNotExist(read.error()));
  // Dir is worked out from the paths alone; gd was never committed here.
  EXPECT_EQ(catalog.Dir("gd"), w_.paths.WADDataDir("gd"));
}

// A per-WAD file without the rest of its WAD (a save after a removal left it, or a removal
// cut short): not cataloged, so that an add adds the WAD again and a launch does not start the
// engine without its files.
TEST_F(CatalogTest, APerWADFileAloneIsNotCataloged) {
  struct Case {
    const char* name;
    bool entry;
    std::string dir;  // the entry's folder; made when `made`
    bool made;
  };
  // Only "whole" has all three parts (per-WAD file, state.json entry and an existing folder), so
  // only it counts as cataloged.
  const Case cases[] = {
      {"file only", false, "", false},
      {"entry without folder", true, w_.paths.WADDataDir("gd"), false},
      {"entry naming no folder", true, "", false},
      {"whole", true, w_.paths.WADDataDir("gd"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(World::fs().RemoveAll(w_.paths.WADsDataDir()));
    ASSERT_TRUE(World::fs().RemoveAll(w_.paths.StateFile()));
    // The per-WAD file is written in every row, so only the entry and the folder vary.
    ASSERT_TRUE(wads::Save(World::fs(), w_.paths.WADFile("gd"), Record("111")));
    // Writing a file inside the folder is what makes the folder exist.
    if (c.made) w_.tmp.Write("data/wads/gd/a.wad", "wad");
    if (c.entry) {
      ASSERT_TRUE(state::Update(World::fs(), w_.paths.StateFile(), [&](state::State& s) {
        s.AddWad({"gd", c.dir, "111"});
        return base::Status{};
      }));
    }
    auto found = Make().Exists("gd");
    ASSERT_TRUE(found) << found.error().Message();
    EXPECT_EQ(found->has_value(), c.made);
  }
  // What cannot be told is not "not cataloged": an add must not replace the WAD.
  w_.tmp.Write("data/state.json", "{not json");
  // With state.json unparseable, Exists fails instead of answering none.
  EXPECT_FALSE(Make().Exists("gd"));
}

TEST(EngineCheckerTest, AnswersFromStateAndConfig) {
  World w;
  ASSERT_TRUE(state::Update(World::fs(), w.paths.StateFile(), [](state::State& s) {
    // Listed without a current version, so dsda-doom is not installed.
    s.AddInstall("dsda-doom", {"0.29.3", "", ""});  // listed, but none is current
    s.AddInstall("gzdoom", {"4.12.2", "", ""});
    s.SetCurrent("gzdoom", "4.12.2");
    // Stored in upper case; ResolveIWAD gives back this spelling when it falls back to it.
    s.AddIWAD({"FREEDOOM2", "freedoom2.wad", ""});
    s.AddIWAD({"Plutonia", "plutonia.wad", ""});
    return base::Status{};
  }));
  EngineChecker checker(base::OSFileSystemPtr(), w.paths, std::make_shared<download::AutoApprove>(),
                        w.Opts());

  for (const auto& [id, want] : std::vector<std::pair<std::string, bool>>{
           {"dsda-doom", false}, {"gzdoom", true}, {"GZDoom", true}, {"chocolate", false}}) {
    EXPECT_EQ(checker.EngineInstalled(id), want) << id;
  }
  struct IWADCase {
    std::string name;
    std::optional<std::string> want;
  };
  // doom2 is not registered and resolves to its fallback as stored (FREEDOOM2); registered names
  // come back as passed; doom and heretic resolve to nothing here.
  for (const IWADCase& c : std::vector<IWADCase>{{"doom2", "FREEDOOM2"},
                                                 {"plutonia", "plutonia"},
                                                 {"freedoom2", "freedoom2"},
                                                 {"doom", std::nullopt},
                                                 {"heretic", std::nullopt}}) {
    EXPECT_EQ(checker.ResolveIWAD(c.name), c.want) << c.name;
  }
  EXPECT_TRUE(checker.IWADRegistered("PLUTONIA"));
  // doom2 only resolves through a fallback, so it is not registered itself.
  EXPECT_FALSE(checker.IWADRegistered("doom2"));
  EXPECT_EQ(checker.EnginePriority(), (std::vector<std::string>{"dsda-doom", "gzdoom"}));

  // Unreadable files read as nothing installed, registered or configured.
  w.tmp.Write("data/state.json", "{");
  w.tmp.Write("config/config.toml", "default_engines = [");
  EXPECT_FALSE(checker.EngineInstalled("gzdoom"));
  EXPECT_FALSE(checker.IWADRegistered("freedoom2"));
  EXPECT_EQ(checker.ResolveIWAD("freedoom2"), std::nullopt);
  EXPECT_TRUE(checker.EnginePriority().empty());
}

TEST(EngineCheckerTest, InstallsTheNewestReleaseOfAnEngineByAnyLetterCase) {
  World w;
  w.ListDsda();
  EngineChecker checker(base::OSFileSystemPtr(), w.paths, std::make_shared<download::AutoApprove>(),
                        w.Opts());
  // The error keeps the id in the spelling it was given.
  auto unknown = checker.InstallEngine(base::Background(), "Chocolate");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "unknown engine Chocolate");

  // The mixed-case id is lower-cased, and the install is recorded under dsda-doom with
  // World::kDsdaVersion as current.
  ASSERT_TRUE(checker.InstallEngine(base::Background(), "DSDA-Doom"));
  EXPECT_TRUE(checker.EngineInstalled("dsda-doom"));
  EXPECT_EQ(w.State().engines.at("dsda-doom").current, World::kDsdaVersion);
}

class BuildRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only dsda-doom is installed, current at 0.29.3; the version fallback and the GZDoom row
    // below rely on that.
    ASSERT_TRUE(state::Update(World::fs(), w_.paths.StateFile(), [](state::State& s) {
      s.AddInstall("dsda-doom", {"0.29.3", "", ""});
      s.SetCurrent("dsda-doom", "0.29.3");
      return base::Status{};
    }));
    md_.name = "gd";
    md_.launch.engine = "dsda-doom";
    md_.launch.iwad = "DOOM2";
    md_.launch.complevel = 9;
    md_.launch.extra_args = {"-fast"};
    // By extension: gd.WAD and the pk3 become pwads, the deh and bex patches become dehs, and
    // readme.txt is left out; gd.WAD shows the match ignores letter case.
    md_.files = {"gd.WAD", "maps/gd.pk3", "gd.deh", "gd.bex", "readme.txt"};
  }
  base::Result<launcher::Request> Build(const wads::Metadata& md, const Request& req) {
    // A new Launcher for every build, so it reads the files as they are at that moment.
    Launcher launcher(base::OSFileSystemPtr(), w_.paths, w_.Opts());
    return launcher.BuildLauncherReq(md, req);
  }

  World w_;
  wads::Metadata md_;
};

TEST_F(BuildRequestTest, FilesArgumentsAndProfile) {
  w_.tmp.Write("config/profiles/tuned.toml", "name = \"tuned\"\n[video]\nfov = 100\n");
  md_.gameplay = profiles::Gameplay{};
  md_.gameplay->jump = true;
  Request req;
  req.profile = "tuned";
  // The request's raw arguments go after the WAD's own extra arguments.
  req.raw_args = {"-warp", "1", "2"};
  req.stdout_writer = std::make_shared<base::StringWriter>();
  auto got = Build(md_, req);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->engine->ID(), "dsda-doom");
  EXPECT_EQ(got->pwads,
            (std::vector<std::string>{w_.Data("wads/gd/gd.WAD"), w_.Data("wads/gd/maps/gd.pk3")}));
  EXPECT_EQ(got->dehs,
            (std::vector<std::string>{w_.Data("wads/gd/gd.deh"), w_.Data("wads/gd/gd.bex")}));
  EXPECT_EQ(got->extra_args,
            (std::vector<std::string>{"-complevel", "9", "-fast", "-warp", "1", "2"}));
  EXPECT_EQ(got->profile.video.fov, 100);       // the named profile
  EXPECT_EQ(got->profile.gameplay.jump, true);  // the WAD's own setting over it
  // The request's writer is passed on as the same pointer.
  EXPECT_EQ(got->stdout_writer, req.stdout_writer);
  EXPECT_EQ(got->iwad_name, "DOOM2");

  // GZDoom has no complevel; an IWAD override wins over the WAD's.
  md_.launch.engine = "GZDoom";
  req.override_iwad = "FREEDOOM2";
  auto gz = Build(md_, req);
  ASSERT_TRUE(gz) << gz.error().Message();
  EXPECT_EQ(gz->engine->ID(), "gzdoom");
  EXPECT_EQ(gz->extra_args, (std::vector<std::string>{"-fast", "-warp", "1", "2"}));
  EXPECT_EQ(gz->iwad_name, "FREEDOOM2");
  // gzdoom has no entry in state.json, so no current version is filled in.
  EXPECT_EQ(gz->version, "");  // not installed: the launcher's planning refuses it
}

TEST_F(BuildRequestTest, VersionAndStatusBar) {
  w_.tmp.Write("data/statusbars/wide.wad", "PWAD");
  // The bar is keyed by the IWAD name doom2 and named relative to the data folder's statusbars.
  w_.tmp.Write("config/config.toml",
               "default_profile = \"default\"\nstatus_bar_by_iwad = { doom2 = \"wide.wad\" }\n");
  struct Case {
    std::string name, override_ver, pinned, iwad, want_version, want_bar;
  };
  // The version is taken from the request first, then the WAD's pin, then state.json's current.
  // The bar applies only when the IWAD name matches the key exactly: DOOM2 gets none, doom2 gets
  // wide.wad.
  const std::vector<Case> cases = {
      {"the request's version wins", "0.28.0", "0.27.5", "DOOM2", "0.28.0", ""},
      {"then the WAD's pin", "", "0.27.5", "DOOM2", "0.27.5", ""},
      {"then the current one; the IWAD's bar by exact key", "", "", "doom2", "0.29.3",
       w_.Data("statusbars/wide.wad")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wads::Metadata md = md_;
    md.launch.engine_version = c.pinned;
    md.launch.iwad = c.iwad;
    Request req;
    req.override_ver = c.override_ver;
    auto got = Build(md, req);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->version, c.want_version);
    EXPECT_EQ(got->status_bar_wad, c.want_bar);
  }
}

TEST_F(BuildRequestTest, Failures) {
  struct Case {
    std::string name;
    std::function<void(wads::Metadata&, Request&)> change;
    std::string want;
  };
  // An empty want means only the failure itself is checked, not its message.
  const std::vector<Case> cases = {
      {"unknown engine", [](wads::Metadata& md, Request&) { md.launch.engine = "Chocolate"; },
       "unknown engine Chocolate in WAD metadata"},
      {"missing profile", [](wads::Metadata&, Request& req) { req.profile = "nowhere"; }, ""},
      {"raw override for an engine nobody knows",
       [](wads::Metadata& md, Request&) { md.engine_overrides["chocolate"].raw = "x 1"; }, ""},
      {"the WAD's own status bar is gone",
       [](wads::Metadata& md, Request&) { md.launch.status_bar = "gone.wad"; }, ""},
      {"a file entry that climbs out of the WAD's folder",
       [](wads::Metadata& md, Request&) {
         // Climbs three levels out of the WAD's folder; the entry must be refused, not resolved.
         md.files = {"gd.WAD", "maps/../../../iwads/x.wad"};
       },
       "WAD gd: refusing \"maps/../../../iwads/x.wad\": not a relative path inside " +
           w_.paths.WADDataDir("gd")},
      {"an absolute file entry",
       [this](wads::Metadata& md, Request&) { md.files = {w_.Data("iwads/doom2.wad")}; },
       "WAD gd: refusing " + base::Quote(w_.Data("iwads/doom2.wad")) +
           ": not a relative path inside " + w_.paths.WADDataDir("gd")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wads::Metadata md = md_;
    Request req;
    c.change(md, req);
    auto got = Build(md, req);
    ASSERT_FALSE(got);
    if (!c.want.empty()) {
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A hand-made dsda install, DOOM2 registered, the WAD's file, and one recorded session with an
    // empty id; the listing below shows it under gd, the WAD's name.
    w_.InstallDsdaByHand();
    w_.RegisterIWAD("DOOM2", "doom2.wad");
    w_.tmp.Write("data/wads/gd/gd.wad", testing::Doom2MapWad("gd"));
    SessionBuild build;
    build.wad_name = "gd";
    build.display_name = "Going Down";
    build.iwad_name = "DOOM2";
    build.engine_id = "dsda-doom";
    build.engine_version = "0.29.3";
    build.metadata.name = "gd";
    build.metadata.files = {"gd.wad"};
    build.metadata.launch.engine = "dsda-doom";
    build.metadata.launch.iwad = "DOOM2";
    build.profile.name = "default";
    ASSERT_TRUE(recorder_.Record("", build));
  }
  int PlayCount() {
    auto s = sessions::Load(World::fs(), w_.paths.SessionFile("gd"));
    // -1 when the session file cannot be loaded, so a missing file is not read as zero plays.
    return s ? static_cast<int>(s->play_count) : -1;
  }

  World w_;
  SessionRecorder recorder_{base::OSFileSystemPtr(), w_.paths, w_.Opts()};
};

TEST_F(RecorderTest, ListsRecordsAndReplays) {
  auto refs = recorder_.ListByWAD("gd", nullptr);
  ASSERT_TRUE(refs) << refs.error().Message();
  ASSERT_EQ(refs->size(), 1u);
  EXPECT_EQ((*refs)[0].id, "gd");
  EXPECT_EQ((*refs)[0].display_name, "Going Down");
  EXPECT_EQ((*refs)[0].engine_version, "0.29.3");
  // Listing by WAD name is case-sensitive: GD finds nothing.
  EXPECT_TRUE(recorder_.ListByWAD("GD", nullptr)->empty());

  Request req;
  auto out = std::make_shared<base::StringWriter>();
  req.stdout_writer = out;
  auto result = recorder_.Replay(base::Background(), "gd", req);
  ASSERT_TRUE(result) << result.error().Message();
  // The replayed engine's output reaches the request's writer.
  EXPECT_EQ(out->Contents(), "engine says hello\n");
  // The recording counted once, and the replay adds a second.
  EXPECT_EQ(PlayCount(), 2);
}

TEST_F(RecorderTest, ReplayFailures) {
  // No such session: the spawning replay passes the store's error on as it is.
  auto spawned = recorder_.ReplaySpawn(base::Background(), "nope", Request{});
  ASSERT_FALSE(spawned);
  // rfind from position 0 returning 0 is a prefix check.
  EXPECT_EQ(spawned.error().Message().rfind("sessions: read ", 0), 0u) << spawned.error().Message();
  auto replayed = recorder_.Replay(base::Background(), "nope", Request{});
  ASSERT_FALSE(replayed);
  // Replay puts "replay <id>: " before the same error that ReplaySpawn passes on as it is.
  EXPECT_EQ(replayed.error().Message(), "replay nope: " + spawned.error().Message());

  // The WAD could not be mended (a damaged journal of it set aside, its change marked): its
  // files may be torn, so nothing starts and the session is not counted; the error is the text
  // the library gives for it.
  const std::string mark = w_.tmp.Write("data/wads/.gd.changing", "");
  // The change mark and a set-aside journal together make gd a WAD that could not be mended.
  const std::string aside = w_.tmp.Write("data/wads/.gd.damaged-0123456789abcdef", "cut");
  auto unmended = wads::UnmendedWADs(World::fs(), w_.paths);
  ASSERT_TRUE(unmended) << unmended.error().Message();
  ASSERT_EQ(unmended->size(), 1u);
  // Both entry points must refuse the same way, with the library's error and text.
  for (const bool spawn : {false, true}) {
    SCOPED_TRACE(spawn ? "ReplaySpawn" : "Replay");
    base::Status st;
    if (spawn) {
      auto r = recorder_.ReplaySpawn(base::Background(), "gd", Request{});
      if (!r) st = base::Fail(r.error());
    } else {
      auto r = recorder_.Replay(base::Background(), "gd", Request{});
      if (!r) st = base::Fail(r.error());
    }
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(wads::ErrUnmended()));
    EXPECT_EQ(st.error().Message(), wads::UnmendedText(unmended->front()));
    // Still 1: a refused replay does not count.
    EXPECT_EQ(PlayCount(), 1);
  }
  // Removing both returns gd to a mended state for the cases that follow.
  ASSERT_TRUE(World::fs().Remove(aside));
  ASSERT_TRUE(World::fs().Remove(mark));

  // The WAD's file is gone: nothing starts and the session is not counted.
  ASSERT_TRUE(World::fs().RemoveAll(w_.Data("wads/gd/gd.wad")));
  auto missing = recorder_.ReplaySpawn(base::Background(), "gd", Request{});
  ASSERT_FALSE(missing);
  // The spawning replay names the missing file under the "replay gd: " prefix.
  EXPECT_EQ(missing.error().Message(), "replay gd: WAD file missing: " + w_.Data("wads/gd/gd.wad"));
  EXPECT_EQ(PlayCount(), 1);

  // The engine cannot start: the replay counts all the same.
  w_.tmp.Write("data/wads/gd/gd.wad", testing::Doom2MapWad("gd"));
  ASSERT_TRUE(
      World::fs().RemoveAll(base::Join(w_.DsdaDir(), std::string(engines::dsda::kBinaryName))));
  EXPECT_FALSE(recorder_.ReplaySpawn(base::Background(), "gd", Request{}));
  // The count is taken before the engine starts, so this failed start counts.
  EXPECT_EQ(PlayCount(), 2);
}

}  // namespace
}  // namespace wadwick::wads::play::wiring
