#include "gui/presenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "gui/fakes_for_test.h"
#include "gui/internal.h"
#include "platform/platform.h"
#include "wads/library.h"
#include "wads/play/added.h"

namespace wadwick::gui {
namespace {

using ::testing::ElementsAre;
using testing::Fakes;
using ::testing::IsEmpty;
using testing::WAD;

// Collects every snapshot delivered to it.
struct Recorder {
  std::mutex mu;
  std::vector<Snapshot> got;
  Presenter::Subscriber Fn() {
    return [this](Snapshot s) {
      std::lock_guard lock(mu);
      got.push_back(std::move(s));
    };
  }
  std::size_t Size() {
    std::lock_guard lock(mu);
    return got.size();
  }
  Snapshot Last() {
    std::lock_guard lock(mu);
    return got.back();
  }
};

std::vector<std::string> Labels(const Snapshot& s) {
  std::vector<std::string> out;
  for (const FileRef& f : s.config_files) out.push_back(f.label);
  return out;
}

// A library of two WADs, two profiles, one session and a status bar in the store.
void Populate(Fakes& f) {
  f.catalog->wads = {WAD("doom2", "Doom II Mod"), WAD("btsx")};
  f.catalog->wads[1].authors = {"Essel", "Ribbiks"};
  f.catalog->wads[1].launch.engine = "dsda-doom";
  f.catalog->wads[1].launch.iwad = "DOOM2";
  f.catalog->wads[1].launch.status_bar = "none";
  f.catalog->wads[1].warp = "1";
  f.catalog->profiles = {"default", "fast"};
  f.catalog->iwads = {"DOOM2"};
  f.sessions->rows.resize(1);
  f.sessions->rows[0].id = "s1";
  f.status_bars->rows.resize(2);
  f.status_bars->rows[0].name = "a.wad";
  f.status_bars->rows[0].in_store = true;
  f.status_bars->rows[1].name = "b.wad";
  f.engines->rows.resize(1);
  f.engines->rows[0].engine_id = "dsda-doom";
  f.engines->rows[0].display_name = "DSDA-Doom";
  f.engines->rows[0].version = "0.28";
}

TEST(PresenterNew, BuildsTheLibraryAndItsRows) {
  Fakes f;
  Populate(f);
  auto p = Presenter::New(f.MakeDeps());
  ASSERT_TRUE(p) << p.error().Message();
  Snapshot s = (*p)->Snapshot();
  EXPECT_EQ(s.init, InitState::kReady);
  ASSERT_EQ(s.catalog.size(), 2u);
  EXPECT_EQ(s.catalog[0].title, "Doom II Mod");
  const CatalogItem& btsx = s.catalog[1];
  EXPECT_EQ(btsx.title, "btsx");  // no title: the name
  EXPECT_EQ(btsx.author, "Essel, Ribbiks");
  EXPECT_EQ(btsx.engine, "dsda-doom");
  EXPECT_EQ(btsx.iwad, "DOOM2");
  EXPECT_EQ(btsx.status_bar, "none");
  EXPECT_EQ(btsx.warp, "1");
  EXPECT_THAT(Labels(s), ElementsAre("config.toml", "profile: default", "profile: fast",
                                     "wad: doom2", "wad: btsx"));
  EXPECT_EQ(s.config_files[0].path, f.MakeDeps().paths.ConfigFile());
  EXPECT_EQ(s.config_files[2].path, f.MakeDeps().paths.ProfileFile("fast"));
  EXPECT_EQ(s.config_files[4].path, f.MakeDeps().paths.WADFile("btsx"));
  EXPECT_EQ(s.config_files[4].kind, FileKind::kWAD);
  EXPECT_THAT(s.status_bars.Items(), ElementsAre("a.wad"));
  EXPECT_EQ(s.default_profile, "default");
  EXPECT_EQ(s.default_iwad, "DOOM2");
  ASSERT_EQ(s.engines.size(), 2u);
  EXPECT_EQ(s.engines[1].display, "DSDA-Doom");
  EXPECT_EQ(s.sessions.size(), 1u);
  EXPECT_TRUE(s.filter.empty() && s.selected.empty() && s.status.empty() && s.error.empty());
}

TEST(PresenterNew, WithoutInitializerFails) {
  Fakes f;
  Deps d = f.MakeDeps();
  d.init = nullptr;
  EXPECT_FALSE(Presenter::New(d));
}

// The window shows before the library is read: the snapshot says whether the program is set up
// and that the rest is loading, and reads nothing more until the first refresh.
TEST(PresenterNewLoading, ReadsNothingButTheSetUpUntilTheFirstRefresh) {
  for (bool initialized : {true, false}) {
    SCOPED_TRACE(initialized);
    Fakes f;
    Populate(f);
    f.init->initialized = initialized;
    auto p = Presenter::NewLoading(f.MakeDeps());
    ASSERT_TRUE(p) << p.error().Message();
    Snapshot s = (*p)->Snapshot();
    EXPECT_EQ(s.init, initialized ? InitState::kReady : InitState::kUninitialized);
    EXPECT_TRUE(s.loading);
    EXPECT_TRUE(s.catalog.empty() && s.sessions.empty() && s.engines.empty());
    EXPECT_THAT(f.hub->Calls(), ElementsAre("Init.IsInitialized"));

    ASSERT_TRUE((*p)->Refresh(base::Background()));
    s = (*p)->Snapshot();
    EXPECT_FALSE(s.loading);
    EXPECT_EQ(s.catalog.size(), initialized ? 2u : 0u);
    EXPECT_FALSE(s.engines.empty());
  }

  Fakes f;
  f.hub->Fail("Init.IsInitialized", "stat config.toml: permission denied");
  auto p = Presenter::NewLoading(f.MakeDeps());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "stat config.toml: permission denied");
}

// The first refresh runs in the background while the user acts; a rebuild that read the files
// earlier but finishes later must not hide what a later one showed.
TEST(PresenterRefresh, AnEarlierRebuildNeverReplacesALaterOne) {
  Fakes f;
  Populate(f);
  auto made = Presenter::NewLoading(f.MakeDeps());
  ASSERT_TRUE(made) << made.error().Message();
  Presenter& p = **made;
  // The first rebuild stops after it has read the library, until released.
  std::promise<void> read, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> profiles{0};
  f.hub->SetProbe([&](const std::string& method) {
    if (method == "Catalog.Profiles" && profiles++ == 0) {
      read.set_value();
      released.wait();
    }
  });
  auto first = std::async(std::launch::async, [&] { return p.Refresh(base::Background()); });
  read.get_future().wait();
  {
    std::lock_guard lock(f.hub->Mu());
    f.catalog->wads.push_back(WAD("sunlust"));
  }
  ASSERT_TRUE(p.Refresh(base::Background()));
  EXPECT_EQ(p.Snapshot().catalog.size(), 3u);
  release.set_value();
  EXPECT_TRUE(first.get());
  EXPECT_EQ(p.Snapshot().catalog.size(), 3u);
  EXPECT_FALSE(p.Snapshot().loading);
}

// What a rebuild gives, failing services and absent ones included.
TEST(PresenterRefresh, Table) {
  struct Case {
    std::string name;
    std::function<void(Fakes&, Deps&)> setup;
    bool ok;
    std::size_t catalog = 0, profiles = 0, iwads = 0, sessions = 0, bars = 0, files = 0;
    std::string default_profile = "", default_iwad = "", error = "";
    std::vector<std::string> not_called = {};
  };
  const std::vector<Case> cases = {
      {"all there", [](Fakes&, Deps&) {}, true, 2, 2, 1, 1, 1, 5, "default", "DOOM2", "", {}},
      {"uninitialised",
       [](Fakes& f, Deps&) { f.init->initialized = false; },
       true,
       0,
       0,
       0,
       0,
       0,
       0,
       "",
       "",
       "",
       {"Catalog.List", "Sessions.List", "StatusBars.List", "ProfileMgr.Default",
        "Config.DefaultIWAD"}},
      {"init check fails", [](Fakes& f, Deps&) { f.hub->Fail("Init.IsInitialized", "io"); }, false},
      {"catalog fails", [](Fakes& f, Deps&) { f.hub->Fail("Catalog.List", "bad toml"); }, false},
      {"profile and iwad lists fail",
       [](Fakes& f, Deps&) {
         f.hub->Fail("Catalog.Profiles", "x");
         f.hub->Fail("Catalog.IWADs", "x");
       },
       true, 2, 0, 0, 1, 1, 3, "default", "DOOM2", ""},
      {"status bars and defaults fail",
       [](Fakes& f, Deps&) {
         f.hub->Fail("StatusBars.List", "x");
         f.hub->Fail("ProfileMgr.Default", "x");
         f.hub->Fail("Config.DefaultIWAD", "x");
       },
       true, 2, 2, 1, 1, 0, 5, "", "", ""},
      {"session list fails: shown, the rest still loads",
       [](Fakes& f, Deps&) { f.hub->Fail("Sessions.List", "bad session file"); }, true, 2, 2, 1, 0,
       1, 5, "default", "DOOM2", "list sessions: bad session file"},
      {"a session file left out: named, the others listed",
       [](Fakes& f, Deps&) {
         f.sessions->unreadable = {base::Error::New("sessions: parse /s/gd-2.toml: bad")};
       },
       true, 2, 2, 1, 1, 1, 5, "default", "DOOM2",
       "list sessions: sessions: parse /s/gd-2.toml: bad"},
      {"optional services absent",
       [](Fakes&, Deps& d) {
         d.catalog = nullptr;
         d.sessions = nullptr;
         d.status_bars = nullptr;
         d.profile_mgr = nullptr;
         d.config = nullptr;
         d.engines = nullptr;
       },
       true, 0, 0, 0, 0, 0, 1, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes f;
    Populate(f);
    Deps d = f.MakeDeps();
    auto p = Presenter::New(d);  // over the healthy services
    ASSERT_TRUE(p);
    (*p)->SetStatus("before");
    const Snapshot before = (*p)->Snapshot();
    Fakes g;  // the same again, set up for the case
    Populate(g);
    Deps d2 = g.MakeDeps();
    c.setup(g, d2);
    auto q = Presenter::New(d2);
    ASSERT_EQ(bool(q), c.ok);
    // A failing refresh of a running presenter keeps its snapshot.
    c.setup(f, d);
    auto st = (*p)->Refresh(base::Context());
    EXPECT_EQ(bool(st), c.ok);
    if (!c.ok) {
      EXPECT_EQ((*p)->Snapshot().status, "before");
      EXPECT_EQ((*p)->Snapshot().generation, before.generation);
      continue;
    }
    Snapshot s = (*q)->Snapshot();
    EXPECT_EQ(s.init, g.init->initialized ? InitState::kReady : InitState::kUninitialized);
    EXPECT_EQ(s.catalog.size(), c.catalog);
    EXPECT_EQ(s.profiles.size(), c.profiles);
    EXPECT_EQ(s.iwads.size(), c.iwads);
    EXPECT_EQ(s.sessions.size(), c.sessions);
    EXPECT_EQ(s.status_bars.size(), c.bars);
    EXPECT_EQ(s.config_files.size(), c.files);
    EXPECT_EQ(s.default_profile, c.default_profile);
    EXPECT_EQ(s.default_iwad, c.default_iwad);
    EXPECT_EQ(s.error, c.error);
    // Engine choices are computed whether or not the layout is initialised.
    EXPECT_EQ(s.engines.size(), d2.engines ? 2u : 1u);
    for (const std::string& m : c.not_called) EXPECT_EQ(g.hub->Count(m), 0) << m;
  }
}

// An unreadable session file is shown once per listing that finds it, not with every snapshot.
TEST(PresenterRefresh, UnreadableSessionFileIsShownOncePerListing) {
  Fakes f;
  Populate(f);
  f.sessions->unreadable = {base::Error::New("sessions: read /s/gd-2.toml: denied")};
  auto p = *Presenter::New(f.MakeDeps());
  const std::string want = "list sessions: sessions: read /s/gd-2.toml: denied";
  Snapshot first = p->Snapshot();
  EXPECT_EQ(first.error, want);
  p->SetStatus("busy");
  EXPECT_EQ(p->Snapshot().error_generation, first.error_generation);
  std::uint64_t seen = first.error_generation;
  for (auto listing : std::vector<std::function<base::Status()>>{
           [&] { return p->Refresh(base::Context()); }, [&] { return p->DeleteSession("gd"); }}) {
    p->DismissError();
    ASSERT_TRUE(listing());
    Snapshot s = p->Snapshot();
    EXPECT_EQ(s.error, want);
    EXPECT_GT(s.error_generation, seen);
    seen = s.error_generation;
  }
  // Once the file reads again, a listing shows nothing.
  f.sessions->unreadable.clear();
  p->DismissError();
  ASSERT_TRUE(p->DeleteSession("gd"));
  EXPECT_EQ(p->Snapshot().error, "");
}

TEST(PresenterRefresh, EmptiesTheTransientFields) {
  Fakes f;
  Populate(f);
  f.wads->configs["btsx"] = "x";
  f.play->before_return = [](base::Writer& w) { (void)w.Write("out\n"); };
  f.hub->Fail("Play.RunSpawn", "no engine");
  auto p = *Presenter::New(f.MakeDeps());
  p->SetFilter("bt");
  p->Select("btsx");
  EXPECT_FALSE(p->Play(base::Context(), "btsx", {}));
  Snapshot s = p->Snapshot();
  ASSERT_TRUE(!s.filter.empty() && s.detail && !s.error.empty() && !s.engine_output.empty() &&
              !s.wad_config_text.empty() && !s.status.empty());
  ASSERT_TRUE(p->Refresh(base::Context()));
  s = p->Snapshot();
  EXPECT_EQ(s.catalog.size(), 2u);
  EXPECT_TRUE(s.filter.empty() && s.selected.empty() && !s.detail && s.status.empty() &&
              s.error.empty() && s.wad_config_text.empty() && s.wad_text_files.empty());
  // The last launch's output is not transient: it stays until the next launch.
  EXPECT_THAT(s.engine_output.Items(), ::testing::ElementsAre("out"));
}

TEST(PresenterSubscribe, DeliversAtOnceAndUnsubscribesOneSlot) {
  Fakes f;
  Populate(f);
  auto p = *Presenter::New(f.MakeDeps());
  std::vector<std::string> order;
  std::mutex mu;
  auto sub = [&](std::string tag) {
    return [&, tag](Snapshot s) {
      std::lock_guard lock(mu);
      order.push_back(tag + ":" + s.status);
    };
  };
  auto un_a = p->Subscribe(sub("a"));
  // Delivered inside Subscribe, with the current snapshot.
  EXPECT_THAT(order, ElementsAre("a:"));
  auto un_b = p->Subscribe(sub("b"));
  auto un_c = p->Subscribe(sub("c"));
  order.clear();
  p->SetStatus("1");
  EXPECT_THAT(order, ElementsAre("a:1", "b:1", "c:1"));
  un_b();
  un_b();  // harmless
  order.clear();
  p->SetStatus("2");
  EXPECT_THAT(order, ElementsAre("a:2", "c:2"));
  auto un_d = p->Subscribe(sub("d"));
  order.clear();
  p->SetStatus("3");
  EXPECT_THAT(order, ElementsAre("a:3", "c:3", "d:3"));
  un_a();
  un_c();
  un_d();
}

TEST(PresenterSubscribe, SnapshotsShareTheirListsAndNeverChange) {
  Fakes f;
  Populate(f);
  auto p = *Presenter::New(f.MakeDeps());
  Recorder r;
  auto un = p->Subscribe(r.Fn());
  Snapshot first = r.Last();
  p->SetStatus("x");
  Snapshot second = r.Last();
  // Publishing copies no list.
  EXPECT_TRUE(first.catalog.SameAs(second.catalog));
  EXPECT_TRUE(first.config_files.SameAs(second.config_files));
  EXPECT_GT(second.generation, first.generation);
  p->SetFilter("doom");
  EXPECT_EQ(first.catalog.size(), 2u);  // the list handed out earlier is untouched
  EXPECT_EQ(r.Last().catalog.size(), 1u);
  EXPECT_EQ(first.status, "");
  un();
}

// A rebuild hands on the lists the snapshot holds when they read the same, so that a window
// can tell at once what it need not look at; what changed is a list of its own.
TEST(PresenterRefresh, KeepsTheListsThatReadTheSame) {
  Fakes f;
  Populate(f);
  auto p = *Presenter::New(f.MakeDeps());
  const Snapshot first = p->Snapshot();
  auto kept = [&](const Snapshot& s) {
    return std::vector<bool>{s.catalog.SameAs(first.catalog),
                             s.unreadable_wads.SameAs(first.unreadable_wads),
                             s.profiles.SameAs(first.profiles),
                             s.iwads.SameAs(first.iwads),
                             s.engines.SameAs(first.engines),
                             s.config_files.SameAs(first.config_files),
                             s.sessions.SameAs(first.sessions),
                             s.status_bars.SameAs(first.status_bars),
                             s.missing_iwads.SameAs(first.missing_iwads)};
  };
  ASSERT_TRUE(p->Refresh(base::Background()));
  EXPECT_EQ(kept(p->Snapshot()), std::vector<bool>(9, true));
  // Filtered, the snapshot shows part of the library; the rebuild shows all of it again, the
  // library's own list.
  p->SetFilter("doom");
  ASSERT_EQ(p->Snapshot().catalog.size(), 1u);
  ASSERT_TRUE(p->Refresh(base::Background()));
  EXPECT_EQ(kept(p->Snapshot()), std::vector<bool>(9, true));

  {
    std::lock_guard lock(f.hub->Mu());
    f.catalog->wads[1].warp = "5";
    f.sessions->rows.push_back(f.sessions->rows[0]);
    f.sessions->rows[1].id = "s2";
  }
  ASSERT_TRUE(p->Refresh(base::Background()));
  const Snapshot changed = p->Snapshot();
  EXPECT_EQ(kept(changed),
            (std::vector<bool>{false, true, true, true, true, true, false, true, true}));
  ASSERT_EQ(changed.catalog.size(), 2u);
  EXPECT_EQ(changed.catalog[1].warp, "5");
  EXPECT_EQ(changed.sessions.size(), 2u);
  EXPECT_EQ(first.catalog[1].warp, "1");  // the list handed out earlier is untouched
}

// A registered IWAD whose file is gone is a problem of the library from the rebuild that finds
// it until the one that finds the file back; the IWAD stays registered meanwhile.
TEST(PresenterRefresh, ShowsTheIWADsWhoseFileIsMissingUntilItIsBack) {
  Fakes f;
  Populate(f);
  const MissingIWAD doom2{"DOOM2", "/data/iwads/doom2.wad"};
  {
    std::lock_guard lock(f.hub->Mu());
    f.catalog->iwads = {"DOOM2", "TNT"};
    f.catalog->missing_iwads = {doom2};
  }
  auto p = *Presenter::New(f.MakeDeps());
  EXPECT_EQ(p->Snapshot().missing_iwads.Items(), std::vector<MissingIWAD>{doom2});
  EXPECT_EQ(p->Snapshot().iwads.Items(), (std::vector<std::string>{"DOOM2", "TNT"}));
  EXPECT_EQ(LibraryProblemsSummary(p->Snapshot()), "IWAD DOOM2's file is missing");
  // Any change's rebuild looks again.
  ASSERT_TRUE(p->SetWADWarp("btsx", "7"));
  EXPECT_EQ(p->Snapshot().missing_iwads.Items(), std::vector<MissingIWAD>{doom2});

  {
    std::lock_guard lock(f.hub->Mu());
    f.catalog->missing_iwads.clear();
  }
  ASSERT_TRUE(p->Refresh(base::Background()));
  EXPECT_TRUE(p->Snapshot().missing_iwads.empty());
  EXPECT_EQ(LibraryProblemsSummary(p->Snapshot()), "");
}

// A catalog reader that keeps the text it parsed each record from.
class TextKeepingCatalog : public testing::FakeCatalog {
 public:
  using FakeCatalog::FakeCatalog;
  base::Result<LibraryRead> Read(std::vector<UnreadableWAD>* unreadable,
                                 const std::string& text_of) override {
    auto read = FakeCatalog::Read(unreadable, text_of);
    if (read && text_of == "btsx") read->text = "text of the record";
    return read;
  }
};

// The text shown beside a changed WAD's record is the one its record was read from, when the
// reader keeps it; otherwise it is read as Select reads it.
TEST(PresenterRefresh, AChangedWADShowsTheTextItsRecordWasReadFrom) {
  for (const bool keeps_text : {true, false}) {
    Fakes f;
    if (keeps_text) {
      f.catalog = std::make_shared<TextKeepingCatalog>(f.hub);
      f.wads = std::make_shared<testing::FakeWADs>(f.hub, f.catalog.get());
    }
    Populate(f);
    f.wads->configs = {{"btsx", "name = \"btsx\"\n"}};
    auto p = *Presenter::New(f.MakeDeps());
    f.hub->ClearCalls();
    ASSERT_TRUE(p->SetWADWarp("btsx", "7"));
    const Snapshot s = p->Snapshot();
    EXPECT_EQ(s.selected, "btsx");
    std::string file;
    {
      std::lock_guard lock(f.hub->Mu());
      file = f.wads->configs["btsx"];
    }
    EXPECT_NE(file.find("warp = '7'"), std::string::npos) << file;
    EXPECT_EQ(s.wad_config_text, keeps_text ? "text of the record" : file);
    EXPECT_EQ(f.hub->Count("WADs.LoadConfig"), keeps_text ? 0 : 1);
    EXPECT_EQ(f.hub->Count("WADs.TextFiles"), 1);
  }
}

TEST(PresenterSubscribe, GenerationsGrowAcrossThreads) {
  Fakes f;
  auto p = *Presenter::New(f.MakeDeps());
  std::mutex mu;
  std::vector<std::uint64_t> seen;
  auto un = p->Subscribe([&](Snapshot s) {
    std::lock_guard lock(mu);
    seen.push_back(s.generation);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) p->SetStatus(std::to_string(t * 100 + i));
    });
  }
  for (auto& t : threads) t.join();
  std::sort(seen.begin() + 1, seen.end());
  // Every publication has a generation of its own, so a late arrival can be recognised.
  EXPECT_EQ(std::adjacent_find(seen.begin() + 1, seen.end()), seen.end());
  EXPECT_EQ(seen.size(), 201u);
  EXPECT_EQ(p->Snapshot().generation, seen.back());
  un();
}

