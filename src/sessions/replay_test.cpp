#include <gtest/gtest.h>

#include <functional>

#include "base/fs.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "sessions/sessions.h"
#include "state/state.h"
#include "testsupport/fake_engine.h"
#include "testsupport/tempdir.h"

namespace wadwick::sessions {
namespace {

using testsupport::TempDir;

TEST(RoleOfTest, ByLowerCasedExtension) {
  EXPECT_EQ(RoleOf("GD.WAD"), FileRole::kWAD);
  EXPECT_EQ(RoleOf("maps/extra.pk3"), FileRole::kWAD);
  EXPECT_EQ(RoleOf("res.Pk7"), FileRole::kWAD);
  EXPECT_EQ(RoleOf("sub\\gd.deh"), FileRole::kPatch);
  EXPECT_EQ(RoleOf("gd.BEX"), FileRole::kPatch);
  EXPECT_EQ(RoleOf("v1.0/readme"), FileRole::kOther);
}

// An installed DSDA-Doom and GZDoom, the DOOM2 IWAD, a cataloged WAD with its files, a status
// bar in the store, and a session over all of it.
class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.data = dir_.Sub("data");
    paths_.config = dir_.Sub("config");
    paths_.cache = dir_.Sub("cache");
    registry_.Register(std::make_shared<testsupport::FakeEngine>("dsda-doom", "DSDA-Doom"));
    registry_.Register(std::make_shared<testsupport::FakeEngine>("gzdoom", "GZDoom"));

    state::State st;
    st.AddInstall("dsda-doom", {"0.28.1", "", ""});
    st.AddInstall("dsda-doom", {"0.27.5", "", ""});
    st.SetCurrent("dsda-doom", "0.28.1");
    st.AddInstall("gzdoom", {"4.12.2", "", ""});
    st.SetCurrent("gzdoom", "4.12.2");
    st.AddIWAD({"DOOM2", "doom2.wad", ""});
    ASSERT_TRUE(state::Save(base::OSFileSystem(), paths_.StateFile(), st));
    dir_.Write("data/iwads/doom2.wad", "IWAD");
    for (const char* f : {"gd.WAD", "maps/gd.pk3", "gd.deh", "gd.bex", "readme.txt"}) {
      dir_.Write(std::string("data/wads/gd/") + f, "x");
    }
    dir_.Write("data/statusbars/wide.wad", "PWAD");

    session_.wad_name = "gd";
    session_.engine_version = "0.1.0";  // not used: the version comes from the launch section
    session_.snapshot.profile.name = "frozen";
    session_.snapshot.profile.video.fov = 77;
    session_.snapshot.wad.files = {"gd.WAD", "maps/gd.pk3", "gd.deh", "gd.bex", "readme.txt"};
    session_.snapshot.wad.launch = {"dsda-doom", "", "doom2", 9, {"-fast"}, "wide.wad"};
  }

  base::Result<launcher::Request> Build(const Session& s) {
    return BuildLauncherRequest(paths_, registry_, base::OSFileSystem(), s);
  }
  std::string Data(const std::string& rel) const { return base::Join(paths_.data, rel); }

  TempDir dir_;
  platform::Paths paths_;
  registry::Registry registry_;
  Session session_;
};

TEST_F(ReplayTest, RequestFromTheSnapshot) {
  auto req = Build(session_);
  ASSERT_TRUE(req) << req.error().Message();
  EXPECT_EQ(req->engine->ID(), "dsda-doom");
  EXPECT_EQ(req->version, "0.28.1");
  EXPECT_EQ(req->profile, session_.snapshot.profile);
  EXPECT_EQ(req->iwad_name, "doom2");
  EXPECT_EQ(req->pwads,
            (std::vector<std::string>{Data("wads/gd/gd.WAD"), Data("wads/gd/maps/gd.pk3")}));
  EXPECT_EQ(req->dehs, (std::vector<std::string>{Data("wads/gd/gd.deh"), Data("wads/gd/gd.bex")}));
  EXPECT_EQ(req->extra_args, (std::vector<std::string>{"-complevel", "9", "-fast"}));
  EXPECT_EQ(req->status_bar_wad, Data("statusbars/wide.wad"));
  EXPECT_EQ(req->stdout_writer, nullptr);

  // A pinned version that is installed; another engine ignores the complevel.
  Session pinned = session_;
  pinned.snapshot.wad.launch.engine_version = "0.27.5";
  EXPECT_EQ(Build(pinned)->version, "0.27.5");
  // The engine spelt in capitals: state.json and the per-engine status bars know it by the
  // registry's lower-case id; an entry under the stored spelling is not it.
  Session gz = session_;
  gz.snapshot.wad.launch.engine = "GZDoom";
  gz.snapshot.wad.launch.status_bar = "";
  dir_.Write("config/config.toml",
             "status_bar_by_engine = { GZDoom = 'gone.wad', gzdoom = 'wide.wad' }\n");
  auto g = Build(gz);
  ASSERT_TRUE(g) << g.error().Message();
  EXPECT_EQ(g->engine->ID(), "gzdoom");
  EXPECT_EQ(g->version, "4.12.2");
  EXPECT_EQ(g->extra_args, (std::vector<std::string>{"-fast"}));
  EXPECT_EQ(g->status_bar_wad, Data("statusbars/wide.wad"));
}

