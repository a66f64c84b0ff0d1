// The presenter over the services the program composes, on temporary per-user roots: nothing
// below the presenter is faked. The engine is the stand-in, put in place as the installed
// DSDA-Doom; every network endpoint is a loopback server that nothing is asked of.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"
#include "compose.h"
#include "config/config.h"
#include "gui/fakes_for_test.h"
#include "gui/presenter.h"
#include "httpauth/httpauth.h"
#include "initflow/initflow.h"
#include "library_tab.h"
#include "main_window.h"
#include "resetflow/resetflow.h"
#include "state/state.h"
#include "statusbars_dialog.h"
#include "testing.h"
#include "testsupport/archives.h"
#include "testsupport/httpserver.h"
#include "testsupport/lock_holder.h"
#include "ui_thread.h"
#include "wadmgr/wadmgr.h"
#include "wads/play/wiring/testworld.h"
#include "wads/wads.h"
#include "widgets.h"

// The shell has a MessageBox of its own; the fixtures bring in the system's macro on Windows.
#undef MessageBox

namespace wadwick::shell {
namespace {

using testing::Await;
using testing::Button;
using testing::ScriptedInteraction;
using testing::WhenDialogOpens;
using wads::play::wiring::testing::ConfigValue;
using wads::play::wiring::testing::Doom2MapWad;
using wads::play::wiring::testing::WadBytes;
using wads::play::wiring::testing::World;

// Runs `fn` on a task of its own, as the windows run the presenter's slow operations, while the
// UI thread answers the dialogs it opens.
template <typename F>
auto OnTask(F fn) {
  auto answer = std::async(std::launch::async, std::move(fn));
  return Await(answer);
}

bool Contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// The program's composition over a test world's folders, its answers scripted, its credentials
// in the world's config.toml.
ComposeOptions OptionsOver(World& world, ScriptedInteraction& interaction) {
  ComposeOptions options;
  options.paths = world.paths;
  options.pipeline = world.Opts();
  options.interaction = &interaction;
  options.credentials = httpauth::NewConfigStore(base::OSFileSystemPtr(), world.paths.ConfigFile());
  return options;
}

// A WAD in the library as an add leaves it: its files, its per-WAD file and its catalog entry.
void CatalogByHand(World& world, const std::string& name, const std::string& file) {
  world.tmp.Write("data/wads/" + name + "/" + name + ".wad", Doom2MapWad(name));
  world.tmp.Write("config/wads/" + name + ".toml", file);
  ASSERT_TRUE(state::Update(World::fs(), world.paths.StateFile(), [&](state::State& s) {
    s.AddWad({name, world.paths.WADDataDir(name), ""});
    return base::Status{};
  }));
}

std::string PerWADFile(const std::string& name, const std::string& engine) {
  return "schema_version = 1\nname = '" + name + "'\nfiles = ['" + name +
         ".wad']\n\n[launch]\nengine = '" + engine + "'\niwad = 'DOOM2'\n";
}

class IntegrationTest : public ::testing::Test {
 protected:
  IntegrationTest() : world_(/*set_up=*/false) {}

  void SetUp() override {
    ComposeOptions options = OptionsOver(world_, interaction_);
    options.logf = [this](const std::string& line) { logged_.push_back(line); };
    auto composed = BuildDeps(holder_, options);
    ASSERT_TRUE(composed) << composed.error().Message();
    auto made = gui::Presenter::New(std::move(composed->deps));
    ASSERT_TRUE(made) << made.error().Message();
    p_ = std::move(*made);
  }

  // Waits until the exit watcher has seen the engine end.
  void WaitForSessionEnd() {
    const bool ended =
        testing::WaitUntil([&] { return p_->Snapshot().status.rfind("Session ended: ", 0) == 0; });
    ASSERT_TRUE(ended) << p_->Snapshot().status << " / " << p_->Snapshot().error;
  }

  std::string EngineConfig() const {
    auto cfg = World::fs().ReadFile(world_.DsdaConfig());
    EXPECT_TRUE(cfg) << cfg.error().Message();
    return cfg ? *cfg : "";
  }

  World world_;
  ScriptedInteraction interaction_;
  std::shared_ptr<WindowHolder> holder_ = std::make_shared<WindowHolder>();
  std::vector<std::string> logged_;
  std::unique_ptr<gui::Presenter> p_;
};

TEST_F(IntegrationTest, FromFirstRunToReset) {
  const base::Context ctx = base::Background();
  const platform::Paths& paths = world_.paths;

  // First run: nothing on disk until the user asks for the setup.
  EXPECT_EQ(p_->Snapshot().init, gui::InitState::kUninitialized);
  EXPECT_FALSE(std::filesystem::exists(paths.ConfigFile()));
  ASSERT_TRUE(p_->Initialize(ctx));
  EXPECT_EQ(p_->Snapshot().init, gui::InitState::kReady);
  EXPECT_EQ(p_->Snapshot().default_profile, "default");
  world_.InstallDsdaByHand();

  // A profile of the user's own becomes the default.
  ASSERT_TRUE(p_->CreateProfile("tuned"));
  world_.tmp.Write("config/profiles/tuned.toml", "name = \"tuned\"\n[audio]\nmusic_volume = 3\n");
  ASSERT_TRUE(p_->SetDefaultProfile("tuned"));
  EXPECT_EQ(p_->Snapshot().default_profile, "tuned");

  // The IWAD, imported from the user's file, is the default IWAD.
  const std::string iwad_file =
      world_.tmp.Write("mine/doom2.wad", WadBytes("IWAD", {{"MAP01", ""}}));
  auto iwad = p_->ImportIWAD(iwad_file);
  ASSERT_TRUE(iwad) << iwad.error().Message();
  ASSERT_TRUE(p_->SetDefaultIWAD(*iwad));
  EXPECT_EQ(p_->Snapshot().default_iwad, *iwad);
  EXPECT_TRUE(Contains(p_->Snapshot().iwads.Items(), *iwad));

  // A status bar from a file, the default for that IWAD.
  const std::string bar_file =
      world_.tmp.Write("mine/minihud.wad", WadBytes("PWAD", {{"STBAR", "bar"}}));
  auto bar = p_->AddStatusBarFile(bar_file);
  ASSERT_TRUE(bar) << bar.error().Message();
  ASSERT_TRUE(p_->SetStatusBarIWADDefault(*iwad, *bar));
  EXPECT_TRUE(Contains(p_->Snapshot().status_bars.Items(), *bar));

  // A local WAD joins the library once the user agrees with what its contents suggest.
  const std::string wad_file = world_.tmp.Write("mine/gd.wad", Doom2MapWad("gd"));
  interaction_.answers = {true};
  auto name = OnTask([&] { return p_->AddWAD(ctx, wad_file); });
  ASSERT_TRUE(name) << name.error().Message();
  ASSERT_EQ(p_->Snapshot().catalog.size(), 1u);
  EXPECT_EQ(p_->Snapshot().catalog[0].name, *name);
  ASSERT_EQ(interaction_.boxes.size(), 1u);
  EXPECT_TRUE(interaction_.boxes[0].text.startsWith("Detected: engine="))
      << interaction_.boxes[0].text.toStdString();

  // Played with the defaults: the default profile, IWAD and status bar.
  ASSERT_TRUE(OnTask([&] { return p_->Play(ctx, *name, {}); }));
  WaitForSessionEnd();
  std::vector<std::string> args = world_.Recorded();
  EXPECT_TRUE(Contains(args, base::Join(paths.IWADsDir(), "doom2.wad")));
  EXPECT_TRUE(Contains(args, paths.StatusBarFile(*bar)));
  EXPECT_TRUE(Contains(args, base::Join(paths.WADDataDir(*name), "gd.wad")));
  EXPECT_EQ(ConfigValue(EngineConfig(), "music_volume"), "3");
  ASSERT_EQ(p_->Snapshot().sessions.size(), 1u);
  const gui::SessionRow session = p_->Snapshot().sessions[0];
  EXPECT_EQ(session.wad_name, *name);
  EXPECT_EQ(session.play_count, 1);

  // The profile changes; resuming the session offers the drift and the user takes it over.
  world_.tmp.Write("config/profiles/tuned.toml", "name = \"tuned\"\n[audio]\nmusic_volume = 11\n");
  QString offered;
  WhenDialogOpens("Settings changed since this session was recorded", [&](QDialog* dialog) {
    if (auto* text = dialog->findChild<QPlainTextEdit*>()) offered = text->toPlainText();
    Button(dialog, "Update settings")->click();
  });
  ASSERT_TRUE(OnTask([&] { return p_->ResumeSession(ctx, session.id); }));
  WaitForSessionEnd();
  EXPECT_TRUE(offered.contains("music_volume")) << offered.toStdString();
  EXPECT_EQ(ConfigValue(EngineConfig(), "music_volume"), "11");
  ASSERT_EQ(p_->Snapshot().sessions.size(), 1u);
  EXPECT_EQ(p_->Snapshot().sessions[0].play_count, 2);

  // The WAD goes, its files with it; its session stays.
  ASSERT_TRUE(p_->RemoveWAD(*name));
  EXPECT_TRUE(p_->Snapshot().catalog.empty());
  EXPECT_FALSE(std::filesystem::exists(paths.WADFile(*name)));
  EXPECT_FALSE(std::filesystem::exists(paths.WADDataDir(*name)));

  // Reset, as its dialog runs it, brings the first run back; engines and IWADs stay.
  ASSERT_TRUE(resetflow::Run(World::fs(), paths, {}));
  ASSERT_TRUE(p_->Refresh(ctx));
  EXPECT_EQ(p_->Snapshot().init, gui::InitState::kUninitialized);
  EXPECT_FALSE(std::filesystem::exists(paths.ConfigFile()));
  EXPECT_TRUE(std::filesystem::exists(base::Join(paths.IWADsDir(), "doom2.wad")));
  EXPECT_TRUE(std::filesystem::exists(world_.DsdaConfig()));

  // Nothing more was asked of the user than the draft and the drift, and nothing of the
  // network.
  EXPECT_EQ(interaction_.boxes.size(), 1u);
  EXPECT_TRUE(world_.served.empty());
}

// An add whose WAD was cataloged before a later step failed: the IWAD is missing and the
// Freedoom offer declined. The row shows at once and the message says what is missing.
// Added again, the WAD that is there already is reported as the first add reported it.
TEST_F(IntegrationTest, AnAddThatCannotPlayYetShowsItsRowAndWhatIsMissing) {
  const base::Context ctx = base::Background();
  ASSERT_TRUE(p_->Initialize(ctx));
  world_.InstallDsdaByHand();
  const std::string wad_file = world_.tmp.Write("mine/gd.wad", Doom2MapWad("gd"));
  const std::string want =
      "Added gd, but IWAD DOOM2 not registered (run `wadwick iwad import <path>` or `wadwick "
      "iwad install freedoom`)";
  const struct {
    const char* round;
    std::deque<bool> answers;
  } rounds[] = {
      {"first add", {true, false}},  // the draft is right; no Freedoom
      {"added again", {false}},      // no draft: the WAD is there; no Freedoom
  };
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.round);
    interaction_.boxes.clear();
    interaction_.answers = r.answers;
    auto name = OnTask([&] { return p_->AddWAD(ctx, wad_file); });
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error().Message(), want);
    ASSERT_EQ(interaction_.boxes.size(), r.answers.size());
    EXPECT_EQ(interaction_.boxes.back().text.toStdString(),
              "IWAD DOOM2 not registered. Install Freedoom (FREEDOOM2) as a free stand-in?");
    const gui::Snapshot s = p_->Snapshot();
    ASSERT_EQ(s.catalog.size(), 1u);
    EXPECT_EQ(s.catalog[0].name, "gd");
    EXPECT_EQ(s.error, want);
    EXPECT_EQ(s.status, "Added gd");
    EXPECT_TRUE(std::filesystem::exists(world_.paths.WADFile("gd")));
  }
  EXPECT_TRUE(world_.served.empty());  // nothing was downloaded
}

