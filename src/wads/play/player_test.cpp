/*
 * Drives the Player through fakes of every port and checks both entry points, Run and RunSpawn,
 * against one shared table of cases. Each case gets a fresh World whose fakes log every call:
 * resolutions, fetches, commits, launches, recordings, replays and questions. An optional setup
 * changes that world before one entry point runs, and the outcome and the logs are then compared
 * with the Want for that entry point. The prompter answers only from scripted queues, so an
 * unscripted question fails the request, and answers left unused show a question that was expected
 * but never asked. Separate tests cover draft naming, wiki suggestions, session texts, the exit
 * step's lifetime, HashFile and folders used in place.
 */
#include "wads/play/player.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/strfmt.h"
#include "base/unicode.h"
#include "engines/common/digest.h"
#include "testsupport/env.h"
#include "testsupport/tempdir.h"

namespace wadwick::wads::play {
namespace {

using testsupport::TempDir;

// Builds an error whose message is exactly `text`, so the table can compare whole messages as
// plain strings.
base::Error Err(const std::string& text) { return base::Error::New(text); }

// ---- Fakes of every port ----

class FakeSource : public source::Source {
 public:
  // Logs the input before anything else, so a case can prove that the fast path never searched. A
  // set resolve_err fails every resolution. An input with no entry in `matches` gives an empty
  // list rather than an error, and the Player turns that into its no-matches failure.
  base::Result<std::vector<source::Match>> Resolve(const base::Context&,
                                                   const std::string& input) override {
    resolved.push_back(input);
    if (resolve_err) return base::Fail(resolve_err);
    auto it = matches.find(input);
    if (it == matches.end()) return std::vector<source::Match>();
    return it->second;
  }
  base::Result<source::FetchResult> Fetch(const base::Context&, const source::Match& m) override {
    // Logs the match id first, even when the fetch then fails. A match with no scripted
    // FetchResult fails with a message naming the id, so a search that should have stopped at a
    // cataloged WAD would surface as this error.
    fetched.push_back(m.id);
    auto it = fetches.find(m.id);
    if (it == fetches.end()) return base::Fail(Err("fetch: nothing at " + m.id));
    return it->second;
  }

  // Keyed by the exact input text, case included, so "sunlust" (the catalog name) and "Sunlust" (a
  // search that leads to it) are different lookups.
  std::map<std::string, std::vector<source::Match>> matches;  // by input
  std::map<std::string, source::FetchResult> fetches;         // by match id
  // When set, this error fails every Resolve call after the input has been logged.
  base::Error resolve_err;
  // Inputs resolved and match ids fetched, in call order, for the cases' checks.
  std::vector<std::string> resolved, fetched;
};

// Answers from scripted queues; a question nobody scripted fails, so an unexpected prompt shows.
class FakePrompter : public Prompter {
 public:
  // Every confirmation the Player asks is expected to default to yes. A question with a no default
  // fails the test at once, with the question in the failure.
  base::Result<bool> Confirm(const std::string& q, bool default_yes) override {
    asked.push_back(q);
    EXPECT_TRUE(default_yes) << q;
    // Running out of scripted answers turns the question into an error, which becomes the
    // request's failure, so an unexpected prompt cannot pass unnoticed.
    if (confirms.empty()) return base::Fail(Err("unexpected question: " + q));
    bool a = confirms.front();
    confirms.pop_front();
    return a;
  }
  // Keeps the offered options alongside the question, so cases can check the exact labels and
  // their order. An index outside the options is returned as scripted, which lets cases probe
  // out-of-range answers.
  base::Result<int> Choose(const std::string& q, const std::vector<std::string>& opts) override {
    asked.push_back(q);
    options.push_back(opts);
    if (choices.empty()) return base::Fail(Err("unexpected question: " + q));
    int a = choices.front();
    choices.pop_front();
    return a;
  }
  // Logs the question as "q [def]", so the expected question list also shows the default that each
  // text prompt offered, such as "Engine: [dsda-doom]".
  base::Result<std::string> AskString(const std::string& q, const std::string& def) override {
    asked.push_back(q + " [" + def + "]");
    if (strings.empty()) return base::Fail(Err("unexpected question: " + q));
    std::string a = strings.front();
    strings.pop_front();
    return a;
  }

  // Each queue is consumed from the front, one answer per question of its kind. Confirms, choices
  // and strings are independent, so their relative order never matters.
  std::deque<bool> confirms;
  std::deque<int> choices;
  std::deque<std::string> strings;
  // Every question of all three kinds, in the order asked; the table compares this list exactly.
  std::vector<std::string> asked;
  // One options list per Choose call, in call order.
  std::vector<std::vector<std::string>> options;
};

class FakeCatalog : public Catalog {
 public:
  // One commit as it reached the catalog: the name, the record the Player's builder produced, and
  // the names of the files in the staged folder.
  struct Committed {
    std::string name;
    wads::Metadata md;
    std::vector<std::string> staged_files;
  };

  // Mirrors a library commit. It first reads what is kept under `name`, and an unreadable entry
  // aborts before the builder runs, which is how an unreadable per-WAD file is never overwritten.
  // The builder receives the old record when there is one; that is how re-adding can carry the
  // user's settings forward. The result then replaces the entry.
  base::Result<wads::Metadata> Commit(const std::string& staged, const std::string& name,
                                      const RecordBuilder& build) override {
    auto kept = Exists(name);
    if (!kept) return base::Fail(kept.error());
    auto md = build(*kept);
    if (!md) return base::Fail(md.error());
    commits.push_back({name, *md, testsupport::Names(staged)});
    entries.insert_or_assign(name, *md);
    unmended.erase(name);  // the new version stands whole
    return md;
  }
  // A fixed path that touches no disk; nothing is read from it.
  std::string Dir(const std::string& name) override { return "/data/wads/" + name; }
  // Three outcomes: no entry gives an empty optional; an entry holding an error fails, as an
  // unreadable per-WAD file would; otherwise a copy of the stored record is returned.
  base::Result<std::optional<wads::Metadata>> Exists(const std::string& name) override {
    auto it = entries.find(name);
    if (it == entries.end()) return std::optional<wads::Metadata>();
    if (!it->second) return base::Fail(it->second.error());
    return std::optional<wads::Metadata>(*it->second);
  }
  // Unlike Exists, a name that is not in the library is an error here.
  base::Result<wads::Metadata> Read(const std::string& name) override {
    auto found = Exists(name);
    if (!found) return base::Fail(found.error());
    if (!*found) return base::Fail(Err("not cataloged"));
    return **found;
  }

  // Only names in `unmended` fail, each with an UnmendedError built from Torn. A successful Commit
  // of that name removes it again, so a re-add mends it.
  base::Status RequireMended(const std::string& name) override {
    if (!unmended.contains(name)) return {};
    return base::Fail(wads::UnmendedError(Torn(name)));
  }
  // What the library tells of the WAD `name` when a change of it could not be mended.
  static wads::UnmendedWAD Torn(const std::string& name) {
    // Gives the same value every time for a name, so a case can build the expected message with
    // wads::UnmendedText before the request runs.
    return {name, {"/data/wads/." + name + ".damaged-0123456789abcdef"}, {}, {}, true};
  }

  std::map<std::string, base::Result<wads::Metadata>> entries;  // an error: an unreadable file
  std::vector<Committed> commits;
  // Filled by a case's setup; each name in it is refused by RequireMended until a commit of that
  // name.
  std::set<std::string> unmended;  // WADs whose change could not be mended
};

class FakeChecker : public EngineChecker {
 public:
  // Ids are matched exactly as stored, so a mixed-case engine id from a per-WAD file only counts
  // as installed once the Player has lower-cased it.
  bool EngineInstalled(const std::string& id) override { return engines.count(id) > 0; }
  std::vector<std::string> EnginePriority() override { return priority; }
  // Upper-cases the name before the lookup, so "doom2" and "DOOM2" are the same IWAD. `iwads` must
  // therefore hold upper-case names.
  bool IWADRegistered(const std::string& name) override {
    return iwads.count(base::ToUpper(name)) > 0;
  }
  // Logs "engine <id>" before checking install_err. On success the engine counts as installed for
  // every later check in the same request.
  base::Status InstallEngine(const base::Context&, const std::string& id) override {
    installs.push_back("engine " + id);
    if (install_err) return base::Fail(install_err);
    engines.insert(id);
    return {};
  }
  base::Status InstallFreedoom(const base::Context&) override {
    installs.push_back("freedoom");
    if (install_err) return base::Fail(install_err);
    iwads.insert({"FREEDOOM1", "FREEDOOM2"});
    return {};
  }
  std::optional<std::string> ResolveIWAD(const std::string& name) override {
    if (IWADRegistered(name)) return name;
    static const std::map<std::string, std::string> fallback = {{"DOOM2", "FREEDOOM2"},
                                                                {"DOOM", "FREEDOOM1"}};
    auto it = fallback.find(base::ToUpper(name));
    if (it != fallback.end() && IWADRegistered(it->second)) return it->second;
    return std::nullopt;
  }
  // Empty unless a case sets it; an empty default means there is no default IWAD.
  std::string DefaultIWAD() override { return default_iwad; }

