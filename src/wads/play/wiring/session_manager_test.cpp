#include "wads/play/wiring/session_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>

#include "base/fs.h"
#include "base/path.h"
#include "configmgr/configmgr.h"
#include "engines/dsda/dsda.h"
#include "gui/presenter.h"
#include "initflow/initflow.h"
#include "platform/platform.h"
#include "profilemgr/profilemgr.h"
#include "profiles/profiles.h"
#include "resetflow/resetflow.h"
#include "state/state.h"
#include "testsupport/tempdir.h"
#include "wads/library.h"

namespace wadwick::wads::play::wiring {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Collects what the engine writes.
class Sink : public base::Writer {
 public:
  base::Status Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_.append(data);
    return {};
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

// DSDA-Doom 0.28.1 installed with the stand-in engine as its program, DOOM2 registered, the WAD
// "gd" cataloged with its file, the default profile, and one recorded session of "gd".
class SessionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.data = dir_.Sub("data");
    paths_.config = dir_.Sub("config");
    paths_.cache = dir_.Sub("cache");
    dir_.Write("config/config.toml", "schema_version = 1\n");
    mgr_ = NewSessionManager(base::OSFileSystemPtr(), paths_);
    const std::string install = paths_.EngineVersionDir("dsda-doom", "0.28.1");
    std::filesystem::create_directories(install);
    // A copy, not a link: links need privileges on Windows.
    ASSERT_TRUE(base::CopyFile(base::OSFileSystem(), testsupport::ToolPath("standin_engine"),
                               base::Join(install, engines::dsda::kBinaryName), 0755));
    dir_.Write("data/engines/dsda-doom/0.28.1/standin.conf",
               "record=" + dir_.Sub("args.txt") + "\nstdout=Z_Init: Init zone memory\n");
    state::State st;
    st.AddInstall("dsda-doom", {"0.28.1", "", install});
    st.SetCurrent("dsda-doom", "0.28.1");
    st.AddIWAD({"DOOM2", "doom2.wad", ""});
    ASSERT_TRUE(state::Save(base::OSFileSystem(), paths_.StateFile(), st));
    dir_.Write("data/iwads/doom2.wad", "IWAD");
    dir_.Write("data/wads/gd/gd.wad", "PWAD");
    SetFOV(90);

    wads::Metadata meta;
    meta.name = "gd";
    meta.files = {"gd.wad"};
    meta.launch = {"dsda-doom", "", "DOOM2", {}, {}, ""};
    ASSERT_TRUE(wads::Save(base::OSFileSystem(), paths_.WADFile("gd"), meta));
    sessions::Session s;
    s.wad_name = "gd";
    s.display_name = "Going Down";
    s.iwad_name = "DOOM2";
    s.engine_id = "dsda-doom";
    s.engine_version = "0.28.1";
    // Recorded with the settings of now, as a fresh launch does.
    auto resolved = profiles::Resolve(base::OSFileSystem(), paths_.ProfilesDir(), "default");
    ASSERT_TRUE(resolved) << resolved.error().Message();
    s.snapshot = sessions::BuildSnapshot(meta, *resolved);
    ASSERT_TRUE(store_.Record("", s));
  }

  void SetFOV(int fov) {
    dir_.Write("config/profiles/default.toml",
               // The stand-in IWAD has no plasma sound to make quieter.
               "schema_version = 1\nname = 'default'\n[audio]\nquiet_plasma = 1.0\n"
               "[video]\nresolution = '640x480'\nfov = " +
                   std::to_string(fov) + "\n");
  }
  std::int64_t PlayCount(const std::string& id) { return store_.Get(id)->play_count; }

  testsupport::TempDir dir_;
  platform::Paths paths_;
  sessions::Manager store_{base::OSFileSystemPtr(), dir_.Sub("config/sessions")};
  std::shared_ptr<SessionManager> mgr_;
};