// A newer archive of a WAD in the library keeps the copy there, and the status says so.
TEST_F(IntegrationTest, AddingACatalogedWADAgainKeepsItsCopyAndSaysSo) {
  const base::Context ctx = base::Background();
  ASSERT_TRUE(p_->Initialize(ctx));
  world_.InstallDsdaByHand();
  world_.RegisterIWAD("DOOM2", "doom2.wad");
  const std::string old_zip = world_.tmp.Write(
      "old/mywad.zip", testsupport::MakeArchive("zip", {{"mywad.wad", Doom2MapWad("old")}}));
  const std::string new_zip = world_.tmp.Write(
      "new/mywad.zip", testsupport::MakeArchive("zip", {{"mywad.wad", Doom2MapWad("new")}}));
  const struct {
    std::string path;
    std::deque<bool> answers;
    std::string status;
  } adds[] = {
      {old_zip, {true}, "Added mywad"},
      {new_zip, {}, "Already cataloged as \"mywad\" \u2014 using cached copy"},
  };
  for (const auto& add : adds) {
    SCOPED_TRACE(add.path);
    interaction_.boxes.clear();
    interaction_.answers = add.answers;
    auto name = OnTask([&] { return p_->AddWAD(ctx, add.path); });
    ASSERT_TRUE(name) << name.error().Message();
    EXPECT_EQ(*name, "mywad");
    EXPECT_EQ(interaction_.boxes.size(), add.answers.size());  // only the first draft is asked
    EXPECT_EQ(p_->Snapshot().status, add.status);
    EXPECT_EQ(p_->Snapshot().error, "");
    EXPECT_EQ(world_.tmp.Read("data/wads/mywad/mywad.wad"), Doom2MapWad("old"));
  }
}

// A WAD whose file names no engine plays as the engine selector's Default would have it: on the
// first installed engine of default_engines, without a question, and keeps naming none.
TEST_F(IntegrationTest, AWADNamingNoEnginePlaysOnTheDefaultEngineUnasked) {
  const base::Context ctx = base::Background();
  ASSERT_TRUE(p_->Initialize(ctx));
  world_.InstallDsdaByHand();
  world_.RegisterIWAD("DOOM2", "doom2.wad");
  CatalogByHand(world_, "mymap", PerWADFile("mymap", ""));
  ASSERT_TRUE(p_->Refresh(ctx));
  EXPECT_EQ(p_->RequiredEngineFor("mymap").id, "");  // the Library tab offers no install
  ASSERT_TRUE(OnTask([&] { return p_->Play(ctx, "mymap", {}); }));
  WaitForSessionEnd();
  EXPECT_TRUE(
      Contains(world_.Recorded(), base::Join(world_.paths.WADDataDir("mymap"), "mymap.wad")));
  EXPECT_TRUE(interaction_.boxes.empty());
  ASSERT_EQ(p_->Snapshot().sessions.size(), 1u);
  EXPECT_EQ(p_->Snapshot().sessions[0].engine, std::string("dsda-doom ") + World::kDsdaVersion);
  EXPECT_EQ(wads::Load(World::fs(), world_.paths.WADFile("mymap"))->launch.engine, "");
}

// Blanks around a pasted path are not part of it, nor one pair of quotes around it (Windows'
// "Copy as path"): a path that does not exist is refused as a missing file, never searched for,
// and one that exists is added.
TEST_F(IntegrationTest, BlanksAroundAPathAreTrimmedBeforeItIsClassified) {
  ASSERT_TRUE(p_->Initialize(base::Background()));
  world_.InstallDsdaByHand();
  world_.RegisterIWAD("DOOM2", "doom2.wad");
  const std::string spaced = world_.tmp.Write("my maps/spaced map.wad", Doom2MapWad("s"));
  const std::pair<std::string, std::string> cases[] = {
      {"sunlust.wad ", "file not found: sunlust.wad"},
      {"x.wad\t", "file not found: x.wad"},
      {" ~x", "file not found: ~x"},
      {"\"sunlust.wad\"", "file not found: sunlust.wad"},
      {" \"C:\\My maps\\spaced map.zip\"\n", "file not found: C:\\My maps\\spaced map.zip"},
      // Blanks inside the quotes stay in the path, which is no search for them either.
      {"\"a.wad \"", "file not found: a.wad "},
      {"\" .x\"", "file not found:  .x"},
      {"\" ~maps\"", "file not found:  ~maps"},
      {"\"" + spaced + "\"", ""},  // added
  };
  for (const auto& [typed, want] : cases) {
    SCOPED_TRACE(typed);
    interaction_.answers = {true};  // the draft, when there is one
    auto added = OnTask([&] { return p_->AddWAD(base::Background(), typed); });
    if (want.empty()) {
      ASSERT_TRUE(added) << added.error().Message();
      EXPECT_EQ(p_->Snapshot().status, "Added " + *added);
      continue;
    }
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().Message(), want);
    EXPECT_TRUE(base::IsNotExist(added.error()));
  }
  // Only the added file's draft was asked about.
  ASSERT_EQ(interaction_.boxes.size(), 1u);
  EXPECT_TRUE(interaction_.boxes[0].text.startsWith("Detected: engine="));
  EXPECT_TRUE(world_.idgames_asked.empty());
}

