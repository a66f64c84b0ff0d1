#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "gui/fakes_for_test.h"
#include "gui/presenter.h"
#include "platform/platform.h"
#include "wads/play/added.h"

namespace wadwick::gui {
namespace {

using shared::wadmeta::WAD;
using testing::Fakes;

WAD Entry(std::string name, std::string title, bool installable) {
  WAD w;
  w.entry.name = std::move(name);
  w.entry.title = std::move(title);
  w.entry.author = "Mouldy";
  w.entry.year = "2014";
  w.entry.iwad = "DOOM2";
  w.entry.engine = "dsda-doom";
  w.entry.install = "idgames://levels/doom2/Ports/megawads/" + w.entry.name + ".zip";
  w.entry.sha256 = std::string(64, 'a');
  w.entry.blurb = "32 floors down";
  w.installable = installable;
  return w;
}

// The provider's Entries over a list the test controls; it counts its calls and keeps the
// deadline of the last context it was given.
class RecommendedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.catalog->wads = {testing::WAD("going-down"), testing::WAD("Sunlust")};
    list = {Entry("going-down", "Going Down", true), Entry("sunlust", "Sunlust", true),
            Entry("eviternity", "Eviternity", true), Entry("overboard", "Overboard", false)};
    Deps d = f.MakeDeps();
    d.recommended = [this](const base::Context& ctx) -> base::Result<recommended::Listing> {
      ++fetches;
      deadline = ctx.Deadline();
      if (!fail.empty()) return base::Fail(base::Error::New(fail));
      return recommended::Listing{list, std::string(recommended::kSourceServer)};
    };
    p = std::move(*Presenter::New(d));
  }

  Fakes f;
  std::vector<WAD> list;
  std::string fail;
  std::atomic<int> fetches{0};
  std::optional<base::Context::Clock::time_point> deadline;
  std::unique_ptr<Presenter> p;
};

TEST_F(RecommendedTest, RowsMarkWhatTheLibraryHoldsByExactName) {
  const auto before = base::Context::Clock::now();
  auto rows = p->RecommendedList();
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(rows->size(), 4u);
  EXPECT_EQ((*rows)[0], (RecommendedRow{"going-down", "Going Down", "Mouldy", "2014", "DOOM2",
                                        "dsda-doom", "32 floors down", true, true}));
  EXPECT_FALSE((*rows)[1].installed);  // "Sunlust" in the library is another name
  EXPECT_FALSE((*rows)[3].installable);
  // Its own ten seconds, whoever asked.
  ASSERT_TRUE(deadline.has_value());
  EXPECT_GE(*deadline, before + std::chrono::seconds(9));
  EXPECT_LE(*deadline, base::Context::Clock::now() + std::chrono::seconds(10));

  f.hub->Fail("Catalog.List", "library unreadable");
  EXPECT_FALSE(p->RecommendedList());
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(p->Snapshot().error, "");  // the dialog shows its failures itself
}

TEST_F(RecommendedTest, InstallUsesTheListOnceFetched) {
  // Before any list: fetched with the caller's context, then kept.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::hours(1));
  auto name = p->InstallRecommended(ctx, "eviternity");
  cancel();
  ASSERT_TRUE(name) << name.error().Message();
  EXPECT_EQ(*name, "eviternity");
  EXPECT_EQ(deadline, ctx.Deadline());
  ASSERT_EQ(f.play->curated.size(), 1u);
  EXPECT_EQ(f.play->curated[0].first, "idgames://levels/doom2/Ports/megawads/eviternity.zip");
  EXPECT_EQ(f.play->curated[0].second, (CuratedWAD{"eviternity", "Eviternity", "Mouldy", "2014",
                                                   "dsda-doom", "DOOM2", std::string(64, 'a')}));
  EXPECT_EQ(p->Snapshot().status, "Installed Eviternity");

  // The service has moved on and now fails: the install works from the list already shown.
  fail = "recommended: fetch catalog: unexpected status 503 Service Unavailable";
  EXPECT_FALSE(p->RecommendedList());
  ASSERT_TRUE(p->InstallRecommended(base::Context(), "sunlust"));
  EXPECT_EQ(fetches, 2);
}

TEST_F(RecommendedTest, InstallRefusals) {
  struct Case {
    std::string name;
    std::string fail;  // a failing service call, or the provider's failure
    std::string want;  // the error; empty: the name comes back
    bool published;
    std::string status = "";     // the status line afterwards
    bool after_catalog = false;  // the pipeline had cataloged the WAD before it failed
    bool reset = false;          // and then found the configuration gone (another window)
  };
  const std::vector<Case> cases = {
      {"doom3", "", "gui: \"doom3\" is not a recommended WAD", false},
      {"overboard", "", "gui: \"overboard\" is discovery-only — not yet verified for install",
       false},
      {"GOING-DOWN", "", "gui: \"GOING-DOWN\" is not a recommended WAD", false},
      {"sunlust", "provider", "offline", false},
      {"sunlust", "Play.AddCurated", "sha256 mismatch", true, "Could not install Sunlust"},
      {"sunlust", "Play.AddCurated", "Added sunlust, but IWAD DOOM2 not registered", true,
       "Installed Sunlust", true},
      // The reset took the WAD with it: nothing is told as installed.
      {"sunlust", "Play.AddCurated", ErrNotSetUp().Message(), true, "Could not install Sunlust",
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.fail);
    Fakes g;
    Deps d = g.MakeDeps();
    std::vector<WAD> entries = list;
    d.recommended = [&](const base::Context&) -> base::Result<recommended::Listing> {
      if (c.fail == "provider") return base::Fail(base::Error::New("offline"));
      return recommended::Listing{entries, "cache"};
    };
    auto q = *Presenter::New(d);
    if (c.reset) {
      g.hub->Fail(c.fail, wads::play::MakeAddedError("sunlust", platform::ErrNotSetUp()));
    } else if (c.after_catalog) {
      g.hub->Fail(c.fail, wads::play::MakeAddedError(
                              "sunlust", base::Error::New("IWAD DOOM2 not registered")));
    } else if (c.fail.rfind("Play.", 0) == 0) {
      g.hub->Fail(c.fail, c.want);
    }
    auto r = q->InstallRecommended(base::Context(), c.name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
    EXPECT_EQ(q->Snapshot().error, c.published ? c.want : "");
    EXPECT_EQ(q->Snapshot().status, c.status);
  }

  // Already in the library: nothing is downloaded and nothing shown.
  p->SetStatus("before");
  auto there = p->InstallRecommended(base::Context(), "going-down");
  ASSERT_TRUE(there);
  EXPECT_EQ(*there, "going-down");
  EXPECT_TRUE(f.play->curated.empty());
  EXPECT_EQ(p->Snapshot().status, "before");
}

TEST(RecommendedWithoutAProvider, AnEmptyList) {
  Fakes f;
  auto p = *Presenter::New(f.MakeDeps());
  auto rows = p->RecommendedList();
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
  auto r = p->InstallRecommended(base::Context(), "sunlust");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "gui: \"sunlust\" is not a recommended WAD");
}

}  // namespace
}  // namespace wadwick::gui