// Initialize always ends with the window showing the library, or the failure: also when another
// copy of the program set up meanwhile, which leaves nothing to set up here.
TEST(PresenterInitialize, AlwaysEndsShowingTheLibrary) {
  Fakes f;
  Populate(f);
  f.init->initialized = false;
  auto p = *Presenter::New(f.MakeDeps());
  ASSERT_EQ(p->Snapshot().init, InitState::kUninitialized);
  f.init->initialized = true;  // the other copy's Initialize
  ASSERT_TRUE(p->Initialize(base::Context()));
  EXPECT_EQ(f.hub->Count("Init.Run"), 0);
  EXPECT_EQ(p->Snapshot().init, InitState::kReady);
  EXPECT_EQ(p->Snapshot().catalog.size(), 2u);

  f.init->initialized = false;
  ASSERT_TRUE(p->Refresh(base::Context()));
  EXPECT_EQ(p->Snapshot().init, InitState::kUninitialized);
  f.hub->Fail("Init.Run", "disk full");
  auto st = p->Initialize(base::Context());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "disk full");
  EXPECT_EQ(p->Snapshot().error, "");  // only returned
  f.hub->Heal("Init.Run");
  ASSERT_TRUE(p->Initialize(base::Context()));
  EXPECT_EQ(f.hub->Count("Init.Run"), 2);
  EXPECT_EQ(p->Snapshot().init, InitState::kReady);
  EXPECT_EQ(p->Snapshot().catalog.size(), 2u);
}