  // The default world has one engine installed, one IWAD registered, and a priority list whose
  // first entry carries a version after '@'. The priority list is what the draft's engine and
  // engine_version are filled from.
  std::set<std::string> engines = {"dsda-doom"};
  std::string default_iwad;
  std::set<std::string> iwads = {"DOOM2"};
  std::vector<std::string> priority = {"dsda-doom@0.27.5", "gzdoom"};
  // When set, this error fails both kinds of install after they have been logged.
  base::Error install_err;
  std::vector<std::string> installs;
};

// A process with a fixed id whose Wait succeeds at once, so nothing in these tests blocks on an
// engine.
class FakeProcess : public sys::Process {
 public:
  int PID() const override { return 42; }
  base::Status Wait() override { return {}; }
};

// An engine over the fake process with every other part empty. The tests only check whether a
// handle came back, never what is inside it.
std::shared_ptr<launcher::Engine> MakeEngine() {
  return std::make_shared<launcher::Engine>(std::make_unique<FakeProcess>(), nullptr,
                                            launcher::Plan{}, std::nullopt, "", nullptr, nullptr,
                                            nullptr);
}

class FakeLauncher : public Launcher {
 public:
  struct Call {
    wads::Metadata md;
    Request req;
  };
  // Logs the record and the request exactly as the Player passed them, so cases can see the
  // engine, IWAD and override the Player resolved. An error set in `err` fails the launch after it
  // has been logged.
  base::Result<LaunchInfo> Launch(const base::Context&, const wads::Metadata& md,
                                  const Request& req) override {
    calls.push_back({md, req});
    if (err) return base::Fail(err);
    return Info();
  }
  base::Result<Started> Spawn(const base::Context&, const wads::Metadata& md,
                              const Request& req) override {
    calls.push_back({md, req});
    if (err) return base::Fail(err);
    LaunchInfo info = Info();
    info.session = {};
    return Started{info, MakeEngine()};
  }
  // The snapshot warning lets Run's checks tell a fresh launch from a replay, whose warning is
  // "replayed". The engine version is what the session build records, even when the request asked
  // for another.
  static LaunchInfo Info() {
    LaunchInfo info;
    info.session.snapshot_warning = "from the engine run";
    info.resolved_profile.name = "resolved";
    info.engine_version = "0.27.5";
    return info;
  }

  // One error fails both Launch and Spawn alike.
  base::Error err;
  std::vector<Call> calls;
};

class FakeRecorder : public SessionRecorder {
 public:
  struct Rec {
    std::string id;
    SessionBuild build;
  };
  // Logs the WAD name first, so cases can prove that an unmended WAD's sessions were never listed.
  // list_err fails the whole listing. Otherwise the unreadable errors are appended to `bad` when
  // it is given, and the sessions are returned in their stored order.
  base::Result<std::vector<SessionRef>> ListByWAD(const std::string& wad,
                                                  std::vector<base::Error>* bad) override {
    listed.push_back(wad);
    if (list_err) return base::Fail(list_err);
    if (bad != nullptr) bad->insert(bad->end(), unreadable.begin(), unreadable.end());
    return sessions;
  }
  // The attempt is logged before record_err is checked, so the disk-full case sees exactly one
  // record yet still gets the error.
  base::Status Record(const std::string& id, const SessionBuild& build) override {
    records.push_back({id, build});
    if (record_err) return base::Fail(record_err);
    return {};
  }
  // Keeps the writer it was handed, so the table can check that a replay's output goes where a
  // fresh launch's would. The snapshot warning "replayed" marks a replay in Run's result.
  base::Result<launcher::SessionResult> Replay(const base::Context&, const std::string& id,
                                               const Request& request) override {
    replays.push_back("replay " + id);
    replay_out = request.stdout_writer;
    launcher::SessionResult r;
    r.snapshot_warning = "replayed";
    return r;
  }
  base::Result<std::shared_ptr<launcher::Engine>> ReplaySpawn(const base::Context&,
                                                              const std::string& id,
                                                              const Request& request) override {
    replays.push_back("spawn " + id);
    replay_out = request.stdout_writer;
    return MakeEngine();
  }
  base::Status Touch(const std::string&) override { return {}; }

  // Offered in this order; a chosen index counts from the front of this list.
  std::vector<SessionRef> sessions;
  std::vector<base::Error> unreadable;  // reported by ListByWAD
  // list_err fails ListByWAD; record_err fails Record after the attempt has been logged.
  base::Error list_err, record_err;
  std::vector<std::string> listed, replays;
  std::shared_ptr<base::Writer> replay_out;  // the output writer the last replay was given
  std::vector<Rec> records;
};

class FakeWiki : public WikiSuggester {
 public:
  // Always suggests a page and echoes the query, so a test can check that a suggestion is attached
  // exactly when a suggester is set.
  base::Result<std::optional<doomwiki::Suggestion>> Lookup(const base::Context&,
                                                           const std::string& query) override {
    doomwiki::Suggestion s;
    s.query = query;
    s.page_title = "Going Down";
    return std::optional<doomwiki::Suggestion>(s);
  }
};

// ---- The world a request runs in ----

wads::Metadata Cataloged(const std::string& name, const std::string& engine = "dsda-doom",
                         const std::string& iwad = "DOOM2") {
  // A library record with one file named after the WAD. Only "sunlust" gets a title, which the
  // session build's display name is later checked against.
  wads::Metadata md;
  md.name = name;
  md.title = name == "sunlust" ? "Sunlust" : "";
  md.launch.engine = engine;
  md.launch.iwad = iwad;
  md.files = {name + ".wad"};
  return md;
}

// A session on the default engine and version, with no play time or profile, enough for the
// session question to list it.
SessionRef Ref(const std::string& id) {
  SessionRef r;
  r.id = id;
  r.engine_id = "dsda-doom";
  r.engine_version = "0.27.5";
  return r;
}

// The content of the local WAD file; HashFile of that file must give kMyWadSHA, which the local
// cases expect in the committed source.
const char kMyWadBytes[] = "PWAD my wad";
// SHA-256 of kMyWadBytes.
const char kMyWadSHA[] = "930b5e87e39d69d19b43dd10c3116c10ee6b8ecf2b42f2f8d9103f41bf6e1702";

// One request's whole environment. The fakes are shared pointers, so a test can keep one alive
// after the World is gone.
struct World {
  TempDir tmp;
  std::shared_ptr<FakeSource> src = std::make_shared<FakeSource>();
  std::shared_ptr<FakePrompter> prompt = std::make_shared<FakePrompter>();
  std::shared_ptr<FakeCatalog> catalog = std::make_shared<FakeCatalog>();
  std::shared_ptr<FakeChecker> checker = std::make_shared<FakeChecker>();
  std::shared_ptr<FakeLauncher> launch = std::make_shared<FakeLauncher>();
  std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
  std::shared_ptr<WikiSuggester> wiki;
  // When false, Make passes a null recorder: nothing is recorded and no session is offered.
  bool with_recorder = true;
  inspect::Draft draft;  // what the inspection reports
  // Staged paths handed to the inspection, in call order.
  std::vector<std::string> inspected;
  std::string mywad;  // a real file the local source "fetches"

  // The library holds only "sunlust". Three inputs can be resolved: the local file's path, with
  // one match fetched in place; "going down", with two matches whose fetches both deliver the
  // local file; and "Sunlust", whose match leads to the cataloged WAD but has no scripted fetch,
  // so any fetch of it fails.
  World() {
    catalog->entries.emplace("sunlust", Cataloged("sunlust"));
    mywad = tmp.Write("in/mywad.wad", kMyWadBytes);
    // The first two fields of a match are joined with two spaces in the pick question's options;
    // the third is the id that Fetch looks up.
    src->matches[mywad] = {{"mywad.wad", "mywad.wad", mywad, "", "", 0}};
    src->fetches[mywad] = {mywad, mywad, "local"};
    src->matches["going down"] = {
        {"Going Down", "idgames://levels/doom2/gd.zip", "g|gd.zip", "Cyriak", "2010", 2},
        {"Going Down 2", "idgames://levels/doom2/gd2.zip", "g|gd2.zip", "Someone", "2020", 2}};
    // Both fetches stage the same local bytes, so whichever match is picked commits the same
    // files; only the match id, source url and author details differ.
    src->fetches["g|gd.zip"] = {mywad, "http://mirror/gd.zip", "idgames"};
    src->fetches["g|gd2.zip"] = {mywad, "http://mirror/gd2.zip", "idgames"};
    src->matches["Sunlust"] = {
        {"Sunlust", "idgames://levels/doom2/sunlust.zip", "s|sunlust.zip", "", "", 2}};
    // The inspection's default answer, consistent with the local file: one WAD on one IWAD and no
    // engine, so the engine comes from the priority list.
    draft.name = "staged";
    draft.iwad = "DOOM2";
    draft.files = {"mywad.wad"};
  }