// The recommended list comes from the service with the credentials stored for its host.
TEST(ComposeTest, TheRecommendedListSignsInToTheServiceHost) {
  World world;
  testsupport::LoopbackServer service;
  std::mutex mu;
  std::vector<std::string> sent;  // the Authorization header of each request
  service.server().Get("/api/v1/wads", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string auth = req.get_header_value("Authorization");
    {
      std::lock_guard lock(mu);
      sent.push_back(auth);
    }
    if (auth.empty()) {
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"wadwick\"");
      return;
    }
    res.set_content("[]", "application/json");
  });
  service.Start();
  ASSERT_TRUE(config::Update(World::fs(), world.paths.ConfigFile(), [&](config::Config& c) {
    c.server_url = service.URL("");
    return base::Status();
  }));

  auto store = httpauth::NewConfigStore(base::OSFileSystemPtr(), world.paths.ConfigFile());
  store->SetPassword("127.0.0.1:" + std::to_string(service.port()), "me", "secret");
  ScriptedInteraction interaction;
  ComposeOptions options = OptionsOver(world, interaction);
  options.credentials = store;
  auto composed = BuildDeps(std::make_shared<WindowHolder>(), options);
  ASSERT_TRUE(composed) << composed.error().Message();
  auto p = gui::Presenter::New(std::move(composed->deps));
  ASSERT_TRUE(p) << p.error().Message();

  auto rows = OnTask([&] { return (*p)->RecommendedList(); });
  ASSERT_TRUE(rows) << rows.error().Message();
  std::lock_guard lock(mu);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), "Basic bWU6c2VjcmV0");  // me:secret
}

// The Library tab's editor over the per-WAD file on disk, as the program composes it: what the
// sidebar writes shows in the editor and survives its save; what another copy of the program
// writes is not undone by it.
class EditorOverFilesTest : public ::testing::Test {
 protected:
  EditorOverFilesTest() : world_(/*set_up=*/true) {}

  void SetUp() override {
    ComposeOptions options = OptionsOver(world_, interaction_);
    options.logf = [](const std::string&) {};
    auto composed = BuildDeps(holder_, options);
    ASSERT_TRUE(composed) << composed.error().Message();
    composed->deps.tasks = tasks_;
    // WADs as an add leaves them, with a comment of the user's in the first one's file.
    CatalogByHand(world_, "mymap", kFile);
    CatalogByHand(world_, "other", kOtherFile);
    auto made = gui::Presenter::New(std::move(composed->deps));
    ASSERT_TRUE(made) << made.error().Message();
    p_ = std::move(*made);
    tab_ = std::make_unique<LibraryTab>(*p_, tasks_, interaction_, composed->walk_prompt, holder_);
    unsubscribe_ = p_->Subscribe([tab = QPointer<LibraryTab>(tab_.get())](gui::Snapshot s) {
      PostToUI([tab, s] {
        if (tab) tab->ApplySnapshot(s);
      });
    });
    Settle();
    SelectRow("mymap");
  }
  void SelectRow(const std::string& name) {
    const auto& rows = tab_->model()->Rows();
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (rows[r].name == name) tab_->table()->setCurrentIndex(tab_->model()->index(int(r), 0));
    }
    Settle();
  }
  void TearDown() override {
    if (unsubscribe_) unsubscribe_();
    Settle();
  }
  void Settle() { ASSERT_TRUE(testing::Settle(*tasks_)); }
  std::string File() const { return world_.tmp.Read("config/wads/mymap.toml"); }
  std::string Editor() const { return FromQ(tab_->toml_edit()->toPlainText()); }
  void Type(const std::string& text) {
    tab_->toml_edit()->moveCursor(QTextCursor::End);
    tab_->toml_edit()->insertPlainText(ToQ(text));
  }
  void Save() {
    p_->DismissError();
    tab_->save_button()->click();
    Settle();
  }

  static constexpr char kFile[] =
      "# my notes\nschema_version = 1\nname = 'mymap'\n\n[launch]\nengine = 'dsda-doom'\n"
      "iwad = 'DOOM2'\n";
  static constexpr char kOtherFile[] = "schema_version = 1\nname = 'other'\n";
  World world_;
  ScriptedInteraction interaction_;
  std::shared_ptr<WindowHolder> holder_ = std::make_shared<WindowHolder>();
  std::shared_ptr<gui::testing::CountingTaskRunner> tasks_ =
      std::make_shared<gui::testing::CountingTaskRunner>();
  std::unique_ptr<gui::Presenter> p_;
  std::unique_ptr<LibraryTab> tab_;
  std::function<void()> unsubscribe_;
};

TEST_F(EditorOverFilesTest, SidebarChangesShowInTheEditorAndSurviveItsSave) {
  ASSERT_EQ(Editor(), kFile);
  tab_->warp_map_edit()->setValue(7);
  Settle();
  tab_->status_bar_combo()->setCurrentIndex(1);  // None
  Settle();
  auto md = wads::Load(World::fs(), world_.paths.WADFile("mymap"));
  ASSERT_TRUE(md) << md.error().Message();
  EXPECT_EQ(md->warp, "7");
  EXPECT_EQ(md->launch.status_bar, "none");
  EXPECT_EQ(File().rfind("# my notes\n", 0), 0u);
  EXPECT_EQ(Editor(), File());

  // Saved as shown, and saved with an edit: the sidebar's lines stay.
  const std::string with_fields = File();
  Save();
  EXPECT_EQ(p_->Snapshot().error, "");
  EXPECT_EQ(File(), with_fields);
  Type("# mine\n");
  Save();
  EXPECT_EQ(p_->Snapshot().error, "");
  EXPECT_EQ(p_->Snapshot().status, "Saved mymap");
  EXPECT_EQ(File(), with_fields + "# mine\n");
  EXPECT_EQ(wads::Load(World::fs(), world_.paths.WADFile("mymap"))->warp, "7");
  EXPECT_EQ(tab_->warp_map_edit()->value(), 7);
}

TEST_F(EditorOverFilesTest, AChangeFromOutsideIsNotUndoneAndCanBeLoaded) {
  // Another copy of the program changes the file; this one is not told.
  auto other = wadmgr::New(world_.paths, nullptr);
  ASSERT_TRUE(other->SetWarp("mymap", "9"));
  const std::string theirs = File();
  for (bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "edited" : "as shown");
    if (edited) Type("# mine\n");
    const std::string mine = Editor();
    Save();
    EXPECT_EQ(p_->Snapshot().error,
              "wadmgr: save \"mymap\": the file changed since it was shown; load it again to "
              "see the current text");
    EXPECT_EQ(File(), theirs);
    EXPECT_EQ(Editor(), mine);
  }

  interaction_.answers = {true};  // to throw the typed line away
  tab_->reload_button()->click();
  Settle();
  EXPECT_EQ(Editor(), theirs);
  Type("# mine\n");
  Save();
  EXPECT_EQ(p_->Snapshot().error, "");
  EXPECT_EQ(File(), theirs + "# mine\n");
}

// Another copy of the program removes the WAD this one shows, or resets the whole library:
// each press on its row says what happened, the table (or the first-run panel) follows, and
// nothing of the WAD is written again.
TEST_F(EditorOverFilesTest, APressOnAWADGoneElsewhereSaysWhatHappenedAndWritesNothing) {
  const platform::Paths& paths = world_.paths;
  const struct {
    const char* press;
    std::function<void()> act;
  } presses[] = {
      {"warp",
       [&] {
         tab_->warp_map_edit()->setValue(7);
         Settle();
       }},
      {"status bar",
       [&] {
         tab_->status_bar_combo()->setCurrentIndex(1);
         Settle();
       }},
      {"save",
       [&] {
         Type("# mine\n");
         Save();
       }},
      {"reload",
       [&] {
         Type("# mine\n");
         interaction_.answers = {true};  // to throw the typed line away
         tab_->reload_button()->click();
         Settle();
       }},
  };
  for (const auto& press : presses) {
    for (const bool reset : {false, true}) {
      SCOPED_TRACE(std::string(press.press) + (reset ? " after a reset" : " after a removal"));
      if (!std::filesystem::exists(paths.ConfigFile())) {
        ASSERT_TRUE(initflow::Run(World::fs(), paths));
      }
      if (!std::filesystem::exists(paths.WADFile("mymap"))) CatalogByHand(world_, "mymap", kFile);
      ASSERT_TRUE(p_->Refresh(base::Background()));
      Settle();
      SelectRow("mymap");
      ASSERT_EQ(Editor(), kFile);

      if (reset) {
        ASSERT_TRUE(resetflow::Run(World::fs(), paths, {}));
      } else {
        ASSERT_TRUE(wadmgr::New(paths, nullptr)->Remove("mymap"));
      }
      p_->DismissError();
      press.act();

      const gui::Snapshot s = p_->Snapshot();
      EXPECT_EQ(s.error,
                reset ? gui::ErrNotSetUp().Message() : "WAD mymap is no longer in the library");
      EXPECT_EQ(s.init, reset ? gui::InitState::kUninitialized : gui::InitState::kReady);
      EXPECT_FALSE(testing::ColumnTexts(*tab_->model(), 0).contains("mymap"));
      EXPECT_EQ(Editor(), "");
      EXPECT_FALSE(std::filesystem::exists(paths.WADFile("mymap")));
      if (reset) {
        for (const std::string& gone : {paths.ConfigFile(), paths.WADsDir(), paths.WADsDataDir()}) {
          EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
        }
      }
    }
  }
}