// Which failures are shown (published in the snapshot's error) and which only returned, and
// what status each operation leaves: an action that showed a progress text ends it, failure
// included, and what an earlier action said never stands beside a failure. kEarlier: the
// operation leaves the status line alone.
TEST(PresenterReporting, Table) {
  struct Case {
    std::string name;
    std::string fail;  // the service method that fails; empty: the operation succeeds
    std::function<base::Status(Presenter&)> op;
    bool published;      // the failure shows in the snapshot's error
    std::string status;  // the status afterwards
    std::string message = "boom";
  };
  const std::string kEarlier = "Saved mymap";
  auto add = [](std::string input) {
    return [input](Presenter& p) -> base::Status {
      auto r = p.AddWAD(base::Context(), input);
      if (!r) return base::Fail(r.error());
      return {};
    };
  };
  auto text = [](Presenter& p) -> base::Status {
    auto r = p.ReadWADTextFile("btsx", "readme.txt");
    if (!r) return base::Fail(r.error());
    return {};
  };
  auto remove = [](Presenter& p) { return p.RemoveWAD("btsx"); };
  auto save = [](Presenter& p) { return p.SaveWADConfig("btsx", "title = \"B\"\n", ""); };
  auto folder = [](Presenter& p) { return p.OpenWADFolder("btsx"); };
  auto editor = [](Presenter& p) { return p.OpenInEditor(p.Snapshot().config_files[0].path); };
  auto warp = [](Presenter& p) { return p.SetWADWarp("btsx", "7"); };
  auto bar = [](Presenter& p) { return p.SetWADStatusBar("btsx", "a.wad"); };
  auto play = [](Presenter& p) { return p.Play(base::Context(), "btsx", {}); };
  auto refresh = [](Presenter& p) { return p.Refresh(base::Context()); };
  auto import = [](Presenter& p) { return internal::StatusOf(p.ImportIWAD("/tmp/doom2.wad")); };
  auto freedoom = [](Presenter& p) { return internal::StatusOf(p.InstallFreedoom({})); };
  auto unset_iwad = [](Presenter& p) { return p.SetDefaultIWAD(""); };
  auto resume = [](Presenter& p) { return p.ResumeSession(base::Context(), "s1"); };
  auto delete_session = [](Presenter& p) { return p.DeleteSession("s1"); };
  auto session_bar = [](Presenter& p) { return p.SetSessionStatusBar("s1", "a.wad"); };
  const std::vector<Case> cases = {
      {"import IWAD", "", import, false, "Imported IWAD DOOM2"},
      {"import IWAD fails", "IWADs.Import", import, true, ""},
      {"remove IWAD", "", [](Presenter& p) { return p.RemoveIWAD("TNT"); }, false,
       "Removed IWAD TNT"},
      {"install Freedoom", "", freedoom, false, "Installed Freedoom (2 IWADs)"},
      {"install Freedoom fails", "IWADs.InstallFreedoom", freedoom, true, ""},
      {"create profile", "", [](Presenter& p) { return p.CreateProfile("fast"); }, false,
       "Created profile fast"},
      {"remove profile refused", "ProfileMgr.Remove",
       [](Presenter& p) { return p.RemoveProfile("fast"); }, true, ""},
      {"default profile", "", [](Presenter& p) { return p.SetDefaultProfile("fast"); }, false,
       "Default profile set to fast"},
      {"default IWAD", "", [](Presenter& p) { return p.SetDefaultIWAD("TNT"); }, false,
       "Default IWAD set to TNT"},
      {"default IWAD cleared", "", unset_iwad, false, "Default IWAD cleared"},
      {"default IWAD fails", "Config.SetDefaultIWAD", unset_iwad, true, ""},
      {"resume", "", resume, false, "Playing s1"},
      {"resume fails", "Sessions.Resume", resume, true, "Could not resume s1"},
      {"delete session", "", delete_session, false, kEarlier},
      {"delete session fails", "Sessions.Delete", delete_session, true, ""},
      {"delete session's reload fails", "Sessions.List", delete_session, false, kEarlier},
      {"session status bar fails", "Sessions.SetStatusBar", session_bar, true, ""},
      {"session status bar's reload fails", "Sessions.List", session_bar, false, kEarlier},
      {"add", "", add("btsx"), false, "Added btsx"},
      {"add fails", "Play.Add", add("btsx"), true, "Could not add btsx"},
      {"add's rebuild fails", "Catalog.List", add("btsx"), true, "Added btsx"},
      {"remove", "", remove, false, "Removed btsx"},
      {"remove fails", "WADs.Remove", remove, true, "Could not remove btsx"},
      {"remove's rebuild fails", "Catalog.List", remove, true, "Removed btsx"},
      {"save", "", save, false, "Saved btsx"},
      {"save refused", "WADs.SaveConfig", save, true, "Could not save btsx"},
      {"save's rebuild fails", "Catalog.List", save, true, "Saved btsx"},
      {"open folder", "", folder, false, "Opened the folder of btsx"},
      {"open folder: no folder", "WADs.DataDir", folder, true, "Could not open the folder of btsx"},
      {"open folder: editor fails", "Editor.Open", folder, true,
       "Could not open the folder of btsx"},
      {"read text file fails", "WADs.ReadTextFile", text, false, kEarlier},
      {"open in editor fails", "Editor.Open", editor, false, kEarlier},
      {"set warp", "", warp, false, "Set the warp of btsx to 7"},
      {"clear warp", "", [](Presenter& p) { return p.SetWADWarp("btsx", ""); }, false,
       "Cleared the warp of btsx"},
      {"set warp fails", "WADs.SetWarp", warp, true, "Could not set the warp of btsx",
       "set warp for \"btsx\": boom"},
      {"set warp's rebuild fails", "Catalog.List", warp, true, "Set the warp of btsx to 7"},
      {"set status bar", "", bar, false, "Set the status bar of btsx to a.wad"},
      {"set status bar to the defaults", "",
       [](Presenter& p) { return p.SetWADStatusBar("btsx", ""); }, false,
       "Set the status bar of btsx to the default"},
      {"set status bar fails", "WADs.SetStatusBar", bar, true,
       "Could not set the status bar of btsx", "set status bar for \"btsx\": boom"},
      {"play", "", play, false, "Playing btsx"},
      {"play fails", "Play.RunSpawn", play, true, "Could not launch btsx"},
      {"manual rebuild fails", "Catalog.List", refresh, false, kEarlier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes f;
    Populate(f);
    f.wads->configs["btsx"] = "";
    auto p = *Presenter::New(f.MakeDeps());
    p->SetStatus(kEarlier);
    if (!c.fail.empty()) f.hub->Fail(c.fail, "boom");
    // The status beside the error when it first shows (the main window's box opens then).
    std::optional<std::string> status_with_error;
    auto unsubscribe = p->Subscribe([&](Snapshot s) {
      if (!s.error.empty() && !status_with_error) status_with_error = s.status;
    });
    auto st = c.op(*p);
    unsubscribe();
    EXPECT_EQ(bool(st), c.fail.empty());
    Snapshot s = p->Snapshot();
    if (!st) {
      EXPECT_EQ(st.error().Message(), c.message);
    }
    EXPECT_EQ(s.error, c.published ? c.message : "");
    EXPECT_EQ(s.status, c.status);
    if (c.published) {
      EXPECT_EQ(status_with_error, c.status);
    }
  }
}

// Another window reset the library (or its configuration was deleted): what this one would
// write goes nowhere, the first-run panel shows, and the failure says why, where the operation
// shows its failures. Each writer is refused at the moment it writes, when the reset comes
// while it is under way (during its questions); those that find the configuration gone before
// they start are refused before they call their service. An add whose WAD was committed before
// the reset is not told as added: the reset took the WAD with it.
TEST(PresenterReporting, AGoneConfigurationWritesNothingAndShowsTheFirstRun) {
  enum class Shown { kMain, kEngines, kStatusBars };
  struct Case {
    std::string call;  // the service call that writes
    std::function<base::Status(Presenter&)> op;
    Shown shown = Shown::kMain;
    std::string status = "";
    bool early = false;      // also checked before the service is called
    bool committed = false;  // the refusal comes after the add's commit
  };
  auto add = [](Presenter& p) { return internal::StatusOf(p.AddWAD(base::Context(), "btsx")); };
  const std::vector<Case> cases = {
      {"Play.Add", add, Shown::kMain, "Could not add btsx", true},
      {"Play.Add", add, Shown::kMain, "Could not add btsx", false, /*committed=*/true},
      {"Play.RunSpawn", [](Presenter& p) { return p.Play(base::Context(), "btsx", {}); },
       Shown::kMain, "Could not launch btsx", true},
      {"IWADs.Import",
       [](Presenter& p) { return internal::StatusOf(p.ImportIWAD("/tmp/doom2.wad")); },
       Shown::kMain, "", true},
      {"IWADs.InstallFreedoom",
       [](Presenter& p) { return internal::StatusOf(p.InstallFreedoom({})); }, Shown::kMain, "",
       true},
      {"IWADs.Remove", [](Presenter& p) { return p.RemoveIWAD("DOOM2"); }},
      {"ProfileMgr.Create", [](Presenter& p) { return p.CreateProfile("fast"); }, Shown::kMain, "",
       true},
      {"ProfileMgr.Remove", [](Presenter& p) { return p.RemoveProfile("fast"); }},
      {"Config.SetDefaultProfile", [](Presenter& p) { return p.SetDefaultProfile("fast"); },
       Shown::kMain, "", true},
      {"Config.SetDefaultIWAD", [](Presenter& p) { return p.SetDefaultIWAD("DOOM2"); },
       Shown::kMain, "", true},
      {"WADs.SetWarp", [](Presenter& p) { return p.SetWADWarp("btsx", "7"); }, Shown::kMain,
       "Could not set the warp of btsx"},
      {"WADs.SetStatusBar", [](Presenter& p) { return p.SetWADStatusBar("btsx", "a.wad"); },
       Shown::kMain, "Could not set the status bar of btsx"},
      {"WADs.SaveConfig", [](Presenter& p) { return p.SaveWADConfig("btsx", "x", ""); },
       Shown::kMain, "Could not save btsx"},
      {"WADs.Remove", [](Presenter& p) { return p.RemoveWAD("btsx"); }, Shown::kMain,
       "Could not remove btsx"},
      {"Sessions.Delete", [](Presenter& p) { return p.DeleteSession("s1"); }},
      {"Sessions.SetStatusBar", [](Presenter& p) { return p.SetSessionStatusBar("s1", "a.wad"); }},
      {"Sessions.Resume", [](Presenter& p) { return p.ResumeSession(base::Context(), "s1"); },
       Shown::kMain, "Could not resume s1"},
      {"Engines.Install", [](Presenter& p) { return p.InstallEngine({}, "gzdoom", ""); },
       Shown::kEngines, "", true},
      {"StatusBars.SetGlobalDefault",
       [](Presenter& p) { return p.SetStatusBarGlobalDefault("a.wad"); }, Shown::kStatusBars, "",
       true},
      {"StatusBars.SetIWADDefault",
       [](Presenter& p) { return p.SetStatusBarIWADDefault("DOOM2", "a.wad"); }, Shown::kStatusBars,
       "", true},
      {"StatusBars.SetEngineDefault",
       [](Presenter& p) { return p.SetStatusBarEngineDefault("gzdoom", "a.wad"); },
       Shown::kStatusBars, "", true},
  };
  const std::string gone = ErrNotSetUp().Message();
  for (const Case& c : cases) {
    for (const bool before : {true, false}) {
      if (before && !c.early) continue;
      SCOPED_TRACE(c.call + (before ? " reset before" : " reset meanwhile") +
                   (c.committed ? ", after the commit" : ""));
      Fakes f;
      Populate(f);
      f.wads->configs["btsx"] = "";
      auto p = *Presenter::New(f.MakeDeps());
      EngineSnapshot engines;
      StatusBarSnapshot bars;
      auto close_engines = p->OpenEnginesDialog([&](EngineSnapshot s) { engines = std::move(s); });
      auto close_bars = p->OpenStatusBarsDialog([&](StatusBarSnapshot s) { bars = std::move(s); });
      auto reset = [&] {
        std::lock_guard lock(f.hub->Mu());
        f.init->initialized = false;
        f.catalog->wads.clear();
      };
      if (before) {
        reset();
      } else {
        // The service finds the configuration gone when it comes to write.
        base::Error refused = base::Wrap("wadmgr", platform::ErrNotSetUp());
        if (c.committed) refused = wads::play::MakeAddedError("btsx", refused);
        f.hub->Fail(c.call, refused);
        f.hub->SetProbe([&](const std::string& method) {
          if (method == c.call) reset();
        });
      }
      auto st = c.op(*p);
      close_engines();
      close_bars();
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().Is(ErrNotSetUp())) << st.error().Message();
      EXPECT_EQ(f.hub->Count(c.call), before ? 0 : 1);
      const Snapshot s = p->Snapshot();
      EXPECT_EQ(s.init, InitState::kUninitialized);
      EXPECT_TRUE(s.catalog.empty());
      EXPECT_EQ(s.error, c.shown == Shown::kMain ? gone : "");
      EXPECT_EQ(s.status, c.status);
      EXPECT_EQ(engines.error, c.shown == Shown::kEngines ? gone : "");
      EXPECT_EQ(bars.error, c.shown == Shown::kStatusBars ? gone : "");
    }
  }
}

