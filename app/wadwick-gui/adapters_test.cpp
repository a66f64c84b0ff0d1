/*
 * Tests the adapters against temporary directory layouts and a stub play pipeline. LayoutTest
 * writes state.json and per-WAD files to the real file system and reads them back through
 * CatalogReader and RealInitializer. Pipeline wires stub ports into a real Player built by
 * wads::play::New, so PlayRunner's requests go through the pipeline's own decisions.
 * RecordingInteraction notes the thread of each open, so the editor's hop to the UI thread can be
 * checked from the UI thread and from another thread.
 */
#include "adapters.h"

#include <gtest/gtest.h>

#include <QThread>
#include <future>
#include <map>
#include <optional>
#include <set>

#include "base/faultfs.h"
#include "base/path.h"
#include "migrate/migrate.h"
#include "state/state.h"
#include "testing.h"
#include "testsupport/tempdir.h"
#include "wads/play/nomatch.h"

namespace wadwick::shell {
namespace {

using testsupport::TempDir;

// ---- The catalog reader and the initializer over a temporary layout ----

class LayoutTest : public ::testing::Test {
 protected:
  // Each WAD entry gets its data folder and an empty third field. Each IWAD is stored with the
  // file "<name>.WAD". The IWAD list is always present, even when empty, so the missing-file check
  // runs.
  void SaveState(const std::vector<std::string>& wad_names,
                 const std::vector<std::string>& iwad_names) {
    state::State st;
    st.schema_version = state::kCurrentSchemaVersion;
    for (const auto& n : wad_names) st.wads.push_back({n, paths_.WADDataDir(n), ""});
    st.iwads.emplace();
    for (const auto& n : iwad_names) st.iwads->push_back({n, n + ".WAD", ""});
    ASSERT_TRUE(state::Save(base::OSFileSystem(), paths_.StateFile(), st));
  }
  // Writes a minimal record whose name is the file's own name, through the same wads::Save the
  // program uses.
  void SaveWAD(const std::string& file_name, const std::string& title) {
    wads::Metadata md;
    md.name = file_name;
    md.title = title;
    ASSERT_TRUE(wads::Save(base::OSFileSystem(), paths_.WADFile(file_name), md));
  }