// What the user typed in the editor reaches the file together with the sidebar's changes, and
// nothing throws it away unasked: each sequence ends with what the file holds.
TEST_F(EditorOverFilesTest, TypedLinesReachTheFileWhateverCameBeforeTheSave) {
  struct Case {
    const char* name;
    std::function<void()> steps;  // after "# mine" was typed
    bool kept;                    // the typed line is in the file
    std::string warp, status_bar;
    int questions = 0;  // Reload's questions
  };
  auto warp = [this](int map) {
    return [this, map] {
      tab_->warp_map_edit()->setValue(map);
      Settle();
    };
  };
  auto bar = [this](int index) {
    return [this, index] {
      tab_->status_bar_combo()->setCurrentIndex(index);
      Settle();
    };
  };
  auto reload = [this](bool yes) {
    return [this, yes] {
      interaction_.answers = {yes};
      tab_->reload_button()->click();
      Settle();
    };
  };
  auto both = [](std::function<void()> a, std::function<void()> b) {
    return [a, b] {
      a();
      b();
    };
  };
  const Case cases[] = {
      {"the sidebar's warp", warp(7), true, "7", ""},
      {"warp and status bar", both(warp(7), bar(1)), true, "7", "none"},
      // Not valid TOML when the warp changes: the change goes in once the text is whole again.
      {"the warp while the text does not parse",
       [&] {
         Type("[broken\n");
         warp(7)();
         QString text = tab_->toml_edit()->toPlainText();
         tab_->toml_edit()->setPlainText(text.replace("[broken\n", ""));
       },
       true, "7", ""},
      {"another row and back",
       [&] {
         SelectRow("other");
         EXPECT_EQ(Editor(), kOtherFile);
         SelectRow("mymap");
       },
       true, "", ""},
      {"the sidebar's warp, another row and back",
       both(warp(7),
            [&] {
              SelectRow("other");
              SelectRow("mymap");
            }),
       true, "7", ""},
      {"a refresh",
       [&] {
         ASSERT_TRUE(p_->Refresh(base::Background()));
         Settle();
         EXPECT_EQ(p_->Snapshot().selected, "");
       },
       true, "", ""},
      {"Reload declined", reload(false), true, "", "", 1},
      {"Reload agreed", reload(true), false, "", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_.tmp.Write("config/wads/mymap.toml", kFile);
    ASSERT_TRUE(p_->Refresh(base::Background()));
    Settle();
    SelectRow("mymap");
    ASSERT_EQ(Editor(), kFile);
    interaction_.boxes.clear();
    Type("# mine\n");
    c.steps();
    Save();
    EXPECT_EQ(p_->Snapshot().error, "");
    EXPECT_EQ(p_->Snapshot().status, "Saved mymap");
    EXPECT_EQ(interaction_.boxes.size(), std::size_t(c.questions));
    const std::string file = File();
    EXPECT_EQ(file.find("# mine\n") != std::string::npos, c.kept) << file;
    EXPECT_EQ(file.rfind("# my notes\n", 0), 0u) << file;
    auto md = wads::Load(World::fs(), world_.paths.WADFile("mymap"));
    ASSERT_TRUE(md) << md.error().Message();
    EXPECT_EQ(md->warp, c.warp);
    EXPECT_EQ(md->launch.status_bar, c.status_bar);
    EXPECT_EQ(Editor(), file);
  }
}

// The WADs whose typed text is not saved, as the window's close asks about them: the one in the
// editor and those kept while another is shown, until each is saved.
TEST_F(EditorOverFilesTest, TheTabNamesEveryWADWithUnsavedText) {
  SelectRow("mymap");
  EXPECT_TRUE(tab_->UnsavedWADs().empty());
  Type("# mine\n");
  EXPECT_EQ(tab_->UnsavedWADs(), std::vector<std::string>{"mymap"});
  SelectRow("other");
  EXPECT_EQ(tab_->UnsavedWADs(), std::vector<std::string>{"mymap"});
  Type("# theirs\n");
  EXPECT_EQ(tab_->UnsavedWADs(), (std::vector<std::string>{"mymap", "other"}));
  Save();
  EXPECT_EQ(tab_->UnsavedWADs(), std::vector<std::string>{"mymap"});
  SelectRow("mymap");
  Save();
  EXPECT_TRUE(tab_->UnsavedWADs().empty());
}

// A saved title, author and year show in the WAD's row at once, the row staying selected.
TEST_F(EditorOverFilesTest, ASavedTitleShowsInTheTable) {
  const int before = tab_->table()->currentIndex().row();
  ASSERT_GE(before, 0);
  tab_->toml_edit()->setPlainText(
      "# my notes\nschema_version = 1\nname = 'mymap'\ntitle = 'My Map'\nauthor = 'Me'\n"
      "year = '2024'\n\n[launch]\nengine = 'dsda-doom'\niwad = 'DOOM2'\n");
  Save();
  ASSERT_EQ(p_->Snapshot().error, "");
  const QModelIndex row = tab_->table()->currentIndex();
  ASSERT_TRUE(row.isValid());
  EXPECT_EQ(tab_->model()->Rows()[static_cast<std::size_t>(row.row())].name, "mymap");
  QStringList cells;
  for (int c = 0; c < 3; ++c) cells << tab_->model()->index(row.row(), c).data().toString();
  EXPECT_EQ(cells, QStringList({"My Map", "Me", "2024"}));
}

// A per-WAD file that a hand edit broke leaves its WAD out of the library, which says so with
// why; its folder and catalog entry stay, and once the file is mended the WAD is back.
TEST_F(EditorOverFilesTest, AnUnreadablePerWADFileIsLeftOutAndSaid) {
  const std::string file = std::string(kOtherFile) + "this line is no TOML\n";
  world_.tmp.Write("config/wads/other.toml", file);
  ASSERT_TRUE(p_->Refresh(base::Background()));
  Settle();
  std::vector<std::string> rows;
  for (const auto& row : tab_->model()->Rows()) rows.push_back(row.name);
  EXPECT_EQ(rows, std::vector<std::string>{"mymap"});
  EXPECT_EQ(gui::LibraryProblemsSummary(p_->Snapshot()), "WAD other could not be read");
  ASSERT_EQ(p_->Snapshot().unreadable_wads.size(), 1u);
  const std::string why = p_->Snapshot().unreadable_wads[0].reason;
  EXPECT_EQ(why.rfind("line 3, column ", 0), 0u) << why;
  EXPECT_EQ(world_.tmp.Read("config/wads/other.toml"), file);
  EXPECT_TRUE(std::filesystem::exists(world_.paths.WADDataDir("other")));
  auto state = state::Load(World::fs(), world_.paths.StateFile());
  ASSERT_TRUE(state) << state.error().Message();
  EXPECT_TRUE(state->FindWad("other"));

  world_.tmp.Write("config/wads/other.toml", kOtherFile);
  ASSERT_TRUE(p_->Refresh(base::Background()));
  Settle();
  EXPECT_EQ(tab_->model()->rowCount(), 2);
  EXPECT_TRUE(p_->Snapshot().unreadable_wads.empty());
}

// The sidebar and the Status Bars dialog over the same files.
using LibraryOverFilesTest = EditorOverFilesTest;

// A status bar the WAD and two defaults name is removed: the question names them first, the
// defaults go with the bar (a "Use default" WAD must not launch without it unawares), the status
// line says what was done, and the sidebar shows the bar as missing, so that choosing "Use
// default" is a change and is written.
TEST_F(LibraryOverFilesTest, ARemovedStatusBarNamesItsUsersFirstAndTakesItsDefaults) {
  const std::string bar_file =
      world_.tmp.Write("mine/plain.wad", WadBytes("PWAD", {{"STBAR", "bar"}}));
  ASSERT_TRUE(p_->AddStatusBarFile(bar_file));
  Settle();
  QComboBox* combo = tab_->status_bar_combo();
  const int plain = combo->findText("plain.wad");
  ASSERT_GE(plain, 2);
  combo->setCurrentIndex(plain);
  Settle();
  auto stored = [&] {
    return wads::Load(World::fs(), world_.paths.WADFile("mymap"))->launch.status_bar;
  };
  ASSERT_EQ(stored(), "plain.wad");
  ASSERT_TRUE(p_->SetStatusBarGlobalDefault("plain.wad"));
  ASSERT_TRUE(p_->SetStatusBarIWADDefault("DOOM2", "plain.wad"));
  ASSERT_TRUE(p_->SetStatusBarEngineDefault("gzdoom", "none"));

  // Status Bars > Manage…, Remove plain.wad, Yes.
  QWidget main_window;
  StatusBarsDialog dialog(&main_window, *p_, tasks_, interaction_);
  interaction_.answers = {true};
  testing::WhenDialogOpens("Wadwick Status Bars", [&](QDialog*) {
    Settle();
    const auto& rows = dialog.model()->Rows();
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (rows[r].name == "plain.wad") {
        dialog.table()->setCurrentIndex(dialog.model()->index(static_cast<int>(r), 0));
      }
    }
    testing::Button(&dialog, "Remove")->click();
    Settle();
    dialog.accept();
  });
  dialog.Exec();
  Settle();
  ASSERT_EQ(interaction_.boxes.size(), 1u);
  EXPECT_EQ(interaction_.boxes[0].text,
            "Remove plain.wad from the store?\n\nIt is the default status bar (global and IWAD "
            "DOOM2); removing it clears those defaults.\n\nUsed by mymap, which will not play "
            "until it is given another status bar.");
  EXPECT_FALSE(std::filesystem::exists(world_.paths.StatusBarFile("plain.wad")));
  auto cfg = config::Load(World::fs(), world_.paths.ConfigFile());
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->statusbar_default, "");
  EXPECT_TRUE(cfg->status_bar_by_iwad.empty());
  EXPECT_EQ(cfg->status_bar_by_engine, (std::map<std::string, std::string>{{"gzdoom", "none"}}));
  EXPECT_EQ(p_->Snapshot().status,
            "Removed plain.wad and cleared the defaults that named it: global, IWAD DOOM2");

  EXPECT_EQ(combo->currentText(), "plain.wad (missing)");
  EXPECT_EQ(stored(), "plain.wad");  // showing it writes nothing
  combo->setCurrentIndex(0);         // Use default
  Settle();
  EXPECT_EQ(stored(), "");
  EXPECT_EQ(combo->currentIndex(), 0);
  EXPECT_EQ(combo->findText("plain.wad (missing)"), -1);
}