// A WAD that another window removed while this one still lists it: whatever the user does with
// its row says that it is gone, and the table follows the library.
TEST(PresenterReporting, AnActionOnAWADRemovedElsewhereSaysItIsGone) {
  struct Case {
    std::string call;  // the service call that finds the WAD gone
    std::function<base::Status(Presenter&)> op;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"Play.RunSpawn", [](Presenter& p) { return p.Play(base::Context(), "btsx", {}); },
       "Could not launch btsx"},
      {"WADs.SetWarp", [](Presenter& p) { return p.SetWADWarp("btsx", "7"); },
       "Could not set the warp of btsx"},
      {"WADs.SetStatusBar", [](Presenter& p) { return p.SetWADStatusBar("btsx", "a.wad"); },
       "Could not set the status bar of btsx"},
      {"WADs.SaveConfig", [](Presenter& p) { return p.SaveWADConfig("btsx", "x", ""); },
       "Could not save btsx"},
      {"WADs.Remove", [](Presenter& p) { return p.RemoveWAD("btsx"); }, "Could not remove btsx"},
      {"WADs.LoadConfig", [](Presenter& p) { return p.ReloadWAD("btsx"); },
       "Could not reload btsx"},
      {"WADs.DataDir", [](Presenter& p) { return p.OpenWADFolder("btsx"); },
       "Could not open the folder of btsx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Fakes f;
    Populate(f);
    f.wads->configs["btsx"] = "";
    auto p = *Presenter::New(f.MakeDeps());
    p->Select("btsx");
    // Removed by the other window; the manager finds it so.
    f.catalog->wads.erase(f.catalog->wads.begin() + 1);
    f.wads->configs.erase("btsx");
    f.hub->Fail(c.call, base::Error::Wrap(wads::NotInLibraryError("btsx"),
                                          "wadmgr: save \"btsx\": not in the library"));
    if (c.call == "WADs.DataDir") f.hub->Heal(c.call);  // it finds no folder
    auto st = c.op(*p);
    ASSERT_FALSE(st);
    EXPECT_NE(base::As<wads::NotInLibrary>(st.error()), nullptr);
    const Snapshot s = p->Snapshot();
    EXPECT_EQ(s.error, "WAD btsx is no longer in the library");
    EXPECT_EQ(s.status, c.status);
    ASSERT_EQ(s.catalog.size(), 1u);
    EXPECT_EQ(s.catalog[0].name, "doom2");
    EXPECT_EQ(s.selected, "");
    EXPECT_EQ(f.editor->opened.size(), 0u);
  }
}

