// The presenter over the services the program composes, on temporary per-user roots: nothing
// below the presenter is faked. The engine is the stand-in, put in place as the installed
// DSDA-Doom; every network endpoint is a loopback server that nothing is asked of.
#include <gtest/gtest.h>

#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"
#include "compose.h"
#include "config/config.h"
#include "gui/fakes_for_test.h"
#include "gui/presenter.h"
#include "httpauth/httpauth.h"
#include "library_tab.h"
#include "resetflow/resetflow.h"
#include "state/state.h"
#include "testing.h"
#include "testsupport/httpserver.h"
#include "ui_thread.h"
#include "wadmgr/wadmgr.h"
#include "wads/play/wiring/testworld.h"
#include "wads/wads.h"
#include "widgets.h"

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
TEST_F(IntegrationTest, AnAddThatCannotPlayYetShowsItsRowAndWhatIsMissing) {
  const base::Context ctx = base::Background();
  ASSERT_TRUE(p_->Initialize(ctx));
  world_.InstallDsdaByHand();
  const std::string wad_file = world_.tmp.Write("mine/gd.wad", Doom2MapWad("gd"));
  interaction_.answers = {true, false};  // the draft is right; no Freedoom
  auto name = OnTask([&] { return p_->AddWAD(ctx, wad_file); });
  ASSERT_FALSE(name);
  const std::string want =
      "Added gd, but IWAD DOOM2 not registered (run `wadwick iwad import <path>` or `wadwick "
      "iwad install freedoom`)";
  EXPECT_EQ(name.error().Message(), want);
  ASSERT_EQ(interaction_.boxes.size(), 2u);
  EXPECT_EQ(interaction_.boxes[1].text.toStdString(),
            "IWAD DOOM2 not registered. Install Freedoom (FREEDOOM2) as a free stand-in?");
  const gui::Snapshot s = p_->Snapshot();
  ASSERT_EQ(s.catalog.size(), 1u);
  EXPECT_EQ(s.catalog[0].name, "gd");
  EXPECT_EQ(s.error, want);
  EXPECT_EQ(s.status, "Added gd");
  EXPECT_TRUE(std::filesystem::exists(world_.paths.WADFile("gd")));
  EXPECT_TRUE(world_.served.empty());  // nothing was downloaded
}

// Blanks around a pasted path are not part of it: a path that does not exist is refused as a
// missing file, never searched for.
TEST_F(IntegrationTest, BlanksAroundAPathAreTrimmedBeforeItIsClassified) {
  ASSERT_TRUE(p_->Initialize(base::Background()));
  const std::pair<std::string, std::string> cases[] = {
      {"sunlust.wad ", "file not found: sunlust.wad"},
      {"x.wad\t", "file not found: x.wad"},
      {" ~x", "file not found: ~x"},
  };
  for (const auto& [typed, want] : cases) {
    SCOPED_TRACE(typed);
    auto added = OnTask([&] { return p_->AddWAD(base::Background(), typed); });
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().Message(), want);
    EXPECT_TRUE(base::IsNotExist(added.error()));
  }
  EXPECT_TRUE(interaction_.boxes.empty());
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
    // A WAD as an add leaves it, with a comment of the user's in its file.
    world_.tmp.Write("data/wads/mymap/mymap.wad", Doom2MapWad("m"));
    world_.tmp.Write("config/wads/mymap.toml", kFile);
    ASSERT_TRUE(state::Update(World::fs(), world_.paths.StateFile(), [&](state::State& s) {
      s.AddWad({"mymap", world_.paths.WADDataDir("mymap"), ""});
      return base::Status{};
    }));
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
    tab_->table()->setCurrentIndex(tab_->model()->index(0, 0));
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

  tab_->reload_button()->click();
  Settle();
  EXPECT_EQ(Editor(), theirs);
  Type("# mine\n");
  Save();
  EXPECT_EQ(p_->Snapshot().error, "");
  EXPECT_EQ(File(), theirs + "# mine\n");
}

}  // namespace
}  // namespace wadwick::shell