// One copy of the program over a world's folders, as a second window of the same user runs it.
struct Copy {
  explicit Copy(World& world) {
    ComposeOptions options = OptionsOver(world, interaction);
    options.logf = [](const std::string&) {};
    auto composed = BuildDeps(holder, options);
    EXPECT_TRUE(composed) << composed.error().Message();
    if (!composed) return;
    composed->deps.tasks = tasks;
    walk_prompt = composed->walk_prompt;
    auto made = gui::Presenter::New(std::move(composed->deps));
    EXPECT_TRUE(made) << made.error().Message();
    if (made) p = std::move(*made);
  }

  ScriptedInteraction interaction;
  std::shared_ptr<WindowHolder> holder = std::make_shared<WindowHolder>();
  std::shared_ptr<gui::testing::CountingTaskRunner> tasks =
      std::make_shared<gui::testing::CountingTaskRunner>();
  std::shared_ptr<GuiPrompter> walk_prompt;
  std::unique_ptr<gui::Presenter> p;
};

class TwoCopiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.InstallDsdaByHand();
    world_.RegisterIWAD("DOOM2", "doom2.wad");
    CatalogByHand(world_, "alpha", PerWADFile("alpha", "dsda-doom"));
    a_ = std::make_unique<Copy>(world_);
    b_ = std::make_unique<Copy>(world_);
    ASSERT_TRUE(a_->p && b_->p);
  }

  World world_;
  std::unique_ptr<Copy> a_, b_;
};

// B removes alpha; A, whose table still lists it, presses Play: nothing is asked of the
// network or of the user (not even which of alpha's sessions to play), the user reads that
// alpha is gone, and the table follows the library.
TEST_F(TwoCopiesTest, PlayOnARowWhoseWADIsGoneAsksNothingOfTheNetwork) {
  ASSERT_TRUE(OnTask([&] { return a_->p->Play(base::Background(), "alpha", {}); }));
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return a_->p->Snapshot().status.rfind("Session ended: ", 0) == 0; }));
  ASSERT_EQ(a_->p->Snapshot().sessions.size(), 1u);
  const std::size_t engine_lines = world_.Recorded().size();

  LibraryTab tab(*a_->p, a_->tasks, a_->interaction, a_->walk_prompt, a_->holder);
  auto unsubscribe = a_->p->Subscribe([t = QPointer<LibraryTab>(&tab)](gui::Snapshot s) {
    PostToUI([t, s] {
      if (t) t->ApplySnapshot(s);
    });
  });
  ASSERT_TRUE(testing::Settle(*a_->tasks));
  ASSERT_EQ(tab.model()->rowCount(), 1);
  tab.table()->setCurrentIndex(tab.model()->index(0, 0));
  ASSERT_TRUE(testing::Settle(*a_->tasks));

  ASSERT_TRUE(b_->p->RemoveWAD("alpha"));
  QStringList dialogs;  // any dialog the press opens is recorded and closed
  QTimer::singleShot(0, [&] {
    for (QDialog* d : testing::VisibleDialogs()) {
      dialogs << d->windowTitle();
      d->reject();
    }
  });
  tab.play_button()->click();
  ASSERT_TRUE(testing::Settle(*a_->tasks));
  unsubscribe();
  EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(", ").toStdString();

  const gui::Snapshot s = a_->p->Snapshot();
  EXPECT_EQ(s.error, "WAD alpha is no longer in the library");
  EXPECT_EQ(s.status, "Could not launch alpha");
  EXPECT_EQ(tab.model()->rowCount(), 0);
  EXPECT_TRUE(world_.idgames_asked.empty());
  EXPECT_TRUE(world_.served.empty());
  EXPECT_EQ(world_.Recorded().size(), engine_lines);  // no engine started
  EXPECT_TRUE(a_->interaction.boxes.empty());
  ASSERT_TRUE(testing::Settle(*a_->tasks));
}

// Another copy of the program holds a file of the library (stopped or hung in the middle of a
// change of it): what the window runs on its UI thread (a row change, the filter, File > Refresh,
// the IWADs and the engine a Play asks for) reads without waiting for it, and says nothing of it.
TEST_F(TwoCopiesTest, TheWindowsReadsWaitForNoOtherCopysLock) {
  const platform::Paths& paths = world_.paths;
  for (const std::string& held : {paths.StateFile(), paths.ConfigFile(), paths.SessionsDir()}) {
    SCOPED_TRACE(held);
    testsupport::LockHolder other("lock=" + held);
    ASSERT_TRUE(other.holding());
    gui::Presenter& p = *a_->p;
    auto read = std::async(std::launch::async, [&] {
      p.Select("alpha");
      p.SetFilter("alp");
      const bool refreshed = bool(p.Refresh(base::Background()));
      const bool iwads = bool(p.IWADRows());
      return refreshed && iwads && p.RequiredEngineFor("alpha").installed;
    });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(read.get());
    EXPECT_TRUE(other.holding());  // done while the other copy still held it
    const gui::Snapshot s = p.Snapshot();
    ASSERT_EQ(s.catalog.size(), 1u);
    EXPECT_EQ(s.catalog[0].name, "alpha");
    EXPECT_EQ(s.error, "");
    p.Select("alpha");
    EXPECT_EQ(p.Snapshot().wad_config_text, PerWADFile("alpha", "dsda-doom"));
  }
}

// A resets; B, still showing the old library, adds, plays and sets defaults: it writes nothing
// into the emptied folders, shows the first-run panel and says why, and A's library stays
// empty once set up again.
TEST_F(TwoCopiesTest, AResetInOneCopyLeavesTheOtherWritingNothing) {
  const base::Context ctx = base::Background();
  const platform::Paths& paths = world_.paths;
  ASSERT_TRUE(resetflow::Run(World::fs(), paths, {}));
  ASSERT_TRUE(a_->p->Refresh(ctx));
  ASSERT_EQ(a_->p->Snapshot().init, gui::InitState::kUninitialized);
  ASSERT_EQ(b_->p->Snapshot().catalog.size(), 1u);  // nothing tells B

  const std::string file = world_.tmp.Write("mine/mymap.wad", Doom2MapWad("m"));
  const struct {
    const char* what;
    std::function<base::Status(gui::Presenter&)> op;
  } ops[] = {
      {"add",
       [&](gui::Presenter& p) {
         auto added = OnTask([&] { return p.AddWAD(ctx, file); });
         return added ? base::Status{} : base::Fail(added.error());
       }},
      {"play", [&](gui::Presenter& p) { return OnTask([&] { return p.Play(ctx, "alpha", {}); }); }},
      {"status-bar default", [](gui::Presenter& p) { return p.SetStatusBarGlobalDefault("none"); }},
      {"profile", [](gui::Presenter& p) { return p.CreateProfile("fast"); }},
      {"warp", [](gui::Presenter& p) { return p.SetWADWarp("alpha", "7"); }},
      {"status bar", [](gui::Presenter& p) { return p.SetWADStatusBar("alpha", "none"); }},
      {"save",
       [](gui::Presenter& p) {
         const std::string shown = PerWADFile("alpha", "dsda-doom");
         return p.SaveWADConfig("alpha", shown + "# mine\n", shown);
       }},
      {"remove", [](gui::Presenter& p) { return p.RemoveWAD("alpha"); }},
      {"default IWAD", [](gui::Presenter& p) { return p.SetDefaultIWAD("DOOM2"); }},
      {"remove IWAD", [](gui::Presenter& p) { return p.RemoveIWAD("DOOM2"); }},
  };
  for (const auto& op : ops) {
    SCOPED_TRACE(op.what);
    b_->p->DismissError();
    auto st = op.op(*b_->p);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(gui::ErrNotSetUp()));
    EXPECT_EQ(b_->p->Snapshot().init, gui::InitState::kUninitialized);
  }
  EXPECT_TRUE(b_->interaction.boxes.empty());  // nothing was asked
  EXPECT_TRUE(world_.Recorded().empty());
  for (const std::string& gone : {paths.ConfigFile(), paths.ProfilesDir(), paths.WADsDir(),
                                  paths.WADsDataDir(), paths.DownloadsDir()}) {
    EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
  }
  EXPECT_TRUE(world_.State().wads.empty());  // the reset keeps only the engines and IWADs

  ASSERT_TRUE(a_->p->Initialize(ctx));
  EXPECT_TRUE(a_->p->Snapshot().catalog.empty());
}