TEST_F(SessionManagerTest, ListsRowsMostRecentFirst) {
  auto first = store_.Get("gd");
  sessions::Session other = *first;
  other.engine_version = "";
  other.snapshot.wad.launch.status_bar = "wide.wad";
  other.profile_name = "fast";
  ASSERT_TRUE(store_.Record("", other));  // gd-2, played later

  auto rows = mgr_->List(nullptr);
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(rows->size(), 2u);
  const gui::SessionRow& newest = (*rows)[0];
  EXPECT_EQ(newest.id, "gd-2");
  EXPECT_EQ(newest.engine, "dsda-doom");  // no version: the bare id
  EXPECT_EQ(newest.status_bar, "wide.wad");
  EXPECT_EQ(newest.profile, "fast");
  const gui::SessionRow& older = (*rows)[1];
  EXPECT_EQ(older.id, "gd");
  EXPECT_EQ(older.display_name, "Going Down");
  EXPECT_EQ(older.wad_name, "gd");
  EXPECT_EQ(older.iwad, "DOOM2");
  EXPECT_EQ(older.engine, "dsda-doom 0.28.1");
  EXPECT_EQ(older.play_count, 1);
  EXPECT_EQ(older.last_played.time_since_epoch(), first->last_played_at.time_since_epoch());
  EXPECT_GE(newest.last_played, older.last_played);

  // A file that cannot be read is left out of the rows but named to the caller, and kept.
  const std::string bad = base::Join(paths_.SessionsDir(), "gd-3.toml");
  ASSERT_TRUE(base::OSFileSystem().WriteFile(bad, "id = [\n", 0644));
  std::vector<base::Error> unreadable;
  rows = mgr_->List(&unreadable);
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(rows->size(), 2u);
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_NE(unreadable[0].Message().find(bad), std::string::npos) << unreadable[0].Message();
  EXPECT_EQ(base::OSFileSystem().ReadFile(bad).value(), "id = [\n");
}

TEST_F(SessionManagerTest, ResumeStartsTheEngineAndCountsThePlay) {
  auto sink = std::make_shared<Sink>();
  auto spawned = mgr_->Resume(base::Background(), "gd", sink);
  ASSERT_TRUE(spawned) << spawned.error().Message();
  ASSERT_NE(spawned->engine, nullptr);
  EXPECT_EQ(spawned->on_exit, nullptr);  // a resumed session is not recorded again
  auto run = spawned->engine->Wait();
  EXPECT_TRUE(run.status) << run.status.error().Message();
  EXPECT_THAT(sink->Text(), HasSubstr("Z_Init: Init zone memory"));
  EXPECT_THAT(dir_.Read("args.txt"), HasSubstr(base::Join(paths_.WADDataDir("gd"), "gd.wad")));
  EXPECT_EQ(PlayCount("gd"), 2);
}

TEST_F(SessionManagerTest, ResumeRefusalsStartNothingAndCountNothing) {
  ASSERT_TRUE(store_.SetStatusBar("gd", "x"));  // keeps the session otherwise as recorded
  auto pinned = *store_.Get("gd");
  pinned.snapshot.wad.launch.engine_version = "0.27.0";
  ASSERT_TRUE(
      sessions::Save(base::OSFileSystem(), base::Join(paths_.SessionsDir(), "gd.toml"), pinned));
  auto r = mgr_->Resume(base::Background(), "gd", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "resume gd: dsda-doom@0.27.0 not installed (have current: 0.28.1). Install it or run "
            "'wadwick play gd' → 'u' to update the session.");
  EXPECT_EQ(PlayCount("gd"), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("args.txt")));

  auto missing = mgr_->Resume(base::Background(), "nope", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(), HasSubstr("sessions: read "));
}