  TempDir dir_;
  // Member order matters: paths_ is built from dir_, and reader_ from fs_ and paths_. State lives
  // under data, per-WAD files under config/wads and profiles under config/profiles.
  platform::Paths paths_{dir_.Sub("data"), dir_.Sub("config"), dir_.Sub("cache")};
  std::shared_ptr<base::FileSystem> fs_ = base::OSFileSystemPtr();
  CatalogReader reader_{fs_, paths_};
};

// The WADs left out are told of with their file and why, except one whose file is missing (a
// removal under way, or one the next start finishes).
TEST_F(LayoutTest, ListKeepsStateOrderAndSkipsWADsWhoseFileCannotBeRead) {
  // One entry per case: zeta and alpha load, gone has no file, newer has a future schema, broken
  // does not parse and "../outside" is not a file name.
  SaveState({"zeta", "gone", "newer", "broken", "../outside", "alpha"}, {"TNT", "DOOM2"});
  SaveWAD("zeta", "Zeta");
  SaveWAD("alpha", "Alpha");
  // The 99 is a schema version beyond what this build reads, so the loader rejects the file.
  dir_.Write("config/wads/newer.toml", "schema_version = 99\nname = \"newer\"\n");
  dir_.Write("config/wads/broken.toml", "name = \"broken\"\ntitle = [unclosed\n");
  // What "../outside" would reach if the stored name were joined as it stands.
  dir_.Write("config/outside.toml", "name = \"outside\"\n");

  std::vector<gui::UnreadableWAD> unreadable;
  auto list = reader_.List(&unreadable);
  ASSERT_TRUE(list) << list.error().Message();
  std::vector<std::string> names;
  for (const auto& md : *list) names.push_back(md.name + ":" + md.title);
  EXPECT_EQ(names, (std::vector<std::string>{"zeta:Zeta", "alpha:Alpha"}));
  std::vector<std::string> told;
  for (const auto& wad : unreadable) told.push_back(wad.name + " " + wad.path);
  EXPECT_EQ(told, (std::vector<std::string>{"newer " + paths_.WADFile("newer"),
                                            "broken " + paths_.WADFile("broken"), "../outside "}));
  // The guard keeps the indexing below from running past the end when the count is already wrong;
  // EXPECT_EQ above has reported the difference.
  if (unreadable.size() == 3) {
    // Why, without the path the status line has no room for.
    EXPECT_EQ(unreadable[0].reason, "schema_version 99 is newer than supported 1");
    // rfind with start 0 returning 0 is a starts-with test on the parse error's position.
    EXPECT_EQ(unreadable[1].reason.rfind("line 2, column ", 0), 0u) << unreadable[1].reason;
    EXPECT_EQ(unreadable[2].reason, "its name is not a file name");
  }

  auto iwads = reader_.IWADs();
  ASSERT_TRUE(iwads);
  EXPECT_EQ(*iwads, (std::vector<std::string>{"TNT", "DOOM2"}));

  auto got = reader_.Get("alpha");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->title, "Alpha");
  // Get gives the loader's own error.
  auto gone = reader_.Get("gone");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::IsNotExist(gone.error())) << gone.error().Message();
  // A WAD is one WAD in every letter case, on every filesystem.
  for (const std::string spelt : {"ZETA", "Zeta"}) {
    auto spelled = reader_.Get(spelt);
    ASSERT_TRUE(spelled) << spelled.error().Message();
    EXPECT_EQ(spelled->name, "zeta");
  }
  EXPECT_FALSE(reader_.Get("newer"));
  auto outside = reader_.Get("../outside");
  ASSERT_FALSE(outside);
  // config/outside.toml exists, so a not-exist error here would mean the name was looked up. The
  // error must instead come from rejecting the name.
  EXPECT_FALSE(base::IsNotExist(outside.error())) << outside.error().Message();
}

// One read gives what List and IWADs give, the IWADs whose file is missing, and the text of the
// one WAD asked for exactly as its record was parsed from it; none for a WAD whose record is
// not listed.
TEST_F(LayoutTest, ReadGivesTheListTheIWADsAndTheTextTheRecordWasParsedFrom) {
  // gone is listed without a file, and only TNT.WAD is written below, so DOOM2 is the one missing
  // IWAD.
  SaveState({"zeta", "gone", "broken", "alpha"}, {"TNT", "DOOM2"});
  dir_.Write("data/iwads/TNT.WAD", "IWAD");
  const std::vector<gui::MissingIWAD> missing = {
      {"DOOM2", base::Join(paths_.IWADsDir(), "DOOM2.WAD")}};
  SaveWAD("zeta", "Zeta");
  const std::string alpha =
      "schema_version = 1\r\nname = \"alpha\"\r\ntitle = \"Alpha\"\r\nwarp = \"7\"\r\n";
  dir_.Write("config/wads/alpha.toml", alpha);
  dir_.Write("config/wads/broken.toml", "name = \"broken\"\ntitle = [unclosed\n");
  std::vector<gui::UnreadableWAD> listed_unreadable;
  auto listed = reader_.List(&listed_unreadable);
  ASSERT_TRUE(listed) << listed.error().Message();

  // Only the first case gives text. The others cover no name, a missing file, a file that does not
  // parse, a case-changed name and a name outside the library.
  const struct {
    std::string text_of;
    std::optional<std::string> text;
  } cases[] = {
      {"alpha", alpha},         {"", std::nullopt}, {"gone", std::nullopt},  // no per-WAD file
      {"broken", std::nullopt},  // a file that does not parse
      {"ALPHA", std::nullopt},   // the name as the library lists it, byte for byte
      {"omega", std::nullopt},   // not in the library
  };
  for (const auto& c : cases) {
    std::vector<gui::UnreadableWAD> unreadable;
    auto read = reader_.Read(&unreadable, c.text_of);
    ASSERT_TRUE(read) << c.text_of << ": " << read.error().Message();
    std::vector<std::string> names;
    for (const auto& md : read->wads) names.push_back(md.name + ":" + md.title + ":" + md.warp);
    EXPECT_EQ(names, (std::vector<std::string>{"zeta:Zeta:", "alpha:Alpha:7"})) << c.text_of;
    EXPECT_EQ(read->iwads, (std::vector<std::string>{"TNT", "DOOM2"})) << c.text_of;
    EXPECT_EQ(read->missing_iwads, missing) << c.text_of;
    EXPECT_EQ(read->text, c.text) << c.text_of;
    // Asking for text changes nothing in the reports, not even when the WAD asked for is the
    // broken one.
    EXPECT_EQ(unreadable, listed_unreadable) << c.text_of;
  }

  // A future state.json fails the whole read, text included.
  dir_.Write("data/state.json", "{\"schema_version\": 99}");
  auto failed = reader_.Read(nullptr, "alpha");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(migrate::ErrFutureVersion())) << failed.error().Message();
}

