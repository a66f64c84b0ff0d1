/*
 * Tests the presenter's engine features: the ranked list of engine choices, the snapshots the
 * engines dialog publishes, the upstream release check, and the lookup of the engine a WAD asks
 * for. Failures are injected through the hub by method name. The dialog tests record every
 * snapshot with EngineTrail and compare compact "status|error|row count" strings. Each table case
 * builds its own hub or Fakes, so an injected failure never carries over into the next case.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gui/fakes_for_test.h"
#include "gui/presenter.h"

namespace wadwick::gui {
namespace {

EngineRow Row(std::string id, std::string display, std::string version) {
  EngineRow r;
  r.engine_id = std::move(id);
  r.display_name = std::move(display);
  r.version = std::move(version);
  return r;
}

// Renders a choice as "(auto)" when its id is empty, which marks the automatic entry, and as
// "id=display" otherwise, so a whole ranked list compares as one vector of strings.
std::vector<std::string> Ids(const std::vector<EngineChoice>& choices) {
  std::vector<std::string> out;
  for (const auto& c : choices) out.push_back(c.id.empty() ? "(auto)" : c.id + "=" + c.display);
  return out;
}

TEST(EngineChoices, Table) {
  // The shared rows hold one id at two versions and one row with an empty version. The
  // expectations show the repeated id becoming a single choice that carries its first row's
  // display name, and the versionless row left out.
  const std::vector<EngineRow> installed = {
      Row("zdoom", "ZDoom", "1"),          Row("gzdoom", "GZDoom", "4.11"),
      Row("gzdoom", "GZDoom old", "4.10"), Row("dsda-doom", "DSDA-Doom", "0.28"),
      Row("eternity", "Eternity", ""),     Row("chocolate", "Chocolate", "3")};
  struct Case {
    std::string name;
    std::vector<EngineRow> rows;
    std::vector<std::string> priority;
    bool list_fails;
    std::vector<std::string> want;
  };
  // In the first case the preferred ids lead in priority order and the two unpreferred ids follow
  // sorted by id. In the second case the repeated id takes its later place, behind the other
  // preferred id. The "@3" entry ranks nothing, so that id sorts by id among the unpreferred rest.
  const std::vector<Case> cases = {
      {"by preference, then by id",
       installed,
       {"gzdoom", "dsda-doom"},
       false,
       {"(auto)", "gzdoom=GZDoom", "dsda-doom=DSDA-Doom", "chocolate=Chocolate", "zdoom=ZDoom"}},
      {"a repeated item keeps its last place; a pinned item ranks nothing",
       installed,
       {"zdoom", "dsda-doom", "zdoom", "chocolate@3"},
       false,
       {"(auto)", "dsda-doom=DSDA-Doom", "zdoom=ZDoom", "chocolate=Chocolate", "gzdoom=GZDoom"}},
      {"nothing installed", {Row("gzdoom", "GZDoom", "")}, {"gzdoom"}, false, {"(auto)"}},
      {"listing fails", installed, {}, true, {"(auto)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh hub per case, so a failure injected for the listing case cannot reach the others.
    auto hub = std::make_shared<testing::Hub>();
    testing::FakeEngines engines(hub);
    engines.rows = c.rows;
    engines.priority = c.priority;
    if (c.list_fails) hub->Fail("Engines.List", "state.json unreadable");
    EXPECT_EQ(Ids(ComputeEngineChoices(&engines)), c.want);
  }
  // Without a manager there is still the automatic entry, and its display text is "Default".
  EXPECT_EQ(Ids(ComputeEngineChoices(nullptr)), std::vector<std::string>{"(auto)"});
  EXPECT_EQ(ComputeEngineChoices(nullptr)[0].display, "Default");
}

// Collects the engines dialog's snapshots.
struct EngineTrail {
  // Guards got, because the publishing callback and the test's reads can overlap.
  std::mutex mu;
  std::vector<EngineSnapshot> got;
  // The callback captures this, so the trail must stay alive until the dialog is closed.
  std::function<void(EngineSnapshot)> Fn() {
    return [this](EngineSnapshot s) {
      std::lock_guard lock(mu);
      got.push_back(std::move(s));
    };
  }
  // "status|error|rows" of each snapshot after the first `from`.
  std::vector<std::string> Texts(std::size_t from = 1) {
    // Index 0 is the snapshot published when the dialog opens, so the default skips it. For
    // example, status "Installed x", no error and 2 rows give "Installed x||2".
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (std::size_t i = from; i < got.size(); ++i) {
      out.push_back(got[i].status + "|" + got[i].error + "|" +
                    std::to_string(got[i].engines.size()));
    }
    return out;
  }
};

// Members are destroyed in reverse order, so trail goes before p. Calling close() in TearDown is
// what keeps p from calling a destroyed trail.
class EnginesDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rows are set before the dialog opens, so its first snapshot already carries 2 rows.
    f.engines->rows = {Row("gzdoom", "GZDoom", "4.12"), Row("dsda-doom", "DSDA-Doom", "")};
    // This dereferences the Result, so construction has to succeed.
    p = std::move(*Presenter::New(f.MakeDeps()));
    close = p->OpenEnginesDialog(trail.Fn());
  }
  void TearDown() override { close(); }

  testing::Fakes f;
  std::unique_ptr<Presenter> p;
  EngineTrail trail;
  std::function<void()> close;
};

TEST_F(EnginesDialogTest, OperationsPublishProgressResultAndFailure) {
  ASSERT_EQ(trail.Texts(0), std::vector<std::string>{"||2"});
  // Each install publishes a progress snapshot and then a result. A given version is shown as
  // id@version, and an empty one as the id alone. Install changes no rows, so every count stays 2.
  ASSERT_TRUE(p->InstallEngine(base::Context(), "dsda-doom", ""));
  ASSERT_TRUE(p->InstallEngine(base::Context(), "gzdoom", "4.11"));
  ASSERT_TRUE(p->UninstallEngine("gzdoom", "4.11"));
  // A folder the installer kept is said with the uninstall.
  const std::string kept =
      "gzdoom@4.10: record removed; \"/old/engines/gzdoom/4.10\" was not deleted: not inside "
      "/data/engines/gzdoom";
  {
    // Once the presenter runs, the fake's fields are guarded by the hub's lock.
    std::lock_guard lock(f.hub->Mu());
    f.engines->uninstall_note = kept;
  }
  ASSERT_TRUE(p->UninstallEngine("gzdoom", "4.10"));
  ASSERT_TRUE(p->SetCurrentEngine("gzdoom", "4.12"));
  f.hub->Fail("Engines.Install", "HTTP 500");
  auto failed = p->InstallEngine(base::Context(), "gzdoom", "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "HTTP 500");
  // The change went through, the list afterwards did not: success text beside the error.
  f.hub->Fail("Engines.List", "state.json unreadable");
  ASSERT_TRUE(p->SetCurrentEngine("gzdoom", "4.11"));
  // Ten snapshots in all: each install publishes two, and each uninstall or current-version change
  // publishes one. The failed install keeps its progress line and then clears the status to show
  // the error. The last snapshot pairs the success text with the listing error and 0 rows.
  EXPECT_EQ(trail.Texts(), (std::vector<std::string>{
                               "Installing dsda-doom…||2",
                               "Installed dsda-doom||2",
                               "Installing gzdoom@4.11…||2",
                               "Installed gzdoom@4.11||2",
                               "Uninstalled gzdoom@4.11||2",
                               "Uninstalled gzdoom@4.10 \u2014 " + kept + "||2",
                               "gzdoom Current → 4.12||2",
                               "Installing gzdoom…||2",
                               "|HTTP 500|2",
                               "gzdoom Current → 4.11|state.json unreadable|0",
                           }));
  // Nothing here touches the main window's snapshot.
  EXPECT_EQ(p->Snapshot().status, "");

  // Once closed, later operations publish nothing to the trail, so the count stays 10.
  close();
  ASSERT_TRUE(p->UninstallEngine("gzdoom", "4.12"));
  EXPECT_EQ(trail.Texts().size(), 10u);
}

TEST_F(EnginesDialogTest, UpstreamCheckFlagsOnlyOlderInstalledVersions) {
  f.engines->rows = {Row("dsda-doom", "DSDA-Doom", "0.9.0"), Row("gzdoom", "GZDoom", "4.12"),
                     Row("gzdoom", "GZDoom", "4.12.1"), Row("eternity", "Eternity", ""),
                     Row("chocolate", "Chocolate", "3.0")};
  // Versions compare part by part as numbers: 0.9.0 is older than 0.10.0 even though it sorts
  // after it as text, and 4.12 is older than 4.12.1. A row without a version shows the latest
  // release but never flags an update. An id missing from the map gets neither.
  f.engines->latest = {{"dsda-doom", "0.10.0"}, {"gzdoom", "4.12.1"}, {"eternity", "4.02"}};
  p->RefreshEngineReleases(base::Context());
  EngineSnapshot last = trail.got.back();
  // got[1] is the first snapshot after the one published at opening.
  EXPECT_EQ(trail.got[1].status, "Checking upstream…");
  EXPECT_EQ(last.status, "Upstream check complete");
  struct Want {
    std::string latest;
    bool update;
  };
  const std::vector<Want> want = {
      {"0.10.0", true}, {"4.12.1", true}, {"4.12.1", false}, {"4.02", false}, {"", false}};
  // The snapshot keeps the rows' order, so want lines up with the rows above.
  ASSERT_EQ(last.engines.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(last.engines[i].engine_id + " " + last.engines[i].version);
    EXPECT_EQ(last.engines[i].latest_upstream, want[i].latest);
    EXPECT_EQ(last.engines[i].update_available, want[i].update);
  }

  // A partial check shows what it found and why the rest is missing.
  f.engines->latest = {{"gzdoom", "4.13"}};
  // The fake still hands back the partial map along with this error.
  f.hub->Fail("Engines.RefreshReleases", "dsda-doom: HTTP 403");
  p->RefreshEngineReleases(base::Context());
  last = trail.got.back();
  // The failed check clears the status. The first row's latest becomes empty instead of keeping
  // 0.10.0, so each check replaces earlier results. 4.12 against 4.13 flags an update.
  EXPECT_EQ(last.status, "");
  EXPECT_EQ(last.error, "dsda-doom: HTTP 403");
  EXPECT_TRUE(last.engines[1].update_available);
  EXPECT_EQ(last.engines[0].latest_upstream, "");
}

TEST(RequiredEngineFor, Table) {
  struct Case {
    std::string input;
    bool list_fails;
    std::string want_id;
    bool want_installed;
    bool want_error;
    // Defaults to true, so only the uncataloged case sets it.
    bool want_cataloged = true;
  };
  // A WAD whose engine spelling differs only in case resolves to the lower-case row id. A row
  // whose own id has capitals is not matched. A versionless row is not installed. A WAD with no
  // engine gives an empty id and no error. When the listing fails, the id is still reported, with
  // installed false and an error.
  const std::vector<Case> cases = {
      {"gd", false, "dsda-doom", true, false},
      {"sunder", false, "gzdoom", false, false},  // only a row without a version
      {"eviternity", false, "eternity", false, false},
      {"loud", false, "dsda-doom", true, false},  // the file spells the id in another case
      {"plain", false, "", false, false},         // records no engine
      {"not-cataloged", false, "", false, false, false},
      {"gd", true, "dsda-doom", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    testing::Fakes f;
    f.catalog->wads = {testing::WAD("gd"), testing::WAD("sunder"), testing::WAD("eviternity"),
                       testing::WAD("plain"), testing::WAD("loud")};
    f.catalog->wads[0].launch.engine = "dsda-doom";
    f.catalog->wads[1].launch.engine = "gzdoom";
    f.catalog->wads[2].launch.engine = "eternity";
    f.catalog->wads[4].launch.engine = "DSDA-Doom";
    f.engines->rows = {Row("dsda-doom", "DSDA-Doom", "0.28"), Row("gzdoom", "GZDoom", ""),
                       Row("Eternity", "Eternity", "4.0")};
    auto p = *Presenter::New(f.MakeDeps());
    // The failure is injected after New returns, so only calls made afterwards see it.
    if (c.list_fails) f.hub->Fail("Engines.List", "boom");
    RequiredEngine got = p->RequiredEngineFor(c.input);
    EXPECT_EQ(got.id, c.want_id);
    EXPECT_EQ(got.installed, c.want_installed);
    EXPECT_EQ(bool(got.error), c.want_error);
    EXPECT_EQ(got.cataloged, c.want_cataloged);
  }
}

}  // namespace
}  // namespace wadwick::gui