// On a first run nobody has reset anything: the refusal asks for the setup without speaking of
// a reset. Once this window has seen Wadwick set up, a configuration gone is told as a reset.
TEST(PresenterReporting, BeforeTheFirstSetupNoResetIsSpokenOf) {
  Fakes f;
  Populate(f);
  f.init->initialized = false;
  auto p = *Presenter::New(f.MakeDeps());
  auto first = p->ImportIWAD("/tmp/doom2.wad");
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().Is(ErrNotSetUp()));
  EXPECT_EQ(p->Snapshot().error, ErrNotSetUpYet().Message());
  EXPECT_EQ(p->Snapshot().error.find("reset"), std::string::npos);

  ASSERT_TRUE(p->Initialize(base::Context()));
  f.init->initialized = false;  // reset in another window
  auto later = p->ImportIWAD("/tmp/doom2.wad");
  ASSERT_FALSE(later);
  EXPECT_EQ(p->Snapshot().error, ErrNotSetUp().Message());
  EXPECT_EQ(f.hub->Count("IWADs.Import"), 0);
}

TEST(PresenterReporting, MissingDependenciesAreNamedAndOnlyReturned) {
  struct Case {
    std::function<void(Deps&)> drop;
    std::function<base::Status(Presenter&)> op;
    std::string want;
  };
  auto add = [](Presenter& p) -> base::Status {
    auto r = p.AddWAD(base::Context(), "x");
    return r ? base::Status() : base::Fail(r.error());
  };
  auto text = [](Presenter& p) -> base::Status {
    auto r = p.ReadWADTextFile("x", "y");
    return r ? base::Status() : base::Fail(r.error());
  };
  const std::vector<Case> cases = {
      {[](Deps& d) { d.play = nullptr; }, add, "gui: no PlayRunner wired"},
      {[](Deps& d) { d.play = nullptr; },
       [](Presenter& p) { return p.Play(base::Context(), "x", {}); }, "gui: no PlayRunner wired"},
      {[](Deps& d) { d.wads = nullptr; }, [](Presenter& p) { return p.RemoveWAD("x"); },
       "gui: no WADManager wired"},
      {[](Deps& d) { d.wads = nullptr; }, [](Presenter& p) { return p.SaveWADConfig("x", "", ""); },
       "gui: no WADManager wired"},
      {[](Deps& d) { d.wads = nullptr; }, text, "gui: no WADManager wired"},
      {[](Deps& d) { d.wads = nullptr; }, [](Presenter& p) { return p.SetWADWarp("x", "1"); },
       "gui: no WADManager wired"},
      {[](Deps& d) { d.wads = nullptr; }, [](Presenter& p) { return p.SetWADStatusBar("x", ""); },
       "gui: no WADManager wired"},
      {[](Deps& d) { d.wads = nullptr; }, [](Presenter& p) { return p.OpenWADFolder("x"); },
       "gui: no WADManager wired"},
      {[](Deps& d) { d.editor = nullptr; }, [](Presenter& p) { return p.OpenWADFolder("x"); },
       "gui: no EditorOpener wired"},
      {[](Deps& d) { d.editor = nullptr; }, [](Presenter& p) { return p.OpenInEditor("x"); },
       "gui: no EditorOpener wired"},
      {[](Deps& d) { d.play = nullptr; },
       [](Presenter& p) { return internal::StatusOf(p.InstallRecommended({}, "sunlust")); },
       "gui: no PlayRunner wired"},
      {[](Deps& d) { d.iwads = nullptr; },
       [](Presenter& p) { return internal::StatusOf(p.IWADRows()); }, "gui: no IWADManager wired"},
      {[](Deps& d) { d.iwads = nullptr; }, [](Presenter& p) { return p.RemoveIWAD("x"); },
       "gui: no IWADManager wired"},
      {[](Deps& d) { d.profile_mgr = nullptr; }, [](Presenter& p) { return p.CreateProfile("x"); },
       "gui: no ProfileManager wired"},
      {[](Deps& d) { d.config = nullptr; }, [](Presenter& p) { return p.SetDefaultIWAD("x"); },
       "gui: no ConfigManager wired"},
      {[](Deps& d) { d.sessions = nullptr; },
       [](Presenter& p) { return p.ResumeSession(base::Context(), "x"); },
       "gui: no SessionManager wired"},
      {[](Deps& d) { d.sessions = nullptr; }, [](Presenter& p) { return p.DeleteSession("x"); },
       "gui: no SessionManager wired"},
      {[](Deps& d) { d.engines = nullptr; },
       [](Presenter& p) { return p.InstallEngine(base::Context(), "gzdoom", ""); },
       "gui: no EngineManager wired"},
      {[](Deps& d) { d.status_bars = nullptr; },
       [](Presenter& p) { return p.RemoveStatusBar("a.wad"); }, "gui: no StatusBarManager wired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Fakes f;
    Deps d = f.MakeDeps();
    c.drop(d);
    auto p = *Presenter::New(d);
    auto st = c.op(*p);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.want);
    EXPECT_EQ(p->Snapshot().error, "");
  }
}