  Player Make() {
    // The real unpacker runs, so staging the local file and the folder cases read real files in
    // the temporary directory.
    Unpacker unpack = [](const std::string& path, const std::string& shown) {
      return UnpackArchive(path, shown);
    };
    // Captures the World itself and returns `draft` as it is when called, so the World must
    // outlive every request the Player makes.
    Inspection inspection = [this](const std::string& staged) -> base::Result<inspect::Draft> {
      inspected.push_back(staged);
      return draft;
    };
    Player p = New(src, unpack, inspection, prompt, catalog, checker, launch,
                   with_recorder ? recorder : nullptr);
    // Set after New, which builds a Player without a suggester; a null wiki means none is asked.
    p.SetWikiSuggester(wiki);
    return p;
  }
};

// ---- One table over both entry points ----

struct Want {
  std::string error;                // the whole message; empty: success
  std::string reason;               // Run only
  std::string note;                 // Run only
  std::optional<std::string> name;  // Run only: the result's canonical name, when given
  // Run's result flag only; RunSpawn is checked through `handle` and `on_exit` instead.
  bool launched = false;
  std::optional<std::string> recorded;  // the id recorded (after the exit step for RunSpawn)
  std::string replayed;                 // "replay <id>" / "spawn <id>"
  // Whether any commit happened. It also decides, with in_library, whether a failure must carry
  // AddedError.
  bool committed = false;
  bool handle = false;   // RunSpawn only: an engine handle came back
  bool on_exit = false;  // RunSpawn only
  // A failure after the search led to this WAD, already in the library (no commit).
  std::string in_library;
};

// setup runs on the fresh world before the request is copied and its input filled in; check runs
// last and is told which entry point ran.
struct Case {
  std::string name;
  std::function<void(World&)> setup;
  Request req;
  Want run, spawn;
  // Compared exactly against the prompter's log for both entry points, unless spawn_asked replaces
  // it for RunSpawn.
  std::vector<std::string> asked;  // every question, the same for both entry points
  std::function<void(World&, bool spawn)> check;
  // RunSpawn's questions where they differ from Run's.
  std::optional<std::vector<std::string>> spawn_asked = std::nullopt;
};

// A request that sets only the input; every flag keeps its default.
Request In(std::string input) {
  Request r;
  r.input = std::move(input);
  return r;
}

// Edits a copy and returns it, so a table row can set request flags inline.
template <typename F>
Request With(Request r, F f) {
  f(r);
  return r;
}

// The full existing-sessions question for "sunlust", compared verbatim with what the prompter was
// asked.
const char kSessionsQ[] =
    "Existing sessions for \"sunlust\" (sorted by last played):\nWhat do you want to do?";

// Replaces all three queues. Queues left out become empty, so any question of those kinds fails
// the request.
void Answer(World& w, std::deque<bool> confirms, std::deque<int> choices = {},
            std::deque<std::string> strings = {}) {
  w.prompt->confirms = std::move(confirms);
  w.prompt->choices = std::move(choices);
  w.prompt->strings = std::move(strings);
}

// A launch that both entry points make the same way: Run launches and records at once,
// RunSpawn hands back the engine and the exit step that records.
Want Launched(std::string note = "", std::string id = "", bool committed = false) {
  // Setting `recorded` to `id` means exactly one record is expected under that id. An empty id is
  // what a new session is recorded under here, and "s2" means the second session is updated.
  Want w;
  w.note = std::move(note);
  w.launched = true;
  w.recorded = std::move(id);
  w.committed = committed;
  w.handle = true;
  w.on_exit = true;
  return w;
}
// Leaves `recorded` unset, `launched` false and no handle, so nothing may be recorded, replayed or
// started.
Want Failed(std::string error, bool committed = false) {
  Want w;
  w.error = std::move(error);
  w.committed = committed;
  return w;
}
Want CancelledRun(std::string name = "") {
  // `name` is always set, so the result's canonical name is checked too: empty when the request
  // stopped before any WAD was known, or the WAD's name after a session question.
  Want w;
  w.reason = kReasonUserCancelled;
  w.name = std::move(name);
  return w;
}

// Builds the table afresh on each call, so lambdas that capture locals stay valid.
std::vector<Case> Cases() {
  // The exact confirmation for the default draft: the engine line notes that it came from the
  // priority list, because the inspection named none.
  const std::string draft_q =
      "Detected: engine=dsda-doom iwad=DOOM2 files=[mywad.wad]\n  · engine=dsda-doom: filled "
      "from default_engines priority list\n— looks right?";
  // RunSpawn's launch matches Run's except that it carries no note.
  Want spawn_launched = Launched();
  spawn_launched.note = "";  // RunSpawn makes no notes
  std::vector<Case> cases;

  cases.push_back({"cataloged name takes the fast path",
                   nullptr,
                   In("sunlust"),
                   Launched(),
                   spawn_launched,
                   {},
                   [](World& w, bool) {
                     // The catalog name is played directly, without a single resolution.
                     EXPECT_TRUE(w.src->resolved.empty());
                     ASSERT_EQ(w.launch->calls.size(), 1u);
                     EXPECT_EQ(w.launch->calls[0].md.name, "sunlust");
                   }});

  cases.push_back({"local WAD added and launched",
                   [](World& w) { Answer(w, {true}); },
                   In(""),  // filled with the local path in the test
                   Launched("", "", true),
                   Launched("", "", true),
                   {draft_q},
                   [](World& w, bool) {
                     ASSERT_EQ(w.catalog->commits.size(), 1u);
                     const auto& c = w.catalog->commits[0];
                     EXPECT_EQ(c.name, "mywad");
                     EXPECT_EQ(c.staged_files, std::vector<std::string>{"mywad.wad"});
                     wads::Metadata want;
                     want.name = "mywad";
                     want.source = {"local", w.mywad, kMyWadSHA};
                     want.launch.engine = "dsda-doom";
                     want.launch.engine_version = "0.27.5";
                     want.launch.iwad = "DOOM2";
                     want.files = {"mywad.wad"};
                     EXPECT_EQ(c.md, want);
                     // The committed record goes to the launch as it is.
                     ASSERT_EQ(w.launch->calls.size(), 1u);
                     EXPECT_EQ(w.launch->calls[0].md, want);
                   }});

  // Answering 1 picks the second match, so only its id is fetched, and its author, year and source
  // url reach the record; its name is taken from the fetched file name.
  cases.push_back(
      {"idgames search with two matches and a pick",
       [](World& w) { Answer(w, {true}, {1}); },
       In("going down"),
       Launched("", "", true),
       Launched("", "", true),
       {"Pick a match:", draft_q},
       [](World& w, bool) {
         EXPECT_EQ(w.prompt->options[0],
                   (std::vector<std::string>{"Going Down  idgames://levels/doom2/gd.zip",
                                             "Going Down 2  idgames://levels/doom2/gd2.zip"}));
         EXPECT_EQ(w.src->fetched, std::vector<std::string>{"g|gd2.zip"});
         ASSERT_EQ(w.catalog->commits.size(), 1u);
         const wads::Metadata& md = w.catalog->commits[0].md;
         EXPECT_EQ(md.name, "gd2");
         EXPECT_EQ(md.author, "Someone");
         EXPECT_EQ(md.year, "2020");
         EXPECT_EQ(md.source.kind, "idgames");
         EXPECT_EQ(md.source.url, "http://mirror/gd2.zip");
       }});

  // 2 is one past the two matches and -1 is outside them too: Run ends with the cancelled reason
  // and RunSpawn with "user cancelled", and neither fetches anything.
  for (int answer : {2, -1}) {
    Want spawn = Failed("user cancelled");
    cases.push_back({"match choice answered " + std::to_string(answer) + " cancels",
                     [answer](World& w) { Answer(w, {}, {answer}); },
                     In("going down"),
                     CancelledRun(),
                     spawn,
                     {"Pick a match:"},
                     [](World& w, bool) { EXPECT_TRUE(w.src->fetched.empty()); }});
  }

  // With `yes`, the first match is taken without asking and only its id is fetched.
  cases.push_back(
      {"yes takes the first of several matches without asking",
       nullptr,
       With(In("going down"), [](Request& r) { r.yes = true; }),
       Launched("", "", true),
       Launched("", "", true),
       {},
       [](World& w, bool) { EXPECT_EQ(w.src->fetched, std::vector<std::string>{"g|gd.zip"}); }});

  // "Sunlust" resolves to a match that leads to the cataloged "sunlust". Nothing is fetched, which
  // the missing fetch script would otherwise turn into an error; Run adds a note about the cached
  // copy.
  cases.push_back({"redirect to a cataloged WAD fetches nothing",
                   nullptr,
                   In("Sunlust"),
                   Launched("Already cataloged as \"sunlust\" — using cached copy"),
                   spawn_launched,
                   {},
                   [](World& w, bool) {
                     EXPECT_EQ(w.src->resolved, std::vector<std::string>{"Sunlust"});
                     EXPECT_TRUE(w.src->fetched.empty());
                   }});

  {
    // Added again, the WAD that is there says what keeps it from playing, as the first add did.
    Want failed = Failed(
        "IWAD DOOM2 not registered (run `wadwick iwad import <path>` or `wadwick iwad install "
        "freedoom`)");
    // Both entry points fail after the search led to a WAD already in the library, so the error
    // must carry AddedError naming "sunlust" though nothing was committed.
    failed.in_library = "sunlust";
    cases.push_back(
        {"a redirect that cannot go on names the WAD as in the library",
         [](World& w) {
           w.checker->iwads.clear();
           Answer(w, {false});
         },
         In("Sunlust"),
         failed,
         failed,
         {"IWAD DOOM2 not registered. Install Freedoom (FREEDOOM2) as a free stand-in?"},
         [](World& w, bool) { EXPECT_TRUE(w.src->fetched.empty()); }});
  }

  // Only "sunlust" exists, so it plays. The other three inputs fail as gone without any
  // resolution, "Sunlust" included, although a source resolves it, and so does the path-like
  // "../sunlust".
  for (const std::string input : {"sunlust", "gone", "Sunlust", "../sunlust"}) {
    // Only the WAD of that name: one gone from the library is never searched for, not even
    // when a source knows the name.
    const bool there = input == "sunlust";
    const std::string gone = "WAD " + input + " is no longer in the library";
    cases.push_back({"cataloged only: " + input,
                     nullptr,
                     With(In(input), [](Request& r) { r.cataloged = true; }),
                     there ? Launched() : Failed(gone),
                     there ? spawn_launched : Failed(gone),
                     {},
                     [there](World& w, bool) {
                       EXPECT_TRUE(w.src->resolved.empty());
                       EXPECT_EQ(w.launch->calls.size(), there ? 1u : 0u);
                     }});
  }

  {
    // A WAD whose change could not be mended is not launched: refused before any question,
    // with what the library tells of it, its sessions neither offered nor replayed. A search
    // that leads to it adds it again, which mends it, and then it plays.
    const std::string torn = wads::UnmendedText(FakeCatalog::Torn("sunlust"));
    // Listed sessions are given as well, so if the refusal came too late the session question
    // would be asked and would fail as unscripted.
    auto unmended = [](World& w) {
      w.catalog->unmended.insert("sunlust");
      w.recorder->sessions = {Ref("s1")};  // its session question would be asked first
    };
    auto nothing_started = [](World& w, bool) {
      EXPECT_TRUE(w.launch->calls.empty());
      EXPECT_TRUE(w.recorder->listed.empty());
      EXPECT_TRUE(w.recorder->replays.empty());
    };
    cases.push_back({"an unmended WAD played by its catalog name is refused",
                     unmended,
                     In("sunlust"),
                     Failed(torn),
                     Failed(torn),
                     {},
                     nothing_started});
    cases.push_back({"an unmended WAD played from the library is refused",
                     unmended,
                     With(In("sunlust"), [](Request& r) { r.cataloged = true; }),
                     Failed(torn),
                     Failed(torn),
                     {},
                     nothing_started});
    // Unlike the World's default, the fetch is scripted here, so the search can re-add the WAD.
    // The fake's commit drops the name from `unmended`, and the launch that follows goes through.
    cases.push_back(
        {"a search that leads to an unmended WAD adds it again",
         [](World& w) {
           w.catalog->unmended.insert("sunlust");
           w.src->fetches["s|sunlust.zip"] = {w.mywad, "http://mirror/sunlust.zip", "idgames"};
         },
         With(In("Sunlust"), [](Request& r) { r.yes = true; }),
         Launched("", "", true),
         Launched("", "", true),
         {},
         [](World& w, bool) {
           EXPECT_EQ(w.src->fetched, std::vector<std::string>{"s|sunlust.zip"});
           ASSERT_EQ(w.catalog->commits.size(), 1u);
           EXPECT_EQ(w.catalog->commits[0].name, "sunlust");
           ASSERT_EQ(w.launch->calls.size(), 1u);
         }});
  }

  // No engine in the record: chosen as the engine selector's Default chooses, never offered
  // for install under an empty id.
  auto no_engine = [](std::set<std::string> installed, std::vector<std::string> priority) {
    return [installed, priority](World& w) {
      w.catalog->entries.insert_or_assign("sunlust", Cataloged("sunlust", ""));
      w.checker->engines = installed;
      w.checker->priority = priority;
    };
  };
  // The chosen engine must reach both the launch and the session build, while the WAD's record
  // stays uncommitted.
  auto launched_on = [](std::string engine) {
    return [engine](World& w, bool) {
      ASSERT_EQ(w.launch->calls.size(), 1u);
      EXPECT_EQ(w.launch->calls[0].md.launch.engine, engine);
      ASSERT_EQ(w.recorder->records.size(), 1u);
      EXPECT_EQ(w.recorder->records[0].build.engine_id, engine);
      EXPECT_TRUE(w.catalog->commits.empty());  // the choice is not written into the WAD
    };
  };
  cases.push_back({"no engine: the first installed of default_engines",
                   no_engine({"gzdoom"}, {"dsda-doom@0.27.5", "GZDoom"}),
                   In("sunlust"),
                   Launched(),
                   spawn_launched,
                   {},
                   launched_on("gzdoom")});
  // With nothing installed, the entry with nothing before '@' is passed over, and the next entry's
  // engine is the one offered for install.
  cases.push_back({"no engine and none installed: the first of default_engines is offered",
                   [no_engine](World& w) {
                     no_engine({}, {" @1.0", "dsda-doom@0.27.5", "gzdoom"})(w);
                     Answer(w, {true});
                   },
                   In("sunlust"),
                   Launched(),
                   spawn_launched,
                   {"engine \"dsda-doom\" is required but not installed. Install latest now?"},
                   launched_on("dsda-doom")});
  {
    // No priority list means no engine can be chosen; registered IWADs are cleared as well, so the
    // IWAD question would show if it came first.
    const std::string none =
        "sunlust names no engine and no default engine is set: choose an engine or set "
        "default_engines";
    cases.push_back({"no engine and no default_engines fails before any question",
                     [no_engine](World& w) {
                       no_engine({"dsda-doom"}, {})(w);
                       w.checker->iwads.clear();
                     },
                     In("sunlust"),
                     Failed(none),
                     Failed(none),
                     {},
                     [](World& w, bool) { EXPECT_TRUE(w.launch->calls.empty()); }});
  }

  // No suggester is set, so the failure comes without a suggestion.
  cases.push_back({"no match and no wiki",
                   nullptr,
                   In("nothing at all"),
                   Failed("no matches for \"nothing at all\""),
                   Failed("no matches for \"nothing at all\""),
                   {},
                   nullptr});
  // The suggestion itself is checked in NoMatchCarriesTheWikiSuggestion below.
  cases.push_back({"no match with a wiki suggestion",
                   [](World& w) { w.wiki = std::make_shared<FakeWiki>(); },
                   In("nothing at all"),
                   Failed("no matches for \"nothing at all\""),
                   Failed("no matches for \"nothing at all\""),
                   {},
                   nullptr});

  cases.push_back({"IWAD missing, Freedoom accepted",
                   [](World& w) {
                     w.checker->iwads.clear();
                     Answer(w, {true});
                   },
                   In("sunlust"),
                   Launched("Using FREEDOOM2 as stand-in for DOOM2"),
                   spawn_launched,
                   {"IWAD DOOM2 not registered. Install Freedoom (FREEDOOM2) as a free stand-in?"},
                   [](World& w, bool) {
                     EXPECT_EQ(w.checker->installs, std::vector<std::string>{"freedoom"});
                     ASSERT_EQ(w.launch->calls.size(), 1u);
                     EXPECT_EQ(w.launch->calls[0].md.launch.iwad, "FREEDOOM2");
                     ASSERT_EQ(w.recorder->records.size(), 1u);
                     EXPECT_EQ(w.recorder->records[0].build.iwad_name, "FREEDOOM2");
                   }});
  const std::string not_registered =
      "IWAD DOOM2 not registered (run `wadwick iwad import <path>` or `wadwick iwad install "
      "freedoom`)";
  cases.push_back({"IWAD missing, Freedoom refused",
                   [](World& w) {
                     w.checker->iwads.clear();
                     Answer(w, {false});
                   },
                   In("sunlust"),
                   Failed(not_registered),
                   Failed(not_registered),
                   {"IWAD DOOM2 not registered. Install Freedoom (FREEDOOM2) as a free stand-in?"},
                   [](World& w, bool) {
                     EXPECT_TRUE(w.checker->installs.empty());
                     EXPECT_TRUE(w.launch->calls.empty());
                   }});
  // Run and RunSpawn both commit the new WAD before the IWAD question, so the failure carries
  // AddedError and the WAD stays cataloged.
  cases.push_back(
      {"a new WAD stays cataloged when Freedoom is refused",
       [](World& w) {
         w.checker->iwads.clear();
         Answer(w, {true, false});
       },
       In(""),  // filled with the local path in the test
       Failed(not_registered, true),
       Failed(not_registered, true),
       {draft_q, "IWAD DOOM2 not registered. Install Freedoom (FREEDOOM2) as a free stand-in?"},
       [](World& w, bool) {
         EXPECT_TRUE(w.checker->installs.empty());
         EXPECT_TRUE(w.launch->calls.empty());
       }});
  cases.push_back({"IWAD without a stand-in fails without asking",
                   [](World& w) {
                     w.catalog->entries.insert_or_assign(
                         "sunlust", Cataloged("sunlust", "dsda-doom", "HERETIC"));
                   },
                   In("sunlust"),
                   Failed("IWAD HERETIC not registered (run `wadwick iwad import <path>` or "
                          "`wadwick iwad install freedoom`)"),
                   Failed("IWAD HERETIC not registered (run `wadwick iwad import <path>` or "
                          "`wadwick iwad install freedoom`)"),
                   {},
                   nullptr});
  const std::string no_iwad =
      "sunlust names no IWAD and no default IWAD is set: choose an IWAD or set default_iwad";
  cases.push_back({"a WAD naming no IWAD plays on the default IWAD, its stand-in included",
                   [](World& w) {
                     w.catalog->entries.insert_or_assign("sunlust",
                                                         Cataloged("sunlust", "dsda-doom", ""));
                     w.checker->default_iwad = "doom2";
                     w.checker->iwads = {"FREEDOOM2"};
                     Answer(w, {});
                   },
                   With(In("sunlust"), [](Request& r) { r.yes = true; }),
                   Launched("Using FREEDOOM2 as stand-in for doom2"),
                   spawn_launched,
                   {},
                   [](World& w, bool) {
                     ASSERT_EQ(w.launch->calls.size(), 1u);
                     EXPECT_EQ(w.launch->calls[0].md.launch.iwad, "FREEDOOM2");
                     EXPECT_TRUE(w.catalog->commits.empty());
                   }});
  cases.push_back({"a WAD naming no IWAD without a default fails before anything starts",
                   [](World& w) {
                     w.catalog->entries.insert_or_assign("sunlust",
                                                         Cataloged("sunlust", "dsda-doom", ""));
                   },
                   In("sunlust"),
                   Failed(no_iwad),
                   Failed(no_iwad),
                   {},
                   [](World& w, bool) { EXPECT_TRUE(w.launch->calls.empty()); }});
  cases.push_back({"an IWAD override is passed on as the stand-in it resolved to",
                   [](World& w) { w.checker->iwads = {"FREEDOOM1"}; },
                   With(In("sunlust"),
                        [](Request& r) {
                          r.override_iwad = "doom";
                          r.yes = true;
                        }),
                   Launched("Using FREEDOOM1 as stand-in for doom"),
                   spawn_launched,
                   {},
                   [](World& w, bool) {
                     ASSERT_EQ(w.launch->calls.size(), 1u);
                     EXPECT_EQ(w.launch->calls[0].md.launch.iwad, "FREEDOOM1");
                     EXPECT_EQ(w.launch->calls[0].req.override_iwad, "FREEDOOM1");
                   }});

  // Accepting installs the engine named in the record; the launch then finds it installed.
  cases.push_back({"engine missing, install accepted",
                   [](World& w) {
                     w.catalog->entries.insert_or_assign("sunlust", Cataloged("sunlust", "gzdoom"));
                     Answer(w, {true});
                   },
                   In("sunlust"),
                   Launched(),
                   spawn_launched,
                   {"engine \"gzdoom\" is required but not installed. Install latest now?"},
                   [](World& w, bool) {
                     EXPECT_EQ(w.checker->installs, std::vector<std::string>{"engine gzdoom"});
                   }});
  cases.push_back({"engine missing, install refused",
                   [](World& w) {
                     w.catalog->entries.insert_or_assign("sunlust", Cataloged("sunlust", "gzdoom"));
                     Answer(w, {false});
                   },
                   In("sunlust"),
                   Failed("engine gzdoom not installed; cancelled"),
                   Failed("engine gzdoom not installed; cancelled"),
                   {"engine \"gzdoom\" is required but not installed. Install latest now?"},
                   [](World& w, bool) {
                     EXPECT_TRUE(w.checker->installs.empty());
                     EXPECT_TRUE(w.launch->calls.empty());
                   }});
  // With `yes`, the install runs without asking, and its error becomes the request's error
  // unchanged.
  cases.push_back({"a failed engine install ends the request",
                   [](World& w) {
                     w.catalog->entries.insert_or_assign("sunlust", Cataloged("sunlust", "gzdoom"));
                     w.checker->install_err = Err("installer: download declined");
                   },
                   With(In("sunlust"), [](Request& r) { r.yes = true; }),
                   Failed("installer: download declined"),
                   Failed("installer: download declined"),
                   {},
                   nullptr});
  // The fake checker matches ids exactly, so this only launches if the Player lower-cases
  // "DSDA-Doom" before checking and launching.
  cases.push_back({"engine id from a per-WAD file is lower-cased",
                   [](World& w) {
                     w.catalog->entries.insert_or_assign("sunlust",
                                                         Cataloged("sunlust", "DSDA-Doom"));
                   },
                   In("sunlust"),
                   Launched(),
                   spawn_launched,
                   {},
                   [](World& w, bool) {
                     ASSERT_EQ(w.launch->calls.size(), 1u);
                     EXPECT_EQ(w.launch->calls[0].md.launch.engine, "dsda-doom");
                     ASSERT_EQ(w.recorder->records.size(), 1u);
                     EXPECT_EQ(w.recorder->records[0].build.engine_id, "dsda-doom");
                   }});

  // The existing-sessions question.
  auto with_sessions = [](std::deque<int> choices) {
    return [choices](World& w) {
      w.recorder->sessions = {Ref("s1"), Ref("s2")};
      Answer(w, {}, choices);
    };
  };
  {
    // Answer 0 replays and answer 1 picks "s2". Run reports a launch from the replay; RunSpawn
    // returns the replay's handle with no exit step; neither launches anew nor records.
    Want run, spawn;
    run.launched = true;
    run.replayed = "replay s2";
    spawn.replayed = "spawn s2";
    spawn.handle = true;
    cases.push_back({"sessions: replay the second",
                     with_sessions({0, 1}),
                     In("sunlust"),
                     run,
                     spawn,
                     {kSessionsQ, "Pick a session to replay:"},
                     [](World& w, bool) {
                       EXPECT_TRUE(w.launch->calls.empty());
                       EXPECT_TRUE(w.recorder->records.empty());
                     }});
  }
  // Answer 1 updates: the fresh launch is recorded under the picked session's id instead of as a
  // new one.
  cases.push_back({"sessions: update the second",
                   with_sessions({1, 1}),
                   In("sunlust"),
                   Launched("", "s2"),
                   Launched("", "s2"),
                   {kSessionsQ, "Pick a session to update:"},
                   nullptr});
  cases.push_back({"sessions: new",
                   with_sessions({2}),
                   In("sunlust"),
                   Launched(),
                   spawn_launched,
                   {kSessionsQ},
                   nullptr});
  // 3 is the Cancel option; -1 and 7 lie outside the four options and cancel as well, with the
  // WAD's name already known.
  for (int answer : {3, -1, 7}) {
    Want run = CancelledRun("sunlust");
    cases.push_back({"sessions: " + std::to_string(answer) + " cancels",
                     with_sessions({answer}),
                     In("sunlust"),
                     run,
                     Failed("user cancelled"),
                     {kSessionsQ},
                     [](World& w, bool) { EXPECT_TRUE(w.launch->calls.empty()); }});
  }
  // Index 2 is past the two sessions; the pick is treated as a cancel rather than an error.
  cases.push_back({"sessions: a replay index past the end cancels",
                   with_sessions({0, 2}),
                   In("sunlust"),
                   CancelledRun("sunlust"),
                   Failed("user cancelled"),
                   {kSessionsQ, "Pick a session to replay:"},
                   nullptr});
  cases.push_back({"sessions: an update index past the end cancels",
                   with_sessions({1, 2}),
                   In("sunlust"),
                   CancelledRun("sunlust"),
                   Failed("user cancelled"),
                   {kSessionsQ, "Pick a session to update:"},
                   nullptr});
  // `yes` skips the question even with sessions listed and starts a new one; no choices are
  // scripted, so any question would fail.
  cases.push_back({"sessions: yes always starts a new one",
                   with_sessions({}),
                   With(In("sunlust"), [](Request& r) { r.yes = true; }),
                   Launched(),
                   spawn_launched,
                   {},
                   nullptr});

  {
    Want run;
    run.reason = kReasonDryRun;
    // RunSpawn refuses a dry run with this exact message.
    const char kNoDry[] = "play: RunSpawn does not support DryRun (use Run for dry-run)";
    cases.push_back({"dry run of a cataloged WAD",
                     nullptr,
                     With(In("sunlust"), [](Request& r) { r.dry_run = true; }),
                     run,
                     Failed(kNoDry),
                     {},
                     [](World& w, bool) {
                       EXPECT_TRUE(w.launch->calls.empty());
                       EXPECT_TRUE(w.recorder->records.empty());
                     }});
    // Add WAD: a dry run with search still makes the offers and the session question.
    Want added = run;
    added.note = "Already cataloged as \"sunlust\" — using cached copy";
    Want redirected_no_dry = Failed(kNoDry);
    redirected_no_dry.in_library = "sunlust";
    cases.push_back(
        {"dry run with search of a cataloged WAD redirects and asks",
         [](World& w) {
           w.checker->engines.clear();
           w.recorder->sessions = {Ref("s1")};
           Answer(w, {true}, {2});
         },
         With(In("Sunlust"),
              [](Request& r) {
                r.dry_run = true;
                r.search = true;
              }),
         added,
         redirected_no_dry,
         {"engine \"dsda-doom\" is required but not installed. Install latest now?", kSessionsQ},
         nullptr,
         std::vector<std::string>{}});
    // A dry run still commits a WAD found by search; with `yes` the first match is taken and the
    // draft is not confirmed.
    Want new_run = run;
    new_run.committed = true;
    cases.push_back({"dry run of a new WAD catalogs it",
                     nullptr,
                     With(In("going down"),
                          [](Request& r) {
                            r.dry_run = true;
                            r.yes = true;
                          }),
                     new_run,
                     Failed(kNoDry, true),
                     {},
                     nullptr});
  }

  {
    // The curated fields, in order: name, title, author, year, engine, IWAD and the archive
    // digest.
    auto curated = [](std::string sha) {
      return [sha](Request& r) {
        r.assume_draft_ok = true;
        r.curated = CuratedMeta{"mywad", "My WAD", "Me", "1999", "GZDoom", "DOOM", sha};
      };
    };
    // RunSpawn does not check a curated digest.
    cases.push_back({"curated digest mismatch",
                     [](World& w) {
                       w.checker->iwads = {"DOOM"};
                       w.checker->engines = {"gzdoom"};
                     },
                     With(In(""), curated(std::string(64, '0'))),
                     Failed("play: archive sha256 mismatch for \"<mywad>\": got " +
                            std::string(kMyWadSHA) + " want " + std::string(64, '0')),
                     Launched("", "", true),
                     {},
                     nullptr});
    // The upper-case digest still matches, and the curated engine is stored lower-cased. The
    // curated title becomes the session's display name.
    cases.push_back({"curated digest in upper case matches and curated facts win",
                     [](World& w) {
                       w.checker->iwads = {"DOOM"};
                       w.checker->engines = {"gzdoom"};
                     },
                     With(In(""), curated(base::ToUpper(kMyWadSHA))),
                     Launched("", "", true),
                     Launched("", "", true),
                     {},
                     [](World& w, bool) {
                       ASSERT_EQ(w.catalog->commits.size(), 1u);
                       const wads::Metadata& md = w.catalog->commits[0].md;
                       EXPECT_EQ(md.name, "mywad");
                       EXPECT_EQ(md.title, "My WAD");
                       EXPECT_EQ(md.author, "Me");
                       EXPECT_EQ(md.year, "1999");
                       EXPECT_EQ(md.launch.engine, "gzdoom");
                       EXPECT_EQ(md.launch.iwad, "DOOM");
                       EXPECT_EQ(md.source.sha256, kMyWadSHA);
                       ASSERT_EQ(w.recorder->records.size(), 1u);
                       EXPECT_EQ(w.recorder->records[0].build.display_name, "My WAD");
                     }});
  }

  // Refusing the draft asks for the engine and the IWAD, with the draft's values as defaults; the
  // answers replace them.
  cases.push_back({"draft answered no with a new engine and IWAD",
                   [](World& w) {
                     w.checker->engines = {"gzdoom"};
                     w.checker->iwads = {"DOOM"};
                     Answer(w, {false}, {}, {"GZDoom", "DOOM"});
                   },
                   In(""),
                   Launched("", "", true),
                   Launched("", "", true),
                   {draft_q, "Engine: [dsda-doom]", "IWAD: [DOOM2]"},
                   [](World& w, bool) {
                     ASSERT_EQ(w.catalog->commits.size(), 1u);
                     const wads::Metadata& md = w.catalog->commits[0].md;
                     EXPECT_EQ(md.launch.engine, "gzdoom");
                     EXPECT_EQ(md.launch.iwad, "DOOM");
                     // The version guessed with the engine stays.
                     EXPECT_EQ(md.launch.engine_version, "0.27.5");
                   }});

  {
    // Run launches, then fails with the record error; RunSpawn succeeds, and the same error comes
    // back only from its exit step.
    Want run = Failed("sessions: write: disk full");
    run.recorded = "";  // tried once, after the launch
    Want spawn = Launched();
    spawn.note = "";
    cases.push_back({"a record that fails after the engine exited is reported",
                     [](World& w) { w.recorder->record_err = Err("sessions: write: disk full"); },
                     In("sunlust"),
                     run,
                     spawn,
                     {},
                     [](World& w, bool) { EXPECT_EQ(w.launch->calls.size(), 1u); }});
  }
  // A failed launch leaves no session record behind.
  cases.push_back({"an engine that ends badly records nothing",
                   [](World& w) { w.launch->err = Err("exit status 3"); },
                   In("sunlust"),
                   Failed("exit status 3"),
                   Failed("exit status 3"),
                   {},
                   [](World& w, bool) { EXPECT_TRUE(w.recorder->records.empty()); }});
  {
    // Without a recorder, the sessions are never offered, and RunSpawn returns a handle with no
    // exit step.
    Want run, spawn;
    run.launched = true;
    spawn.handle = true;
    cases.push_back({"without a recorder nothing is recorded or offered",
                     [](World& w) {
                       w.with_recorder = false;
                       w.recorder->sessions = {Ref("s1")};
                     },
                     In("sunlust"),
                     run,
                     spawn,
                     {},
                     nullptr});
  }

  // Both the fast-path WAD and the name the local file would take are made unreadable.
  const std::string kUnreadable = "wads: parse sunlust.toml: newer schema";
  auto unreadable = [kUnreadable](World& w) {
    w.catalog->entries.insert_or_assign("sunlust", base::Fail(Err(kUnreadable)));
    w.catalog->entries.insert_or_assign("mywad", base::Fail(Err(kUnreadable)));
  };
  cases.push_back({"an unreadable per-WAD file stops the fast path",
                   unreadable,
                   In("sunlust"),
                   Failed(kUnreadable),
                   Failed(kUnreadable),
                   {},
                   nullptr});
  cases.push_back({"an unreadable per-WAD file stops the redirect",
                   unreadable,
                   In("Sunlust"),
                   Failed(kUnreadable),
                   Failed(kUnreadable),
                   {},
                   [](World& w, bool) { EXPECT_TRUE(w.src->fetched.empty()); }});
  // The local file would be committed as "mywad", whose entry is unreadable, so the commit stops
  // before anything replaces it.
  cases.push_back({"an unreadable per-WAD file is never overwritten",
                   unreadable,
                   With(In(""),
                        [](Request& r) {
                          r.assume_draft_ok = true;
                          r.extra_inputs = {"going down"};
                        }),
                   Failed(kUnreadable),
                   Failed(kUnreadable),
                   {},
                   nullptr});

  {
    // Run fetches a curated WAD again and catalogs it over the old record; RunSpawn redirects
    // to what is cataloged.
    Want spawn = Launched();
    spawn.note = "";
    cases.push_back({"re-adding keeps the user's own settings",
                     [](World& w) {
                       wads::Metadata old = Cataloged("mywad", "gzdoom", "DOOM");
                       old.title = "User title";
                       old.files = {"old.wad"};
                       old.source = {"http", "http://old/mywad.zip", "aa"};
                       old.warp = "MAP07";
                       old.launch.status_bar = "none";
                       old.launch.complevel = 9;
                       old.launch.extra_args = {"-fast"};
                       old.gameplay = profiles::Gameplay{};
                       old.gameplay->autorun = true;
                       old.engine_overrides["dsda-doom"].raw = "x 1";
                       w.catalog->entries.insert_or_assign("mywad", old);
                       w.checker->engines = {"dsda-doom", "gzdoom"};
                       w.checker->iwads = {"DOOM", "DOOM2"};
                     },
                     With(In(""),
                          [](Request& r) {
                            r.curated = CuratedMeta{"", "Curated title", "", "", "", "", kMyWadSHA};
                            r.assume_draft_ok = true;
                          }),
                     Launched("", "", true),
                     spawn,
                     {},
                     [](World& w, bool spawn) {
                       if (spawn) {
                         EXPECT_TRUE(w.catalog->commits.empty());
                         return;
                       }
                       ASSERT_EQ(w.catalog->commits.size(), 1u);
                       const wads::Metadata& md = w.catalog->commits[0].md;
                       EXPECT_EQ(md.warp, "MAP07");
                       EXPECT_EQ(md.title, "User title");
                       EXPECT_EQ(md.launch.status_bar, "none");
                       EXPECT_EQ(md.launch.complevel, 9);
                       EXPECT_EQ(md.launch.extra_args, std::vector<std::string>{"-fast"});
                       ASSERT_TRUE(md.gameplay);
                       EXPECT_EQ(md.gameplay->autorun, true);
                       EXPECT_EQ(md.engine_overrides.at("dsda-doom").raw, "x 1");
                       // Files, source and launch defaults are the new ones.
                       EXPECT_EQ(md.files, std::vector<std::string>{"mywad.wad"});
                       EXPECT_EQ(md.source, (wads::Source{"local", w.mywad, kMyWadSHA}));
                       EXPECT_EQ(md.launch.engine, "dsda-doom");
                       EXPECT_EQ(md.launch.engine_version, "0.27.5");
                       EXPECT_EQ(md.launch.iwad, "DOOM2");
                     }});
  }

  cases.push_back(
      {"extra inputs skip the fast path and take their first match",
       [](World& w) {
         std::string deh = w.tmp.Write("in/extra.deh", "Patch File");
         std::string other = w.tmp.Write("in/other.deh", "other");
         // Makes the catalog name searchable, since extra inputs send even a cataloged name
         // through the search.
         w.src->matches["sunlust"] = w.src->matches["Sunlust"];
         w.src->fetches["s|sunlust.zip"] = {w.mywad, "http://mirror/sunlust.zip", "idgames"};
         w.src->matches["patch"] = {{"extra", "extra.deh", deh, "", "", 0},
                                    {"other", "other.deh", other, "", "", 0}};
         w.src->fetches[deh] = {deh, deh, "local"};
       },
       With(In("sunlust"),
            [](Request& r) {
              r.extra_inputs = {"patch"};
              r.yes = true;
            }),
       Launched("", "", true),
       Launched("", "", true),
       {},
       [](World& w, bool) {
         // The main input and then the extra input are each resolved once. The extra's first match
         // is staged next to the main file, while the second match is ignored.
         EXPECT_EQ(w.src->resolved, (std::vector<std::string>{"sunlust", "patch"}));
         ASSERT_EQ(w.catalog->commits.size(), 1u);
         EXPECT_EQ(w.catalog->commits[0].staged_files,
                   (std::vector<std::string>{"extra.deh", "mywad.wad"}));
       }});
  // An extra input that no source resolves fails the request with its own message.
  cases.push_back({"an extra input that nothing finds",
                   nullptr,
                   With(In(""), [](Request& r) { r.extra_inputs = {"nope"}; }),
                   Failed("play: no source found for extra input \"nope\""),
                   Failed("play: no source found for extra input \"nope\""),
                   {},
                   nullptr});
  return cases;
}

// The local path of a case whose input is left empty is only known once its world exists.
void FillInput(World& w, Request& req) {
  // Only the World knows the temporary path, so an empty input in the table stands for it.
  if (req.input.empty()) req.input = w.mywad;
}

// Replaces the first "<mywad>" marker with the local path. A quoted marker becomes base::Quote of
// the path, so the expected text quotes it the way the message does.
std::string Fix(const World& w, std::string text) {
  // A quoted mark stands for the path as the messages quote it (escaped backslashes on Windows).
  const std::string quoted = "\"<mywad>\"";
  if (auto at = text.find(quoted); at != std::string::npos) {
    return text.replace(at, quoted.size(), base::Quote(w.mywad));
  }
  const std::string mark = "<mywad>";
  if (auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), w.mywad);
  return text;
}

// A failure names the WAD as in the library exactly when this request cataloged it first, or
// its search led to it there.
void ExpectAddedOnlyWhenInLibrary(const World& w, const base::Error& err, const Want& want) {
  // AddedError is required exactly when the case committed or its search led to a library WAD; its
  // name is then the last commit's or in_library's.
  const AddedError* added = base::As<AddedError>(err);
  ASSERT_EQ(added != nullptr, want.committed || !want.in_library.empty());
  if (added != nullptr) {
    EXPECT_EQ(added->name, want.committed ? w.catalog->commits.back().name : want.in_library);
  }
}

// Each pass rebuilds the table and a fresh World, so no log or queue carries over between cases or
// entry points.
TEST(PlayerTest, BothEntryPoints) {
  for (bool spawn : {false, true}) {
    for (const Case& c : Cases()) {
      SCOPED_TRACE(std::string(spawn ? "RunSpawn: " : "Run: ") + c.name);
      World w;
      if (c.setup) c.setup(w);
      Request req = c.req;
      FillInput(w, req);
      // A writer is always given, so the replay check compares two non-null pointers, and a replay
      // handed no writer would fail it.
      if (!req.stdout_writer) req.stdout_writer = std::make_shared<base::DiscardWriter>();
      Player player = w.Make();
      const Want& want = spawn ? c.spawn : c.run;

      if (!spawn) {
        auto res = player.Run(base::Background(), req);
        if (!want.error.empty()) {
          ASSERT_FALSE(res) << "no error";
          EXPECT_EQ(res.error().Message(), Fix(w, want.error));
          ExpectAddedOnlyWhenInLibrary(w, res.error(), want);
        } else {
          ASSERT_TRUE(res) << res.error().Message();
          EXPECT_EQ(res->reason, want.reason);
          EXPECT_EQ(res->note, want.note);
          // Kept from the library exactly when the search led to a WAD already there.
          EXPECT_EQ(res->cached, res->note.starts_with("Already cataloged as"));
          EXPECT_EQ(res->launched, want.launched);
          if (want.name) {
            EXPECT_EQ(res->canonical_name, *want.name);
          }
          if (want.launched) {
            EXPECT_EQ(res->session.snapshot_warning,
                      want.replayed.empty() ? "from the engine run" : "replayed");
          }
        }
      } else {
        auto res = player.RunSpawn(base::Background(), req);
        if (!want.error.empty()) {
          ASSERT_FALSE(res) << "no error";
          EXPECT_EQ(res.error().Message(), Fix(w, want.error));
          if (want.error == "user cancelled") {
            EXPECT_TRUE(res.error().Is(ErrUserCancelled()));
          }
          ExpectAddedOnlyWhenInLibrary(w, res.error(), want);
        } else {
          ASSERT_TRUE(res) << res.error().Message();
          EXPECT_EQ(res->engine != nullptr, want.handle);
          // Asserted, because the next lines call the exit step only when it is present.
          ASSERT_EQ(static_cast<bool>(res->on_exit), want.on_exit);
          // Nothing is recorded before the engine has exited.
          EXPECT_TRUE(w.recorder->records.empty());
          if (res->on_exit) {
            auto st = res->on_exit();
            // The exit step is where RunSpawn records, so a record error must come back from it
            // with the same message.
            if (w.recorder->record_err) {
              ASSERT_FALSE(st);
              EXPECT_EQ(st.error().Message(), w.recorder->record_err.Message());
            } else {
              EXPECT_TRUE(st) << st.error().Message();
            }
          }
        }
      }

      if (want.recorded) {
        ASSERT_EQ(w.recorder->records.size(), 1u);
        EXPECT_EQ(w.recorder->records[0].id, *want.recorded);
      } else {
        EXPECT_TRUE(w.recorder->records.empty());
      }
      // Only the first replay is compared; a case expects one replay at most.
      EXPECT_EQ(w.recorder->replays.empty() ? "" : w.recorder->replays[0], want.replayed);
      // A replay's engine output goes where the request sends a fresh launch's.
      if (!want.replayed.empty()) {
        EXPECT_EQ(w.recorder->replay_out, req.stdout_writer);
      }
      EXPECT_EQ(!w.catalog->commits.empty(), want.committed);
      EXPECT_EQ(w.prompt->asked, spawn && c.spawn_asked ? *c.spawn_asked : c.asked);
      // Cases with spawn_asked script answers that RunSpawn stops before using, so leftovers are
      // only checked for the other cases.
      if (!spawn || !c.spawn_asked) {
        EXPECT_TRUE(w.prompt->confirms.empty() && w.prompt->choices.empty() &&
                    w.prompt->strings.empty())
            << "questions scripted but not asked";
      }
      if (c.check) c.check(w, spawn);
    }
  }
}

// Both with and without a suggester, a failed search yields a NoMatchError carrying the query;
// only the suggestion's presence differs.
TEST(PlayerTest, NoMatchCarriesTheWikiSuggestion) {
  for (bool with_wiki : {false, true}) {
    World w;
    if (with_wiki) w.wiki = std::make_shared<FakeWiki>();
    Player player = w.Make();
    auto res = player.Run(base::Background(), In("nothing at all"));
    ASSERT_FALSE(res);
    const NoMatchError* nm = base::As<NoMatchError>(res.error());
    ASSERT_NE(nm, nullptr);
    EXPECT_EQ(nm->query, "nothing at all");
    EXPECT_EQ(nm->suggestion.has_value(), with_wiki);
  }
}

// Name precedence traced by row: the hint "Hint File.zip" gives "hint-file"; with no hint, "Input
// Text" gives "input-text"; with neither usable, the name is "wad-" plus the first 16 hex digits
// of the content's digest, never the staged folder's. An entry with nothing before '@' is passed
// over and " gzdoom " is trimmed, which leaves no version.
TEST(PlayerTest, DraftNamePrecedenceAndEnginePriority) {
  struct Row {
    std::string hint, input, inspected;
    std::vector<std::string> priority;
    std::string name, engine, version;
  } rows[] = {
      {"Hint File.zip",
       "Input Text",
       "staged",
       {"dsda-doom@0.27.5", "gzdoom"},
       "hint-file",
       "dsda-doom",
       "0.27.5"},
      {"", "Input Text", "staged", {"@1.0", " gzdoom "}, "input-text", "gzdoom", ""},
      // No name in the hint or the input: one from the file's content, never the staged
      // folder's.
      {"", "???", "wadwick-staged-0123", {}, "wad-" + std::string(kMyWadSHA).substr(0, 16), "", ""},
      {"/in/\xe6\x97\xa5.wad",
       "\xe6\x97\xa5.wad",
       "wadwick-staged-0123",
       {},
       "wad-" + std::string(kMyWadSHA).substr(0, 16),
       "",
       ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    World w;
    w.checker->priority = r.priority;
    w.draft.name = r.inspected;
    w.src->matches[r.input] = {{"x", r.hint, w.mywad, "", "", 0}};
    Request req = In(r.input);
    req.assume_draft_ok = true;
    // A dry run still commits after the draft, so the record can be checked without launching.
    req.dry_run = true;
    Player player = w.Make();
    (void)player.Run(base::Background(), req);
    // The request's outcome is ignored on purpose; only the committed record is checked.
    ASSERT_EQ(w.catalog->commits.size(), 1u);
    const wads::Metadata& md = w.catalog->commits[0].md;
    EXPECT_EQ(md.name, r.name);
    EXPECT_EQ(md.launch.engine, r.engine);
    EXPECT_EQ(md.launch.engine_version, r.version);
  }
  // The inspection's own engine is kept, and its reasons and warnings are shown.
  World w;
  w.draft.engine = "gzdoom";
  w.draft.iwad = "";
  w.draft.files = {"a.pk3", "b.deh"};
  w.draft.reasons = {"engine=gzdoom: a.pk3 is a container"};
  w.draft.warnings = {"no map lumps"};
  Answer(w, {true});
  Request req = In(w.mywad);
  req.dry_run = true;
  Player player = w.Make();
  (void)player.Run(base::Background(), req);
  ASSERT_FALSE(w.prompt->asked.empty());
  EXPECT_EQ(w.prompt->asked[0],
            "Detected: engine=gzdoom iwad=(none) files=[a.pk3 b.deh]\n"
            "  · engine=gzdoom: a.pk3 is a container\n"
            "  ! no map lumps\n"
            "— looks right?");
}

// Names that could step out of the library directory or into a subfolder are refused before any
// commit.
TEST(PlayerTest, RefusesAnUnsafeName) {
  // (An empty curated name is no name: the WAD is named by its content, as in the table above.)
  for (const std::string& name : {std::string("../evil"), std::string("a/b")}) {
    World w;
    w.draft.name = "";
    Request req = In("???");
    w.src->matches["???"] = {{"x", "", w.mywad, "", "", 0}};
    req.curated = CuratedMeta{name, "", "", "", "", "", ""};
    req.assume_draft_ok = true;
    Player player = w.Make();
    auto res = player.Run(base::Background(), req);
    EXPECT_FALSE(res) << name;
    EXPECT_TRUE(w.catalog->commits.empty()) << name;
  }
}

// Fails every write and counts the attempts.
class FailingWriter : public base::Writer {
 public:
  base::Status Write(std::string_view) override {
    ++writes;
    return base::Fail(Err("write: broken pipe"));
  }
  int writes = 0;
};

TEST(PlayerTest, SessionQuestionTextsAndLines) {
  // Times are shown in local time; pin the zone so the texts are known.
  testsupport::ScopedEnv tz("TZ", "UTC0");
  tzset();
  World w;
  SessionRef a = Ref("sunlust-1");
  a.last_played_at = std::chrono::sys_days{std::chrono::year{2026} / 7 / 28} +
                     std::chrono::hours{14} + std::chrono::minutes{5};
  SessionRef b = Ref("sunlust-2");
  b.engine_id = "gzdoom";
  b.engine_version = "4.12.2";
  b.profile_name = "speedrun";
  // 31 days earlier, so the second session's shown date falls a month back at the same minute.
  b.last_played_at = a.last_played_at - std::chrono::hours{24 * 31};
  w.recorder->sessions = {a, b};
  // A file that could not be read is named, not silently missing from the list.
  w.recorder->unreadable = {base::Error::New("sessions: parse /s/sunlust-3.toml: bad")};
  // Answer 1 updates and then 0 picks the first session, so the fresh launch is recorded under
  // "sunlust-1".
  Answer(w, {}, {1, 0});
  auto lines = std::make_shared<base::StringWriter>();
  Request req = In("sunlust");
  req.messages = lines;
  Player player = w.Make();
  auto res = player.Run(base::Background(), req);
  ASSERT_TRUE(res) << res.error().Message();

  // The unreadable file is reported as a warning first, then one numbered line per session with
  // its engine, version and profile, "default" when none is named.
  EXPECT_EQ(lines->Contents(),
            "warning: sessions: parse /s/sunlust-3.toml: bad (session left out)\n"
            "  1) sunlust-1   2026-07-28 14:05   (dsda-doom 0.27.5, default)\n"
            "  2) sunlust-2   2026-06-27 14:05   (gzdoom 4.12.2, speedrun)\n");
  ASSERT_EQ(w.prompt->options.size(), 2u);
  EXPECT_EQ(w.prompt->options[0],
            (std::vector<std::string>{
                "Replay one of these (uses the frozen snapshot, ignores edits)",
                "Update one of these (overwrite its snapshot with your current settings)",
                "New session (default)", "Cancel"}));
  EXPECT_EQ(
      w.prompt->options[1],
      (std::vector<std::string>{"sunlust-1   last played 2026-07-28 14:05   (dsda-doom "
                                "0.27.5)",
                                "sunlust-2   last played 2026-06-27 14:05   (gzdoom 4.12.2)"}));
  // What a prompter that answers ahead of time recognises the question and its sessions by.
  EXPECT_EQ(w.prompt->options[0], SessionOptions());
  // Names are matched whole: the second label names "sunlust-2" but not its prefix "sunlust", and
  // the first label names neither the second session nor an empty id.
  EXPECT_TRUE(LabelNamesSession(w.prompt->options[1][1], "sunlust-2"));
  EXPECT_FALSE(LabelNamesSession(w.prompt->options[1][1], "sunlust"));
  EXPECT_FALSE(LabelNamesSession(w.prompt->options[1][0], "sunlust-2"));
  EXPECT_FALSE(LabelNamesSession(w.prompt->options[1][0], ""));
  ASSERT_EQ(w.recorder->records.size(), 1u);
  EXPECT_EQ(w.recorder->records[0].id, "sunlust-1");

  // A writer that fails does not stop the request.
  World w2;
  w2.recorder->sessions = {a};
  Answer(w2, {}, {2});
  auto broken = std::make_shared<FailingWriter>();
  req.messages = broken;
  Player player2 = w2.Make();
  auto res2 = player2.Run(base::Background(), req);
  ASSERT_TRUE(res2) << res2.error().Message();
  EXPECT_EQ(broken->writes, 1);
  EXPECT_TRUE(res2->launched);
}

// The exit step must hold everything it records, since it runs on another thread after the Player,
// the World and the request are destroyed.
TEST(PlayerTest, SessionBuildAndTheExitStepOwnWhatTheyNeed) {
  OnExit on_exit;
  std::shared_ptr<FakeRecorder> recorder;
  {
    World w;
    recorder = w.recorder;
    Request req = In("sunlust");
    req.profile = "speedrun";
    req.override_ver = "0.28.0";
    req.stdout_writer = std::make_shared<base::StringWriter>();
    Player player = w.Make();
    auto res = player.RunSpawn(base::Background(), req);
    ASSERT_TRUE(res) << res.error().Message();
    on_exit = std::move(res->on_exit);
    ASSERT_EQ(w.launch->calls.size(), 1u);
    EXPECT_EQ(w.launch->calls[0].req.stdout_writer, req.stdout_writer);
    // The version override reaches the launched record, while the session below takes the version
    // the launch reported.
    EXPECT_EQ(w.launch->calls[0].md.launch.engine_version, "0.28.0");
  }  // the player, its world and the request are gone
  base::Status st;
  std::thread([&] { st = on_exit(); }).join();
  ASSERT_TRUE(st) << st.error().Message();
  ASSERT_EQ(recorder->records.size(), 1u);
  const SessionBuild& b = recorder->records[0].build;
  EXPECT_EQ(b.wad_name, "sunlust");
  EXPECT_EQ(b.display_name, "Sunlust");
  EXPECT_EQ(b.profile_name, "speedrun");
  EXPECT_EQ(b.iwad_name, "DOOM2");
  EXPECT_EQ(b.engine_id, "dsda-doom");
  EXPECT_EQ(b.engine_version, "0.27.5");  // what the launch reported
  EXPECT_EQ(b.metadata.launch.engine_version, "0.28.0");
  EXPECT_EQ(b.profile.name, "resolved");
}

// An empty path hashes to empty text; a missing file and a directory are errors; "abc" must give
// its standard SHA-256 digest.
TEST(HashFileTest, Table) {
  TempDir tmp;
  const std::string file = tmp.Write("abc", "abc");
  struct Row {
    std::string path;
    bool ok;
    std::string want;
  } rows[] = {
      {"", true, ""},
      {file, true, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {tmp.path() + "/missing", false, ""},
      {tmp.path(), false, ""},  // a folder used in place
  };
  for (const Row& r : rows) {
    auto got = HashFile(r.path);
    ASSERT_EQ(static_cast<bool>(got), r.ok) << r.path;
    if (got) {
      EXPECT_EQ(*got, r.want);
    }
  }
}

// A folder is used in place, so there is no archive digest. A folder name that gives no catalog
// name is named after the digest of the path itself, which is the same for every add of that
// folder.
TEST(PlayerTest, AFolderUsedInPlaceIsCommittedWithoutADigest) {
  // A folder whose name gives no catalog name is named by its path, the same at every add.
  const std::string unnamed = "\xe6\x97\xa5";
  for (const std::string& base : {std::string("infolder"), unnamed}) {
    World w;
    const std::string folder = w.tmp.Sub(base);
    w.tmp.Write(base + "/mywad.wad", kMyWadBytes);
    w.src->matches[folder] = {{base, folder, folder, "", "", 0}};
    w.src->fetches[folder] = {folder, folder, "local"};
    Request req = In(folder);
    req.yes = true;
    Player player = w.Make();
    auto res = player.Run(base::Background(), req);
    ASSERT_TRUE(res) << res.error().Message();
    ASSERT_EQ(w.catalog->commits.size(), 1u);
    EXPECT_EQ(w.catalog->commits[0].md.name,
              base == unnamed ? "wad-" + engines::common::SHA256Hex(folder).substr(0, 16) : base);
    EXPECT_EQ(w.catalog->commits[0].md.source.sha256, "");
    EXPECT_EQ(w.catalog->commits[0].staged_files, std::vector<std::string>{"mywad.wad"});
  }
}

}  // namespace
}  // namespace wadwick::wads::play