// A library large enough to be read on several threads keeps the state's order, and the WADs
// whose file is missing or broken drop out wherever they stand.
TEST_F(LayoutTest, ALargeLibraryKeepsTheStateOrderAcrossTheReadingThreads) {
  std::vector<std::string> names, expected;
  for (int i = 0; i < 300; ++i) {
    // Names not in sorted order, so that an order of the folder's would show.
    names.push_back("w" + std::to_string((i * 7919) % 300));
    // i = 4, 27, 50… get no file. When both tests hold, this one wins.
    if (i % 23 == 4) continue;  // no per-WAD file
    // i = 6, 35, 64… get a file that does not parse, and drop out as well.
    if (i % 29 == 6) {
      dir_.Write("config/wads/" + names.back() + ".toml", "name = [unclosed\n");
      continue;
    }
    SaveWAD(names.back(), "T" + names.back());
    expected.push_back(names.back());
  }
  // Saved last, so the state's order is names' order and not the order the files were written in.
  SaveState(names, {});
  auto list = reader_.List(nullptr);
  ASSERT_TRUE(list) << list.error().Message();
  std::vector<std::string> got;
  for (const auto& md : *list) got.push_back(md.name);
  EXPECT_EQ(got, expected);
}

TEST_F(LayoutTest, AStateFileThatCannotBeReadFailsListAndIWADs) {
  // A schema version beyond this build's, which the migration step refuses.
  dir_.Write("data/state.json", "{\"schema_version\": 99}");
  auto list = reader_.List(nullptr);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().Is(migrate::ErrFutureVersion())) << list.error().Message();
  EXPECT_FALSE(reader_.IWADs());

  // No state.json yet is an empty library, not a failure.
  TempDir empty;
  // A layout with no files at all.
  CatalogReader fresh(fs_, {empty.Sub("d"), empty.Sub("c"), empty.Sub("k")});
  auto none = fresh.List(nullptr);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());
}

TEST_F(LayoutTest, ProfilesAreTheLowerCaseTomlFilesOfTheFolder) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::vector<std::string> want;
  };
  // Folders, other cases of the ending and other endings are skipped. "Ab" sorts before "a"
  // because upper-case letters come first in byte order. A bare ".toml" gives the empty name.
  const Case cases[] = {
      {"mixed folder", {"fast.toml", "Fast.TOML", "notes.txt"}, {"old.toml"}, {"fast"}},
      {"byte order",
       {"zz.toml", "Ab.toml", "a.toml", "default.toml"},
       {},
       {"Ab", "a", "default", "zz"}},
      {"bare ending and lookalikes", {".toml", "x.toml.bak", "ytoml"}, {}, {""}},
  };
  for (const auto& c : cases) {
    TempDir layout;
    platform::Paths paths{layout.Sub("d"), layout.Sub("c"), layout.Sub("k")};
    for (const auto& f : c.files) layout.Write("c/profiles/" + f, "");
    // Writing a file inside makes the folder, whose name ends in ".toml".
    for (const auto& d : c.folders) layout.Write("c/profiles/" + d + "/inside.toml", "");
    auto got = CatalogReader(fs_, paths).Profiles();
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }

  // The fixture's layout has no profiles folder yet.
  auto missing = reader_.Profiles();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::IsNotExist(missing.error())) << missing.error().Message();
}