// B starts an add and leaves its draft question open; A resets meanwhile; then B's user says
// yes. Nothing of the WAD lands in the emptied folders, B says why and shows the first-run
// panel, and once A sets up again the reset stands.
TEST_F(TwoCopiesTest, AnAddAnsweredAfterTheOtherCopysResetAddsNothing) {
  const base::Context ctx = base::Background();
  const platform::Paths& paths = world_.paths;
  const std::string file = world_.tmp.Write("mine/twinmap.wad", Doom2MapWad("t"));
  b_->interaction.answers = {true};  // the draft looks right
  b_->interaction.while_shown = [&](const MessageBox& box) {
    if (box.text.startsWith("Detected: ")) {
      EXPECT_TRUE(resetflow::Run(World::fs(), paths, {}));
    }
  };
  auto added = OnTask([&] { return b_->p->AddWAD(ctx, file); });
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().Is(gui::ErrNotSetUp())) << added.error().Message();
  ASSERT_EQ(b_->interaction.boxes.size(), 1u);  // the draft, and nothing after it
  const gui::Snapshot s = b_->p->Snapshot();
  EXPECT_EQ(s.init, gui::InitState::kUninitialized);
  EXPECT_EQ(s.error, gui::ErrNotSetUp().Message());
  EXPECT_EQ(s.status, "Could not add " + file);
  for (const std::string& gone :
       {paths.ConfigFile(), paths.WADsDir(), paths.WADsDataDir(), paths.ProfilesDir()}) {
    EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
  }
  EXPECT_TRUE(world_.State().wads.empty());

  ASSERT_TRUE(a_->p->Initialize(ctx));
  EXPECT_TRUE(a_->p->Snapshot().catalog.empty());
}

// B removes alpha while A still lists it: A's remove and open-folder say that it is gone, and
// A's table follows the library.
TEST_F(TwoCopiesTest, ActionsOnAWADTheOtherCopyRemovedSayItIsGone) {
  const struct {
    const char* what;
    std::function<base::Status(gui::Presenter&)> op;
    std::string status;
  } ops[] = {
      {"remove", [](gui::Presenter& p) { return p.RemoveWAD("alpha"); }, "Could not remove alpha"},
      {"open folder", [](gui::Presenter& p) { return p.OpenWADFolder("alpha"); },
       "Could not open the folder of alpha"},
  };
  for (const auto& op : ops) {
    SCOPED_TRACE(op.what);
    if (!std::filesystem::exists(world_.paths.WADFile("alpha"))) {
      CatalogByHand(world_, "alpha", PerWADFile("alpha", "dsda-doom"));
    }
    ASSERT_TRUE(a_->p->Refresh(base::Background()));
    ASSERT_EQ(a_->p->Snapshot().catalog.size(), 1u);
    ASSERT_TRUE(b_->p->RemoveWAD("alpha"));
    auto st = op.op(*a_->p);
    ASSERT_FALSE(st);
    const gui::Snapshot s = a_->p->Snapshot();
    EXPECT_EQ(s.error, "WAD alpha is no longer in the library");
    EXPECT_EQ(s.status, op.status);
    EXPECT_TRUE(s.catalog.empty());
  }
  EXPECT_TRUE(a_->interaction.opened.empty());
  EXPECT_TRUE(world_.State().wads.empty());
}

// B removes alpha while A's window still lists it, and A's user makes two changes of alpha at
// once (queued one behind the other). Both fail for the one cause: one box says that alpha is
// gone, and the status line says how the last change went. Added anew and removed again, alpha's
// going is a new cause, with a box of its own.
TEST_F(TwoCopiesTest, AWADsLeavingIsToldInOneBoxWhateverFailsOfIt) {
  const struct {
    const char* what;
    std::function<void(LibraryTab&)> act;
    std::string status;
  } acts[] = {
      {"a warp step, then Play",
       [](LibraryTab& t) {
         QTest::keyClick(t.warp_map_edit(), Qt::Key_Up);
         t.play_button()->click();
       },
       "Could not launch alpha"},
      {"a status bar, then a warp step",
       [](LibraryTab& t) {
         t.status_bar_combo()->setCurrentIndex(1);  // None
         QTest::keyClick(t.warp_map_edit(), Qt::Key_Up);
       },
       "Could not set the warp of alpha"},
  };
  auto writes = std::make_shared<WritesUnderWay>();
  LibraryTab* tab = nullptr;
  MainWindow window(
      *a_->p, a_->tasks, world_.paths, a_->interaction, a_->holder,
      [&] {
        return tab = new LibraryTab(*a_->p, a_->tasks, a_->interaction, a_->walk_prompt, a_->holder,
                                    writes);
      },
      MainWindowActions{}, writes);
  window.tabs()->setCurrentIndex(1);
  auto unsubscribe = a_->p->Subscribe(window.SnapshotHandler());
  window.show();
  ASSERT_NE(tab, nullptr);
  for (const auto& act : acts) {
    for (const char* round : {"first", "added anew"}) {
      SCOPED_TRACE(std::string(act.what) + ", " + round);
      if (!std::filesystem::exists(world_.paths.WADFile("alpha"))) {
        CatalogByHand(world_, "alpha", PerWADFile("alpha", "dsda-doom"));
      }
      ASSERT_TRUE(a_->p->Refresh(base::Background()));
      ASSERT_TRUE(testing::Settle(*a_->tasks));
      ASSERT_EQ(tab->model()->rowCount(), 1);
      tab->table()->setCurrentIndex(tab->model()->index(0, 0));
      ASSERT_TRUE(testing::Settle(*a_->tasks));
      a_->interaction.boxes.clear();
      ASSERT_TRUE(b_->p->RemoveWAD("alpha"));

      act.act(*tab);
      ASSERT_TRUE(testing::Settle(*a_->tasks));
      ASSERT_EQ(a_->interaction.boxes.size(), 1u);
      EXPECT_EQ(a_->interaction.boxes[0].text, "WAD alpha is no longer in the library");
      EXPECT_EQ(a_->p->Snapshot().status, act.status);
      EXPECT_EQ(window.status_item()->text(), ToQ(act.status));
      EXPECT_EQ(tab->model()->rowCount(), 0);
    }
  }
  unsubscribe();
  ASSERT_TRUE(testing::Settle(*a_->tasks));
}

// Initialize ends with the library shown, whichever copy set up first: two copies on an
// emptied folder press it one after the other; and A, told after B's reset to set up again,
// presses it after B already did.
TEST_F(TwoCopiesTest, InitializeShowsTheLibraryWhicheverCopySetUpFirst) {
  const base::Context ctx = base::Background();
  ASSERT_TRUE(resetflow::Run(World::fs(), world_.paths, {}));
  ASSERT_TRUE(a_->p->Refresh(ctx));
  ASSERT_TRUE(b_->p->Refresh(ctx));
  ASSERT_TRUE(a_->p->Initialize(ctx));
  ASSERT_TRUE(b_->p->Initialize(ctx));
  for (gui::Presenter* p : {a_->p.get(), b_->p.get()}) {
    EXPECT_EQ(p->Snapshot().init, gui::InitState::kReady);
    EXPECT_EQ(p->Snapshot().error, "");
  }

  ASSERT_TRUE(resetflow::Run(World::fs(), world_.paths, {}));  // B's reset
  ASSERT_TRUE(b_->p->Refresh(ctx));
  auto told = a_->p->SetDefaultIWAD("DOOM2");
  ASSERT_FALSE(told);
  EXPECT_EQ(a_->p->Snapshot().error, gui::ErrNotSetUp().Message());
  ASSERT_TRUE(b_->p->Initialize(ctx));
  ASSERT_TRUE(a_->p->Initialize(ctx));
  EXPECT_EQ(a_->p->Snapshot().init, gui::InitState::kReady);
  EXPECT_EQ(a_->p->Snapshot().default_profile, "default");
}