TEST_F(SessionManagerTest, DriftIsOfferedRejectedAndAccepted) {
  auto none = mgr_->CheckDrift("gd");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_changes);
  EXPECT_EQ(none->diff, "");
  EXPECT_EQ(none->hash.size(), 64u);

  SetFOV(100);
  auto drift = *mgr_->CheckDrift("gd");
  EXPECT_TRUE(drift.has_changes);
  EXPECT_THAT(drift.diff, HasSubstr("video.fov"));
  EXPECT_NE(drift.hash, none->hash);

  // Kept frozen: not offered again while the settings stay as they are.
  ASSERT_TRUE(mgr_->RejectDrift("gd", drift.hash));
  auto rejected = *mgr_->CheckDrift("gd");
  EXPECT_FALSE(rejected.has_changes);
  EXPECT_EQ(rejected.hash, drift.hash);
  SetFOV(110);
  EXPECT_TRUE(mgr_->CheckDrift("gd")->has_changes);

  // Taken over: the session now holds the current settings.
  ASSERT_TRUE(mgr_->AcceptDrift("gd"));
  EXPECT_EQ(store_.Get("gd")->snapshot.profile.video.fov, 110);
  EXPECT_FALSE(mgr_->CheckDrift("gd")->has_changes);
}

TEST_F(SessionManagerTest, DriftThatCannotBeComputed) {
  ASSERT_TRUE(base::OSFileSystem().Remove(paths_.WADFile("gd")));
  auto drift = mgr_->CheckDrift("gd");
  ASSERT_TRUE(drift);
  EXPECT_EQ(*drift, gui::DriftInfo{});
  EXPECT_FALSE(mgr_->AcceptDrift("gd"));
  EXPECT_EQ(store_.Get("gd")->snapshot.profile.video.fov, 90);
}

TEST_F(SessionManagerTest, StatusBarAndDelete) {
  ASSERT_TRUE(mgr_->SetStatusBar("gd", "none"));
  EXPECT_EQ((*mgr_->List(nullptr))[0].status_bar, "none");
  EXPECT_FALSE(mgr_->SetStatusBar("gone", "none"));
  ASSERT_TRUE(mgr_->Delete("gd"));
  EXPECT_TRUE(mgr_->List(nullptr)->empty());
  auto again = mgr_->Delete("gd");
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().Message(), HasSubstr("sessions: delete gd: "));
}

// Another window reset the library: the session files stay as the reset left them, and no
// change of one is made, nor any resume started.
TEST_F(SessionManagerTest, AfterAResetNoSessionChanges) {
  ASSERT_TRUE(resetflow::Run(base::OSFileSystem(), paths_, {}));
  const std::string before = dir_.Read("config/sessions/gd.toml");
  const struct {
    const char* what;
    std::function<base::Status()> change;
  } changes[] = {
      {"status bar", [&] { return mgr_->SetStatusBar("gd", "none"); }},
      {"delete", [&] { return mgr_->Delete("gd"); }},
      {"accept drift", [&] { return mgr_->AcceptDrift("gd"); }},
      {"reject drift", [&] { return mgr_->RejectDrift("gd", "h"); }},
      {"resume",
       [&]() -> base::Status {
         auto r = mgr_->Resume(base::Background(), "gd", nullptr);
         return r ? base::Status{} : base::Fail(r.error());
       }},
  };
  for (const auto& c : changes) {
    auto st = c.change();
    ASSERT_FALSE(st) << c.what;
    EXPECT_TRUE(st.error().Is(platform::ErrNotSetUp())) << c.what << ": " << st.error().Message();
  }
  EXPECT_EQ(dir_.Read("config/sessions/gd.toml"), before);
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("args.txt")));
}

// The presenter over this adapter and the real profile and configuration managers: a profile
// change after the session was recorded is offered as drift, taken over, and the session plays
// with it.
class LayoutInit : public gui::Initializer {
 public:
  explicit LayoutInit(platform::Paths paths) : paths_(std::move(paths)) {}
  base::Result<bool> IsInitialized() override {
    return std::filesystem::exists(paths_.ConfigFile());
  }
  base::Status Run(const base::Context&) override {
    return initflow::Run(base::OSFileSystem(), paths_);
  }

 private:
  platform::Paths paths_;
};