TEST_F(LayoutTest, InitializerTellsAbsenceFromFailureAndSetsUp) {
  RealInitializer init(fs_, paths_);
  auto before = init.IsInitialized();
  ASSERT_TRUE(before) << before.error().Message();
  EXPECT_FALSE(*before);

  // Setup creates the default profile, which Profiles then lists.
  ASSERT_TRUE(init.Run(base::Background()));
  auto after = init.IsInitialized();
  ASSERT_TRUE(after);
  EXPECT_TRUE(*after);
  auto profiles = reader_.Profiles();
  ASSERT_TRUE(profiles);
  EXPECT_EQ(*profiles, std::vector<std::string>{"default"});

  // A config.toml whose status cannot be read is not taken for a first run.
  base::FaultFS faulty(base::OSFileSystem());
  // Only the stat of config.toml fails; everything else goes to the real file system.
  faulty.FailPath(base::FaultFS::Op::kStat, paths_.ConfigFile(),
                  base::Error::New("stat config.toml: permission denied"));
  // The no-op deleter leaves faulty, a stack object, to its own scope.
  RealInitializer blocked(std::shared_ptr<base::FileSystem>(&faulty, [](auto*) {}), paths_);
  auto failed = blocked.IsInitialized();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().ends_with("permission denied")) << failed.error().Message();
}

// ---- The play runner ----

class RecordingWriter : public base::Writer {
 public:
  // Accepts and discards everything; the tests compare only the writer's identity.
  base::Status Write(std::string_view) override { return {}; }
};

TEST(PlayRequestTest, EachUseBuildsItsRequest) {
  auto out = std::make_shared<RecordingWriter>();
  // The fields in order: profile, IWAD, engine, warp and the output writer.
  gui::PlayOptions options{"fast", "DOOM", "gzdoom", "1 5", out};
  wads::play::Request spawn = SpawnRequest("sunlust", options);
  EXPECT_EQ(spawn.input, "sunlust");
  EXPECT_TRUE(spawn.cataloged);
  EXPECT_EQ(spawn.profile, "fast");
  EXPECT_EQ(spawn.override_iwad, "DOOM");
  EXPECT_EQ(spawn.override_eng, "gzdoom");
  EXPECT_EQ(spawn.raw_args, (std::vector<std::string>{"-warp", "1", "5"}));
  EXPECT_EQ(spawn.stdout_writer, out);
  EXPECT_EQ(spawn.stderr_writer, out);
  EXPECT_TRUE(spawn.override_ver.empty());
  EXPECT_TRUE(spawn.extra_inputs.empty());
  EXPECT_FALSE(spawn.dry_run || spawn.yes || spawn.search || spawn.assume_draft_ok);
  EXPECT_FALSE(spawn.curated);

  // Nothing chosen: no overrides and, for a blank warp, no engine arguments.
  wads::play::Request plain = SpawnRequest("x", {"", "", "", "  ", nullptr});
  EXPECT_TRUE(plain.raw_args.empty());
  EXPECT_TRUE(plain.profile.empty() && plain.override_iwad.empty() && plain.override_eng.empty());
  EXPECT_EQ(SpawnRequest("x", {"", "", "", "7", nullptr}).raw_args,
            (std::vector<std::string>{"-warp", "7"}));

  wads::play::Request add = AddRequest("eviternity");
  EXPECT_EQ(add.input, "eviternity");
  EXPECT_TRUE(add.dry_run && add.search);
  EXPECT_FALSE(add.yes || add.assume_draft_ok || add.curated || add.cataloged);
  EXPECT_TRUE(add.profile.empty() && add.raw_args.empty() && !add.stdout_writer);

  gui::CuratedWAD wad{"sunlust", "Sunlust", "Ribbiks", "2015", "dsda-doom", "DOOM2", "ab12"};
  wads::play::Request curated = CuratedRequest("idgames://levels/doom2/sunlust.zip", wad);
  EXPECT_EQ(curated.input, "idgames://levels/doom2/sunlust.zip");
  EXPECT_TRUE(curated.dry_run && curated.search && curated.assume_draft_ok);
  EXPECT_FALSE(curated.yes);
  ASSERT_TRUE(curated.curated);
  EXPECT_EQ(*curated.curated, (wads::play::CuratedMeta{"sunlust", "Sunlust", "Ribbiks", "2015",
                                                       "dsda-doom", "DOOM2", "ab12"}));
}