// One copy of the program with its main window over a world's folders, beside another copy, a
// process of its own, that holds the WAD tw (stopped in the middle of a change, say).
struct WindowBesideAnotherCopy {
  // `more` WADs are in the library beside tw, after it.
  explicit WindowBesideAnotherCopy(const std::vector<std::string>& more = {}) {
    writes->KnowLibrary(world.paths);  // as start-up does
    CatalogByHand(world, "tw", PerWADFile("tw", "dsda-doom"));
    for (const std::string& wad : more) CatalogByHand(world, wad, PerWADFile(wad, "dsda-doom"));
    copy = std::make_unique<Copy>(world);
    if (!copy->p) return;
    window = std::make_unique<MainWindow>(
        *copy->p, copy->tasks, world.paths, copy->interaction, copy->holder,
        [this] {
          return tab = new LibraryTab(*copy->p, copy->tasks, copy->interaction, copy->walk_prompt,
                                      copy->holder, writes);
        },
        MainWindowActions{}, writes);
    window->tabs()->setCurrentIndex(1);
    unsubscribe = copy->p->Subscribe(window->SnapshotHandler());
    window->show();
    EXPECT_TRUE(testing::Settle(*copy->tasks));
    EXPECT_NE(tab, nullptr);
    if (tab == nullptr) return;
    tab->table()->setCurrentIndex(tab->model()->index(0, 0));
    EXPECT_TRUE(testing::Settle(*copy->tasks));
  }
  ~WindowBesideAnotherCopy() {
    if (unsubscribe) unsubscribe();
    window.reset();
    if (copy) (void)testing::Settle(*copy->tasks);
  }
  std::string File() const { return world.tmp.Read("config/wads/tw.toml"); }
  QString Status() const { return window->status_item()->text(); }
  // Makes the row of `wad` current, as a click on it does.
  void Pick(const std::string& wad) {
    const auto& rows = tab->model()->Rows();
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (rows[r].name == wad) tab->table()->setCurrentIndex(tab->model()->index(int(r), 0));
    }
  }
  std::string Warp(const std::string& wad) const {
    auto md = wads::Load(World::fs(), world.paths.WADFile(wad));
    EXPECT_TRUE(md) << md.error().Message();
    return md ? md->warp : "";
  }

  World world;
  std::unique_ptr<Copy> copy;
  std::shared_ptr<WritesUnderWay> writes = std::make_shared<WritesUnderWay>();
  LibraryTab* tab = nullptr;  // owned by the window
  std::unique_ptr<MainWindow> window;
  std::function<void()> unsubscribe;
};

// A change of tw's warp waits for the other copy, which holds tw. The window's close says so,
// and a close asked for again asks whether to close without the change. No: the window keeps
// waiting, and once the other copy lets go the change is stored and the window closes by itself.
// Yes: the window closes at once, and tw's file stays as it was, after the other copy has let go
// too; nothing tells of a failure.
TEST(CloseBesideAnotherCopyTest, ACloseAskedForAgainMayGoWithoutTheChangeThatWaits) {
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    WindowBesideAnotherCopy copy;
    ASSERT_NE(copy.tab, nullptr);
    const std::string before = copy.File();
    testsupport::LockHolder other("lockwad=tw@" + copy.world.paths.data);
    ASSERT_TRUE(other.holding());

    QTest::keyClick(copy.tab->warp_map_edit(), Qt::Key_Up);
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return copy.writes->Now().waiting == std::vector<std::string>{"tw"}; }));
    EXPECT_FALSE(copy.window->close());
    const QString waiting =
        "Another Wadwick window is changing tw; close again to stop waiting\u2026";
    EXPECT_TRUE(testing::WaitUntil([&] { return copy.Status() == waiting; }))
        << copy.Status().toStdString();

    copy.copy->interaction.answers = {yes};
    EXPECT_FALSE(copy.window->close());
    ASSERT_EQ(copy.copy->interaction.boxes.size(), 1u);
    EXPECT_EQ(copy.copy->interaction.boxes[0].text,
              "Another Wadwick window is changing tw. Close without the changes to tw that are "
              "not made yet? They will be lost.");
    if (yes) {
      EXPECT_TRUE(testing::WaitUntil([&] { return !copy.window->isVisible(); }));
      EXPECT_EQ(copy.File(), before);
      other.LetGo();
      ASSERT_TRUE(testing::Settle(*copy.copy->tasks));
      EXPECT_EQ(copy.File(), before);
      EXPECT_EQ(copy.copy->p->Snapshot().error, "");
      EXPECT_EQ(copy.copy->interaction.boxes.size(), 1u);
    } else {
      EXPECT_TRUE(copy.window->isVisible());
      EXPECT_EQ(copy.Status(), waiting);
      other.LetGo();
      EXPECT_TRUE(testing::WaitUntil([&] { return !copy.window->isVisible(); }));
      ASSERT_TRUE(testing::Settle(*copy.copy->tasks));
      auto md = wads::Load(World::fs(), copy.world.paths.WADFile("tw"));
      ASSERT_TRUE(md) << md.error().Message();
      EXPECT_EQ(md->warp, "1");
    }
  }
}

// An editor save waits behind a warp change that waits for the other copy. The question names
// the text, and its Yes covers it: the window closes with no second question, and neither the
// warp nor the text is written once the other copy lets go.
TEST(CloseBesideAnotherCopyTest, OneAnswerCoversTheSaveGivenUp) {
  WindowBesideAnotherCopy copy;
  ASSERT_NE(copy.tab, nullptr);
  const std::string before = copy.File();
  testsupport::LockHolder other("lockwad=tw@" + copy.world.paths.data);
  ASSERT_TRUE(other.holding());
  QTest::keyClick(copy.tab->warp_map_edit(), Qt::Key_Up);  // waits for the other copy
  ASSERT_TRUE(testing::WaitUntil([&] { return !copy.writes->Now().waiting.empty(); }));
  copy.tab->toml_edit()->moveCursor(QTextCursor::End);
  copy.tab->toml_edit()->insertPlainText("# mine\n");
  copy.tab->save_button()->click();  // queued behind it

  copy.copy->interaction.answers = {true, false};  // close without; a second answer would keep
  EXPECT_FALSE(copy.window->close());
  EXPECT_FALSE(copy.window->close());
  EXPECT_TRUE(testing::WaitUntil([&] { return !copy.window->isVisible(); }));
  ASSERT_EQ(copy.copy->interaction.boxes.size(), 1u);
  EXPECT_EQ(copy.copy->interaction.boxes[0].text,
            "Another Wadwick window is changing tw. Close without the changes to tw that are not "
            "made yet and your unsaved changes to the config of tw? They will be lost.");
  other.LetGo();
  ASSERT_TRUE(testing::Settle(*copy.copy->tasks));
  EXPECT_EQ(copy.File(), before);
  EXPECT_EQ(copy.copy->interaction.boxes.size(), 1u);
}

// Changes given up stay given up, and a change made afterwards is stored once the other copy
// lets go, not folded into one of them.
TEST(CloseBesideAnotherCopyTest, AChangeAfterChangesWereGivenUpIsStored) {
  WindowBesideAnotherCopy copy;
  ASSERT_NE(copy.tab, nullptr);
  testsupport::LockHolder other("lockwad=tw@" + copy.world.paths.data);
  ASSERT_TRUE(other.holding());
  QTest::keyClick(copy.tab->warp_map_edit(), Qt::Key_Up);  // waits for the other copy
  ASSERT_TRUE(testing::WaitUntil([&] { return !copy.writes->Now().waiting.empty(); }));
  QTest::keyClick(copy.tab->warp_map_edit(), Qt::Key_Up);  // queued behind it
  copy.writes->GiveUpNotBegun();

  QTest::keyClick(copy.tab->warp_map_edit(), Qt::Key_Up);
  EXPECT_EQ(copy.writes->Now().wads, std::vector<std::string>{"tw"});
  other.LetGo();
  ASSERT_TRUE(testing::Settle(*copy.copy->tasks));
  auto md = wads::Load(World::fs(), copy.world.paths.WADFile("tw"));
  ASSERT_TRUE(md) << md.error().Message();
  EXPECT_EQ(md->warp, "3");
  EXPECT_EQ(copy.tab->warp_map_edit()->value(), 3);
  EXPECT_TRUE(copy.writes->Done());
}

// tw's changes wait for the other copy, which holds tw; the window says what it waits for. A
// change of alpha is stored meanwhile. Once the other copy lets go, tw's changes are stored in
// the order they were made.
TEST(CloseBesideAnotherCopyTest, AChangeOfAnotherWADDoesNotWaitForIt) {
  WindowBesideAnotherCopy copy({"alpha"});
  ASSERT_NE(copy.tab, nullptr);
  copy.Pick("tw");
  ASSERT_TRUE(testing::Settle(*copy.copy->tasks));
  testsupport::LockHolder other("lockwad=tw@" + copy.world.paths.data);
  ASSERT_TRUE(other.holding());

  QTest::keyClick(copy.tab->warp_map_edit(), Qt::Key_Up);  // waits for the other copy
  ASSERT_TRUE(testing::WaitUntil([&] { return !copy.writes->Now().waiting.empty(); }));
  QTest::keyClick(copy.tab->warp_map_edit(), Qt::Key_Up);  // queued behind it
  EXPECT_EQ(copy.copy->p->WaitingText(std::chrono::seconds(0)),
            "Waiting for another Wadwick window that is changing tw\u2026");

  copy.Pick("alpha");
  ASSERT_TRUE(testing::WaitUntil([&] { return copy.tab->warp_map_edit()->isEnabled(); }));
  QTest::keyClick(copy.tab->warp_map_edit(), Qt::Key_Up);
  EXPECT_TRUE(testing::WaitUntil([&] { return copy.Warp("alpha") == "1"; }));
  EXPECT_EQ(copy.Warp("tw"), "");
  EXPECT_TRUE(testing::WaitUntil(
      [&] { return copy.writes->Now().wads == std::vector<std::string>{"tw"}; }));

  other.LetGo();
  ASSERT_TRUE(testing::WaitUntil([&] { return copy.writes->Done(); }));
  ASSERT_TRUE(testing::Settle(*copy.copy->tasks));
  EXPECT_EQ(copy.Warp("tw"), "2");
  EXPECT_EQ(copy.copy->p->WaitingText(std::chrono::seconds(0)), "");
}