class AnswerUpdate : public gui::DriftPrompter {
 public:
  gui::DriftChoice AskDrift(const std::string& text) override {
    asked.push_back(text);
    return gui::DriftChoice::kUpdate;
  }
  std::vector<std::string> asked;
};

TEST_F(SessionManagerTest, PresenterResumesWithTheSettingsTakenOver) {
  ASSERT_TRUE(std::filesystem::remove(paths_.ConfigFile()));  // before the first-run setup
  auto fs = base::OSFileSystemPtr();
  gui::Deps d;
  d.paths = paths_;
  d.init = std::make_shared<LayoutInit>(paths_);
  d.profile_mgr = profilemgr::New(paths_, fs);
  d.config = configmgr::New(paths_, fs);
  d.sessions = mgr_;
  auto prompt = std::make_shared<AnswerUpdate>();
  d.drift_prompt = prompt;
  auto p = std::move(*gui::Presenter::New(d));
  ASSERT_EQ(p->Snapshot().init, gui::InitState::kUninitialized);
  ASSERT_TRUE(p->Initialize(base::Background()));
  ASSERT_EQ(p->Snapshot().sessions.size(), 1u);

  ASSERT_TRUE(p->CreateProfile("fast"));
  dir_.Write("config/profiles/fast.toml",
             "schema_version = 1\nname = 'fast'\n[audio]\nquiet_plasma = 1.0\n"
             "[video]\nresolution = '640x480'\nfov = 110\n");
  ASSERT_TRUE(p->SetDefaultProfile("fast"));
  EXPECT_EQ(p->Snapshot().default_profile, "fast");
  EXPECT_FALSE(p->CanRemoveProfile("FAST"));

  ASSERT_TRUE(p->ResumeSession(base::Background(), "gd"));
  ASSERT_EQ(prompt->asked.size(), 1u);
  EXPECT_THAT(prompt->asked[0], HasSubstr("video.fov"));
  p.reset();  // waits for the engine's end
  auto s = store_.Get("gd");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->snapshot.profile.video.fov, 110);
  EXPECT_EQ(s->play_count, 2);
  EXPECT_FALSE(mgr_->CheckDrift("gd")->has_changes);
  EXPECT_THAT(dir_.Read("data/engines/dsda-doom/0.28.1/dsda-doom.cfg"),
              HasSubstr("gl_render_fov 110"));
}

// A session of a WAD that could not be mended is not resumed from the Sessions tab: the
// settings drift since it was recorded is not offered, nothing is written or started, and the
// window shows the text the Library problems box gives for the WAD, which says what mends it.
TEST_F(SessionManagerTest, PresenterRefusesToResumeAWADThatCouldNotBeMended) {
  dir_.Write("data/wads/.gd.changing", "");
  dir_.Write("data/wads/.gd.damaged-0123456789abcdef", "cut");
  auto unmended = wads::UnmendedWADs(base::OSFileSystem(), paths_);
  ASSERT_TRUE(unmended) << unmended.error().Message();
  ASSERT_EQ(unmended->size(), 1u);
  SetFOV(110);
  const std::string before = dir_.Read("config/sessions/gd.toml");
  gui::Deps d;
  d.paths = paths_;
  d.init = std::make_shared<LayoutInit>(paths_);
  d.sessions = mgr_;
  auto prompt = std::make_shared<AnswerUpdate>();
  d.drift_prompt = prompt;
  auto p = std::move(*gui::Presenter::New(d));

  ASSERT_FALSE(p->ResumeSession(base::Background(), "gd"));
  EXPECT_EQ(prompt->asked, std::vector<std::string>{});
  const gui::Snapshot shown = p->Snapshot();
  EXPECT_EQ(shown.status, "Could not resume gd");
  EXPECT_EQ(shown.error, wads::UnmendedText(unmended->front()));
  EXPECT_EQ(dir_.Read("config/sessions/gd.toml"), before);
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("args.txt")));
}

}  // namespace
}  // namespace wadwick::wads::play::wiring