TEST_F(ReplayTest, FailuresInOrder) {
  struct Case {
    std::string name;
    std::function<void(Session&)> change;
    std::string want;  // the whole message, or its start when it ends in "…"
  };
  auto remove = [this](const std::string& rel) {
    ASSERT_TRUE(base::OSFileSystem().RemoveAll(Data(rel)));
  };
  const std::vector<Case> cases = {
      {"unknown engine, before everything else",
       [&](Session& s) {
         s.snapshot.wad.launch.engine = "Chocolate";
         dir_.Write("data/state.json", "{");
       },
       "unknown engine Chocolate"},
      {"unreadable state", [&](Session&) { dir_.Write("data/state.json", "{"); }, "load state: …"},
      {"engine without a current version",
       [&](Session& s) {
         s.snapshot.wad.launch.engine = "DSDA-Doom";
         s.snapshot.wad.launch.iwad = "TNT";
         ASSERT_TRUE(state::Update(base::OSFileSystem(), paths_.StateFile(), [](state::State& st) {
           st.SetCurrent("dsda-doom", "");
           return base::Status{};
         }));
       },
       "engine DSDA-Doom is not installed (run 'wadwick engine install DSDA-Doom')"},
      {"pinned version gone",
       [&](Session& s) {
         s.snapshot.wad.launch.engine_version = "0.26.2";
         s.snapshot.wad.launch.iwad = "TNT";
       },
       "dsda-doom@0.26.2 not installed (have current: 0.28.1). Install it or run 'wadwick play gd' "
       "→ 'u' to update the session."},
      {"IWAD not registered",
       [&](Session& s) {
         s.snapshot.wad.launch.iwad = "TNT";
         s.wad_name = "";
       },
       "IWAD TNT not registered (run 'wadwick iwad import <path>')"},
      {"IWAD file gone",
       [&](Session& s) {
         remove("iwads/doom2.wad");
         s.wad_name = "";
       },
       "IWAD file missing on disk: " + Data("iwads/doom2.wad")},
      {"no WAD name", [&](Session& s) { s.wad_name = ""; }, "session has no WADName"},
      {"WAD name that is no file name", [&](Session& s) { s.wad_name = ".."; }, "session has …"},
      {"WAD folder gone", [&](Session&) { remove("wads/gd"); },
       "WAD gd no longer in catalog (run 'wadwick wad fetch gd' or delete this session)"},
      {"a file the launch would leave out is still required",
       [&](Session&) {
         remove("wads/gd/readme.txt");
         remove("statusbars/wide.wad");
       },
       "WAD file missing: " + Data("wads/gd/readme.txt")},
      // Before anything is looked at on disk: the entries below name files that exist.
      {"a file entry that climbs out of the WAD's folder",
       [&](Session& s) {
         s.id = "gd-2";
         s.snapshot.wad.files = {"gd.WAD", "../../iwads/doom2.wad"};
       },
       "session gd-2: refusing \"../../iwads/doom2.wad\": not a relative path inside " +
           Data("wads/gd")},
      {"an absolute file entry",
       [&](Session& s) { s.snapshot.wad.files = {Data("iwads/doom2.wad")}; },
       "session : refusing " + base::Quote(Data("iwads/doom2.wad")) +
           ": not a relative path inside " + Data("wads/gd")},
      {"the session's own status bar is gone", [&](Session&) { remove("statusbars/wide.wad"); },
       "status bar \"wide.wad\" not found in store (" + Data("statusbars/wide.wad") + ")"},
  };
  for (const auto& c : cases) {
    SetUp();
    Session s = session_;
    c.change(s);
    auto req = Build(s);
    ASSERT_FALSE(req) << c.name;
    const std::string& got = req.error().Message();
    if (c.want.ends_with("…")) {
      std::string prefix = c.want.substr(0, c.want.size() - std::string("…").size());
      EXPECT_EQ(got.rfind(prefix, 0), 0u) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace wadwick::sessions