// The pipeline's ports, just enough for a cataloged WAD and a search.
class OneSource : public wads::source::Source {
 public:
  base::Result<wads::source::FetchResult> Fetch(const base::Context&,
                                                const wads::source::Match& m) override {
    return base::Fail(base::Error::New("not fetched: " + m.id));
  }
  base::Result<std::vector<wads::source::Match>> Resolve(const base::Context&,
                                                         const std::string& input) override {
    resolved.push_back(input);
    if (input == "Sunlust")
      return std::vector<wads::source::Match>{{"Sunlust", "sunlust.zip", "s", "", "", 0}};
    return std::vector<wads::source::Match>();
  }
  std::vector<std::string> resolved;
};

// Any prompt fails and names the question, so a pipeline path that asks the user shows up as an
// error.
class NoQuestions : public prompt::Prompter {
 public:
  base::Result<bool> Confirm(const std::string& q, bool) override { return Unexpected(q); }
  base::Result<int> Choose(const std::string& q, const std::vector<std::string>&) override {
    return Unexpected(q);
  }
  base::Result<std::string> AskString(const std::string& q, const std::string&) override {
    return Unexpected(q);
  }

 private:
  static tl::unexpected<base::Error> Unexpected(const std::string& q) {
    return base::Fail(base::Error::New("unexpected question: " + q));
  }
};

// Knows only the records placed in wads. Commit always fails, so an add must end before writing,
// and Read's at throws std::out_of_range for an unknown name.
class MapCatalog : public wads::play::Catalog {
 public:
  base::Result<wads::Metadata> Commit(const std::string&, const std::string&,
                                      const RecordBuilder&) override {
    return base::Fail(base::Error::New("no commit expected"));
  }
  std::string Dir(const std::string& name) override { return "/wads/" + name; }
  base::Result<std::optional<wads::Metadata>> Exists(const std::string& name) override {
    auto it = wads.find(name);
    if (it == wads.end()) return std::optional<wads::Metadata>();
    return std::optional<wads::Metadata>(it->second);
  }
  base::Result<wads::Metadata> Read(const std::string& name) override { return wads.at(name); }
  std::map<std::string, wads::Metadata> wads;
};

// Reports every engine and IWAD as present, so no install or IWAD step stops the pipeline.
class AllInstalled : public wads::play::EngineChecker {
 public:
  bool EngineInstalled(const std::string&) override { return true; }
  std::vector<std::string> EnginePriority() override { return {"dsda-doom"}; }
  bool IWADRegistered(const std::string&) override { return true; }
  base::Status InstallEngine(const base::Context&, const std::string&) override { return {}; }
  base::Status InstallFreedoom(const base::Context&) override { return {}; }
  std::optional<std::string> ResolveIWAD(const std::string& name) override { return name; }
  std::string DefaultIWAD() override { return ""; }
};

// A process that has already ended: Wait returns at once.
class EndedProcess : public sys::Process {
 public:
  int PID() const override { return 7; }
  base::Status Wait() override { return {}; }
};