// Inside every service call and every subscriber call, another thread must be able to read the
// snapshot: a lock held across the call would make it wait. The time limit turns a held lock
// into a failure instead of a hang.
class LockProbe {
 public:
  explicit LockProbe(Presenter* p) : p_(p) {}
  ~LockProbe() {
    for (auto& t : threads_) t.join();
  }
  // May be called from several of the presenter's threads at once (a rebuild asks some
  // services side by side).
  void Check(const std::string& where) {
    auto done = std::make_shared<std::promise<void>>();
    auto fut = done->get_future();
    {
      std::lock_guard lock(mu_);
      threads_.emplace_back([this, done] {
        (void)p_->Snapshot();
        done->set_value();
      });
    }
    if (fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the presenter's lock is held during " << where;
    }
  }

 private:
  Presenter* p_;
  std::mutex mu_;
  std::vector<std::thread> threads_;  // guarded by mu_
};

TEST(PresenterLocks, NoLockHeldAcrossServicesOrSubscribers) {
  Fakes f;
  Populate(f);
  f.wads->configs["btsx"] = "";
  testing::GatedEngine engine;
  f.play->spawned.engine = engine.engine;
  f.play->spawned.on_exit = [&] { f.hub->Call("OnExit"); };
  f.play->before_return = [](base::Writer& w) { (void)w.Write("a\nb\n"); };
  auto p = *Presenter::New(f.MakeDeps());
  LockProbe probe(p.get());
  std::atomic<int> probed{0};
  f.hub->SetProbe([&](const std::string& method) {
    // Select reads the record with the lock held; nothing else may.
    if (method == "Catalog.Get") return;
    probe.Check(method);
    ++probed;
  });
  auto un = p->Subscribe([&](Snapshot) { probe.Check("a subscriber"); });
  ASSERT_TRUE(p->Refresh(base::Context()));
  p->Select("btsx");
  ASSERT_TRUE(p->AddWAD(base::Context(), "btsx"));
  ASSERT_TRUE(p->SaveWADConfig("btsx", "x = 1\n", ""));
  ASSERT_TRUE(p->SetWADWarp("btsx", "3"));
  ASSERT_TRUE(p->SetWADStatusBar("btsx", "a.wad"));
  ASSERT_TRUE(p->OpenWADFolder("btsx"));
  ASSERT_TRUE(p->OpenInEditor(p->Snapshot().config_files[0].path));
  ASSERT_TRUE(p->Play(base::Context(), "btsx", {}));
  engine.End();
  f.tasks->Join();
  ASSERT_TRUE(p->RemoveWAD("btsx"));
  f.sessions->drift = {true, "video.fov 90 -> 100", "h"};
  f.drift->answer = DriftChoice::kUpdate;
  ASSERT_TRUE(p->ResumeSession(base::Context(), "s1"));
  ASSERT_TRUE(p->SetSessionStatusBar("s1", "a.wad"));
  ASSERT_TRUE(p->InstallFreedoom(base::Context()));
  ASSERT_TRUE(p->SetDefaultIWAD(""));
  ASSERT_TRUE(p->InstallEngine(base::Context(), "gzdoom", ""));
  ASSERT_TRUE(p->GetStatusBar(base::Context(), "a.wad"));
  EXPECT_EQ(f.hub->Count("OnExit"), 1);
  EXPECT_GT(probed.load(), 20);
  un();
}

}  // namespace
}  // namespace wadwick::gui