// An action that waits for the other copy says so in the status line while it waits, and once
// the other copy lets go the line says how the action went.
TEST(CloseBesideAnotherCopyTest, AnActionThatWaitsSaysSoWhileItWaits) {
  const struct {
    const char* action;
    std::function<void(WindowBesideAnotherCopy&)> start;
  } cases[] = {
      {"warp step",
       [](WindowBesideAnotherCopy& c) { QTest::keyClick(c.tab->warp_map_edit(), Qt::Key_Up); }},
      {"save",
       [](WindowBesideAnotherCopy& c) {
         c.tab->toml_edit()->moveCursor(QTextCursor::End);
         c.tab->toml_edit()->insertPlainText("# mine\n");
         c.tab->save_button()->click();
       }},
  };
  const QString waiting = "Waiting for another Wadwick window that is changing tw\u2026";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    WindowBesideAnotherCopy copy;
    ASSERT_NE(copy.tab, nullptr);
    const std::string before = copy.File();
    testsupport::LockHolder other("lockwad=tw@" + copy.world.paths.data);
    ASSERT_TRUE(other.holding());
    c.start(copy);
    EXPECT_TRUE(testing::WaitUntil([&] { return copy.Status() == waiting; }))
        << copy.Status().toStdString();
    EXPECT_EQ(copy.File(), before);
    other.LetGo();
    EXPECT_TRUE(testing::WaitUntil([&] { return copy.writes->Done(); }));
    ASSERT_TRUE(testing::Settle(*copy.copy->tasks));
    EXPECT_TRUE(testing::WaitUntil([&] { return copy.Status() != waiting; }));
    EXPECT_FALSE(copy.Status().isEmpty());
    EXPECT_NE(copy.File(), before);
  }
}

// A write no close can give up waits for the other copy: an add's commit (the new WAD's files
// written, state.json held by the other copy), a setting's save (config.toml held). The status
// line says what it waits for and that the window closes once the other copy lets go; a close
// asked for again says why it must wait, in a box that goes by itself once the other copy lets
// go; the write is made and the window closes.
TEST(CloseBesideAnotherCopyTest, AWriteThatCannotBeGivenUpSaysWhatItWaitsForAtTheClose) {
  const struct {
    const char* what;
    std::string held;  // the file the other copy holds, in the world's config or data folder
    std::function<void(WindowBesideAnotherCopy&)> start;
    std::function<bool(WindowBesideAnotherCopy&)> made;
  } cases[] = {
      {"an add", "state.json",
       [](WindowBesideAnotherCopy& c) {
         const std::string file = c.world.tmp.Write("mine/gd.wad", Doom2MapWad("gd"));
         c.copy->interaction.answers = {true};  // the draft is right
         c.copy->tasks->Run([&c, file] { (void)c.copy->p->AddWAD(base::Background(), file); });
       },
       [](WindowBesideAnotherCopy& c) {
         const state::State st = c.world.State();
         return std::any_of(st.wads.begin(), st.wads.end(),
                            [](const auto& w) { return w.name == "gd"; });
       }},
      {"a setting", "config.toml",
       [](WindowBesideAnotherCopy& c) {
         c.copy->tasks->Run([&c] { (void)c.copy->p->SetDefaultProfile("default"); });
       },
       [](WindowBesideAnotherCopy& c) {
         return c.copy->p->Snapshot().status == "Default profile set to default";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WindowBesideAnotherCopy copy;
    ASSERT_NE(copy.tab, nullptr);
    const std::string held =
        c.held == "state.json" ? copy.world.paths.StateFile() : copy.world.paths.ConfigFile();
    testsupport::LockHolder other("lock=" + held);
    ASSERT_TRUE(other.holding());
    c.start(copy);
    ASSERT_TRUE(testing::WaitUntil([&] { return copy.writes->Now().other_waiting; }));

    EXPECT_FALSE(copy.window->close());
    const QString line =
        QString("Another Wadwick window is using %1; closing once it lets go\u2026")
            .arg(ToQ(c.held));
    EXPECT_TRUE(testing::WaitUntil([&] { return copy.Status() == line; }))
        << copy.Status().toStdString();
    EXPECT_EQ(copy.window->status_item()->toolTip(),
              QString("Finishing the files being written: waiting for another Wadwick window that "
                      "is using %1; Wadwick closes once it lets go.")
                  .arg(ToQ(c.held)));
    ScriptedInteraction& boxes = copy.copy->interaction;
    boxes.boxes.clear();
    boxes.wait_while_asked = true;
    boxes.while_shown = [&](const MessageBox&) { other.LetGo(); };
    EXPECT_FALSE(copy.window->close());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, MessageIcon::kInformation);
    EXPECT_EQ(boxes.boxes[0].text,
              QString("Another Wadwick window is using %1. Wadwick closes once it lets go: what "
                      "waits for it (the files being written) has begun and must not be left "
                      "half done.")
                  .arg(ToQ(c.held)));
    EXPECT_EQ(boxes.closed_by_itself, 1);
    EXPECT_TRUE(testing::WaitUntil([&] { return !copy.window->isVisible(); }));
    boxes.while_shown = nullptr;
    ASSERT_TRUE(testing::Settle(*copy.copy->tasks));
    EXPECT_TRUE(c.made(copy));
  }
}

// A save of tw's text waits for the other copy, which holds tw, and the user goes on to alpha
// meanwhile. Once the other copy lets go the save is made: "Saved tw", the file holds the text,
// and that text is no longer unsaved, so Quit asks nothing. Text typed after the save was
// pressed still is unsaved: Quit asks about it.
TEST(CloseBesideAnotherCopyTest, TextWhoseSaveWaitedIsNotUnsavedOnceItIsSaved) {
  for (const bool typed_on : {false, true}) {
    SCOPED_TRACE(typed_on ? "typed on after the press" : "saved as typed");
    WindowBesideAnotherCopy copy({"alpha"});
    ASSERT_NE(copy.tab, nullptr);
    copy.Pick("tw");
    ASSERT_TRUE(testing::Settle(*copy.copy->tasks));
    testsupport::LockHolder other("lockwad=tw@" + copy.world.paths.data);
    ASSERT_TRUE(other.holding());
    auto type = [&](const char* text) {
      copy.tab->toml_edit()->moveCursor(QTextCursor::End);
      copy.tab->toml_edit()->insertPlainText(text);
    };
    type("# mine\n");
    copy.tab->save_button()->click();
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return copy.writes->Now().waiting == std::vector<std::string>{"tw"}; }));
    if (typed_on) type("# more\n");
    copy.Pick("alpha");
    ASSERT_TRUE(testing::WaitUntil([&] { return copy.copy->p->Snapshot().selected == "alpha"; }));
    ASSERT_TRUE(testing::RunPosted());
    EXPECT_EQ(copy.tab->UnsavedWADs(), std::vector<std::string>{"tw"});

    other.LetGo();
    ASSERT_TRUE(testing::WaitUntil([&] { return copy.writes->Done(); }));
    ASSERT_TRUE(testing::Settle(*copy.copy->tasks));
    EXPECT_EQ(copy.copy->p->Snapshot().status, "Saved tw");
    EXPECT_EQ(copy.copy->p->Snapshot().selected, "alpha");
    const std::string file = copy.File();
    EXPECT_NE(file.find("# mine\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("# more\n"), std::string::npos) << file;
    EXPECT_EQ(copy.tab->UnsavedWADs(),
              typed_on ? std::vector<std::string>{"tw"} : std::vector<std::string>{});

    ScriptedInteraction& boxes = copy.copy->interaction;
    boxes.boxes.clear();
    boxes.answers = {false};
    EXPECT_EQ(copy.window->close(), !typed_on);
    if (typed_on) {
      ASSERT_EQ(boxes.boxes.size(), 1u);
      EXPECT_EQ(boxes.boxes[0].text, "Discard your unsaved changes to the config of tw and quit?");
      EXPECT_TRUE(copy.window->isVisible());
      // Back on tw, the editor shows what was typed on, over the saved file.
      copy.Pick("tw");
      ASSERT_TRUE(testing::Settle(*copy.copy->tasks));
      EXPECT_EQ(FromQ(copy.tab->toml_edit()->toPlainText()), file + "# more\n");
    } else {
      EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text.toStdString();
      EXPECT_FALSE(copy.window->isVisible());
    }
  }
}

}  // namespace
}  // namespace wadwick::shell