// Records each spawn request and returns an engine over EndedProcess. The blocking launch fails,
// since the GUI only spawns.
class SpawnRecorder : public wads::play::Launcher {
 public:
  base::Result<wads::play::LaunchInfo> Launch(const base::Context&, const wads::Metadata&,
                                              const wads::play::Request&) override {
    return base::Fail(base::Error::New("no blocking launch expected"));
  }
  base::Result<wads::play::Started> Spawn(const base::Context&, const wads::Metadata&,
                                          const wads::play::Request& req) override {
    requests.push_back(req);
    auto engine = std::make_shared<launcher::Engine>(std::make_unique<EndedProcess>(), nullptr,
                                                     launcher::Plan{}, std::nullopt, "", nullptr,
                                                     nullptr, nullptr);
    return wads::play::Started{{}, engine};
  }
  std::vector<wads::play::Request> requests;
};

// Records each WAD name it is asked to record and then fails with "disk full".
class FailingRecorder : public wads::play::SessionRecorder {
 public:
  base::Result<std::vector<wads::play::SessionRef>> ListByWAD(const std::string&,
                                                              std::vector<base::Error>*) override {
    return std::vector<wads::play::SessionRef>();
  }
  base::Status Record(const std::string&, const wads::play::SessionBuild& build) override {
    recorded.push_back(build.wad_name);
    return base::Fail(base::Error::New("disk full"));
  }
  base::Result<launcher::SessionResult> Replay(const base::Context&, const std::string&,
                                               const wads::play::Request&) override {
    return launcher::SessionResult{};
  }
  base::Result<std::shared_ptr<launcher::Engine>> ReplaySpawn(const base::Context&,
                                                              const std::string&,
                                                              const wads::play::Request&) override {
    return base::Fail(base::Error::New("no replay expected"));
  }
  base::Status Touch(const std::string&) override { return {}; }
  std::vector<std::string> recorded;
};

// Gives a page for any query, so a no-match error can carry a suggestion.
class WikiWithPage : public wads::play::WikiSuggester {
 public:
  base::Result<std::optional<doomwiki::Suggestion>> Lookup(const base::Context&,
                                                           const std::string& query) override {
    doomwiki::Suggestion s;
    s.query = query;
    s.page_title = "Eviternity";
    s.page_url = "https://doomwiki.org/wiki/Eviternity";
    return std::optional<doomwiki::Suggestion>(s);
  }
};

// Members are built in declaration order, so the stubs exist before runner's initializer calls
// MakePlayer.
struct Pipeline {
  std::shared_ptr<OneSource> source = std::make_shared<OneSource>();
  std::shared_ptr<MapCatalog> catalog = std::make_shared<MapCatalog>();
  std::shared_ptr<SpawnRecorder> launch = std::make_shared<SpawnRecorder>();
  std::shared_ptr<FailingRecorder> recorder = std::make_shared<FailingRecorder>();
  PlayRunner runner{MakePlayer()};

  std::shared_ptr<wads::play::Player> MakePlayer() {
    wads::Metadata md;
    md.name = "sunlust";
    md.launch.engine = "dsda-doom";
    md.launch.iwad = "DOOM2";
    // The catalog holds only the lower-case "sunlust", under the exact key.
    catalog->wads["sunlust"] = md;
    auto player = std::make_shared<wads::play::Player>(wads::play::New(
        source,
        [](const std::string& p, const std::string& shown) {
          return wads::play::UnpackArchive(p, shown);
        },
        [](const std::string&) -> base::Result<wads::inspect::Draft> {
          return base::Fail(base::Error::New("no inspection expected"));
        },
        std::make_shared<NoQuestions>(), catalog, std::make_shared<AllInstalled>(), launch,
        recorder));
    player->SetWikiSuggester(std::make_shared<WikiWithPage>());
    return player;
  }
};

TEST(PlayRunnerTest, RunSpawnHandsTheWarpAndOneWriterToTheEngineAndKeepsTheExitStep) {
  Pipeline p;
  auto out = std::make_shared<RecordingWriter>();
  auto spawned =
      p.runner.RunSpawn(base::Background(), "sunlust", {"fast", "DOOM2", "dsda-doom", "1 5", out});
  ASSERT_TRUE(spawned) << spawned.error().Message();
  ASSERT_EQ(p.launch->requests.size(), 1u);
  const wads::play::Request& req = p.launch->requests[0];
  EXPECT_EQ(req.raw_args, (std::vector<std::string>{"-warp", "1", "5"}));
  EXPECT_EQ(req.stdout_writer, out);
  EXPECT_EQ(req.stderr_writer, out);
  EXPECT_EQ(req.profile, "fast");
  // No input went to the source's Resolve, which shows the cataloged launch skipped the search.
  EXPECT_TRUE(p.source->resolved.empty()) << "a cataloged name is launched without a search";

  // A name the library does not hold is not searched for, though a source knows it.
  auto gone = p.runner.RunSpawn(base::Background(), "Sunlust", {});
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(wads::play::ErrNotCataloged())) << gone.error().Message();
  EXPECT_TRUE(p.source->resolved.empty());
  EXPECT_EQ(p.launch->requests.size(), 1u);

  ASSERT_TRUE(spawned->engine);
  ASSERT_TRUE(spawned->on_exit);
  EXPECT_TRUE(p.recorder->recorded.empty()) << "the session is recorded only after the exit";
  // The engine has run by now: a session that could not be recorded does not fail the exit.
  spawned->on_exit();
  EXPECT_EQ(p.recorder->recorded, std::vector<std::string>{"sunlust"});
}

TEST(PlayRunnerTest, AddSearchesEvenForACatalogedNameAndPassesTheNoMatchErrorOn) {
  Pipeline p;
  // The search resolves "Sunlust" to a match, and the result names the catalog's existing
  // "sunlust" with its cached copy.
  auto added = p.runner.Add(base::Background(), "Sunlust");
  ASSERT_TRUE(added) << added.error().Message();
  EXPECT_EQ(added->name, "sunlust");
  EXPECT_EQ(added->note, "Already cataloged as \"sunlust\" \u2014 using cached copy");
  EXPECT_TRUE(added->cached);

  // No source match: the pipeline's NoMatchError comes through with the wiki suggestion.
  auto none = p.runner.Add(base::Background(), "eviternity");
  ASSERT_FALSE(none);
  const auto* no_match = base::As<wads::play::NoMatchError>(none.error());
  ASSERT_NE(no_match, nullptr) << none.error().Message();
  ASSERT_TRUE(no_match->suggestion);
  EXPECT_EQ(no_match->suggestion->page_title, "Eviternity");
  EXPECT_EQ(p.source->resolved, (std::vector<std::string>{"Sunlust", "eviternity"}));
  EXPECT_TRUE(p.launch->requests.empty()) << "an add launches nothing";
}

// ---- The opener and the log sink ----

class RecordingInteraction : public testing::ScriptedInteraction {
 public:
  base::Status OpenPath(const QString& path) override {
    // Records, for each call, whether it ran on the application's thread.
    on_ui.push_back(OnUIThreadNow());
    return ScriptedInteraction::OpenPath(path);
  }
  static bool OnUIThreadNow() { return QThread::currentThread() == qApp->thread(); }
  std::vector<bool> on_ui;
};

TEST(WindowsEditorTest, OpensThePathAsItStandsOnTheUIThreadFromAnyThread) {
  RecordingInteraction interaction;
  WindowsEditor editor(interaction);
  // Spaces, quotes, an ampersand, a caret and a pipe must reach OpenPath unchanged.
  const std::string path = "/data/wads/tom & \"jerry\" ^|x";
  ASSERT_TRUE(editor.Open(path));
  // The second open comes from another thread and must still run on the UI thread.
  auto from_task = std::async(std::launch::async, [&] { return editor.Open(path + "2"); });
  ASSERT_TRUE(testing::Await(from_task));
  EXPECT_EQ(interaction.opened, (std::vector<QString>{QString::fromStdString(path),
                                                      QString::fromStdString(path + "2")}));
  EXPECT_EQ(interaction.on_ui, (std::vector<bool>{true, true}));

  // Any paths and any name give an empty log path.
  auto log = RealLogs({"/d", "/c", "/k"}).OpenSessionLog("sunlust");
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->empty());
}

}  // namespace
}  // namespace wadwick::shell
