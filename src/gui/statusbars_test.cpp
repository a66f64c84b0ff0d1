#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "gui/fakes_for_test.h"
#include "gui/internal.h"
#include "gui/presenter.h"

namespace wadwick::gui {
namespace {

using ::testing::ElementsAre;
using testing::Fakes;

// A default naming a bar the store lacks (deleted by hand, or a removal cut short) shows as
// missing: it loads nothing.
TEST(StatusBarDefaultsText, GlobalThenIWADsThenEnginesInByteOrder) {
  StatusBarSnapshot s;
  s.rows = {{"wide.wad", "Wide", true, false, ""},
            {"classic.wad", "Classic", true, false, ""},
            {"curated.wad", "Curated", false, true, ""}};
  s.by_iwad = {{"DOOM2", "wide.wad"}, {"DOOM", "classic.wad"}, {"TNT", ""}};
  s.by_engine = {{"gzdoom", "none"}, {"dsda-doom", "curated.wad"}, {"woof", "gone.wad"}};
  EXPECT_EQ(FormatStatusBarDefaultsText(s),
            "global : (none)\niwad DOOM : classic.wad\niwad DOOM2 : wide.wad\niwad TNT : \n"
            "engine dsda-doom : curated.wad (missing)\nengine gzdoom : none\n"
            "engine woof : gone.wad (missing)");
  s.by_iwad = {};
  s.by_engine = {};
  s.global = "wide.wad";
  EXPECT_THAT(FormatStatusBarDefaults(s), ElementsAre("global : wide.wad"));
}

TEST(StatusBarScopeChoices, SkipsEmptyNamesAndTheAutomaticEngine) {
  EXPECT_EQ(
      StatusBarScopeChoices({"DOOM2", ""},
                            {{"", "Default"}, {"dsda-doom", "DSDA-Doom"}, {"gzdoom", ""}}),
      (std::vector<ScopeChoice>{{"Global", StatusBarScopeKind::kGlobal, ""},
                                {"IWAD: DOOM2", StatusBarScopeKind::kIWAD, "DOOM2"},
                                {"Engine: DSDA-Doom", StatusBarScopeKind::kEngine, "dsda-doom"},
                                {"Engine: gzdoom", StatusBarScopeKind::kEngine, "gzdoom"}}));
}

TEST(StatusBarCombo, ChoicesAndEntries) {
  const std::vector<std::string> names = {"wide.wad", "None", "Wide.wad"};
  EXPECT_THAT(StatusBarComboItems(names),
              ElementsAre("Use default", "None (no status bar)", "wide.wad", "None", "Wide.wad"));
  struct Case {
    std::string choice;
    int index;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"none", 1},
      // The launch loads no bar for "none" in any case, whatever the store holds.
      {"None", 1},
      {"NONE", 1},
      {"wide.wad", 2},
      {"Wide.wad", 4},
      {"WIDE.WAD", 0},  // not stored under that name
      {"gone.wad", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusBarComboIndex(c.choice, names), c.index) << c.choice;
  const std::vector<std::pair<int, std::string>> values = {
      {0, ""}, {1, "none"}, {2, "wide.wad"}, {4, "Wide.wad"}, {5, ""}, {-1, ""}};
  for (const auto& [index, want] : values) {
    EXPECT_EQ(StatusBarComboValue(index, names), want) << index;
  }
}

// A WAD naming a bar the store does not hold shows that bar, as missing, and not "Use default":
// choosing "Use default" then is a change.
TEST(StatusBarCombo, ASelectorShowsABarThatIsNotStored) {
  const std::vector<std::string> names = {"wide.wad"};
  const std::vector<std::string> usual = {"Use default", "None (no status bar)", "wide.wad"};
  struct Case {
    std::string choice;
    std::string missing;  // the entry added at the end; empty: none
    int index;
  };
  const std::vector<Case> cases = {
      {"", "", 0},
      {"None", "", 1},
      {"wide.wad", "", 2},
      {"plain.wad", "plain.wad (missing)", 3},
      {"WIDE.WAD", "WIDE.WAD (missing)", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    const StatusBarSelector selector = StatusBarSelectorFor(c.choice, names);
    std::vector<std::string> items = usual;
    if (!c.missing.empty()) items.push_back(c.missing);
    EXPECT_EQ(selector.items, items);
    EXPECT_EQ(selector.index, c.index);
    // The entry shown stands for the choice itself, so showing it again writes nothing new.
    EXPECT_EQ(StatusBarComboValue(selector.index, selector.names),
              c.choice == "None" ? "none" : c.choice);
    EXPECT_EQ(StatusBarComboValue(0, selector.names), "");
  }
}

class StatusBarsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StatusBarRow stored;
    stored.name = "wide.wad";
    stored.in_store = true;
    StatusBarRow listed;
    listed.name = "curated.wad";
    listed.curated = true;
    f.status_bars->rows = {stored, listed};
    f.status_bars->defaults.global = "wide.wad";
    f.status_bars->defaults.by_iwad = {{"DOOM2", "none"}};
    p = std::move(*Presenter::New(f.MakeDeps()));
    close = p->OpenStatusBarsDialog([this](StatusBarSnapshot s) {
      std::lock_guard lock(mu);
      got.push_back(std::move(s));
    });
  }
  void TearDown() override { close(); }
  StatusBarSnapshot Last() {
    std::lock_guard lock(mu);
    return got.back();
  }

  Fakes f;
  std::unique_ptr<Presenter> p;
  std::mutex mu;
  std::vector<StatusBarSnapshot> got;
  std::function<void()> close;
};

TEST_F(StatusBarsDialogTest, ADownloadShowsProgressThenTheResult) {
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rows.size(), 2u);
  EXPECT_EQ(got[0].global, "wide.wad");

  ASSERT_TRUE(p->GetStatusBar(base::Context(), "curated.wad"));
  ASSERT_EQ(got.size(), 3u);
  // While it runs: the rows the dialog had, no defaults.
  EXPECT_EQ(got[1].status, "Downloading curated.wad…");
  EXPECT_EQ(got[1].rows.size(), 2u);
  EXPECT_EQ(got[1].global, "");
  EXPECT_TRUE(got[1].by_iwad.empty());
  EXPECT_EQ(got[2].status, "Downloaded curated.wad");
  EXPECT_EQ(got[2].by_iwad.at("DOOM2"), "none");
  // The main window's list of stored bars follows the store.
  f.status_bars->rows[1].in_store = true;
  ASSERT_TRUE(p->AddStatusBarFile("/home/me/curated.wad"));
  EXPECT_EQ(Last().status, "Added bar.wad");
  EXPECT_THAT(p->Snapshot().status_bars.Items(), ElementsAre("wide.wad", "curated.wad"));
}

TEST_F(StatusBarsDialogTest, AFailureShowsItsTextWithTheFreshState) {
  f.hub->Fail("StatusBars.Get", "checksum mismatch");
  auto st = p->GetStatusBar(base::Context(), "curated.wad");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "get status bar \"curated.wad\": checksum mismatch");
  StatusBarSnapshot last = Last();
  EXPECT_EQ(last.status, "");
  EXPECT_EQ(last.error, "checksum mismatch");
  EXPECT_EQ(last.rows.size(), 2u);
  EXPECT_EQ(last.global, "wide.wad");

  // The manager's failure wins over a failing list.
  f.hub->Fail("StatusBars.AddURL", "HTTP 404");
  f.hub->Fail("StatusBars.List", "store unreadable");
  auto added = p->AddStatusBarURL(base::Context(), "https://example.org/x.wad");
  ASSERT_FALSE(added);
  EXPECT_EQ(got[got.size() - 2].status, "Downloading https://example.org/x.wad…");
  EXPECT_EQ(Last().error, "HTTP 404");
  EXPECT_TRUE(Last().rows.empty());
}

// Adding, getting or removing a bar rebuilds the main window's lists but touches no WAD: the
// one the Library shows stays selected with what the sidebar and editor show of it. A WAD that
// is gone meanwhile is not kept.
TEST_F(StatusBarsDialogTest, StoreOperationsKeepTheLibrarysSelection) {
  f.catalog->wads = {testing::WAD("btsx", "Back to Saturn X"), testing::WAD("sigil")};
  f.wads->configs["btsx"] = "title = \"Back to Saturn X\"\n";
  f.wads->text_files["btsx"] = {"readme.txt"};
  ASSERT_TRUE(p->Refresh(base::Context()));
  p->Select("btsx");
  struct Op {
    const char* name;
    std::function<base::Status()> run;
    const char* status;  // the main window's status line says what was done too
  };
  const Op ops[] = {
      {"add file", [&] { return internal::StatusOf(p->AddStatusBarFile("/home/me/bar.wad")); },
       "Added bar.wad"},
      {"add address",
       [&] {
         return internal::StatusOf(p->AddStatusBarURL(base::Context(), "https://x.org/b.wad"));
       },
       "Added bar.wad"},
      {"get", [&] { return p->GetStatusBar(base::Context(), "curated.wad"); },
       "Downloaded curated.wad"},
      {"remove", [&] { return p->RemoveStatusBar("wide.wad"); }, "Removed wide.wad"},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    p->SetStatus("Set the status bar of btsx to wide.wad");
    const int rebuilds = f.hub->Count("Catalog.List");
    ASSERT_TRUE(op.run());
    EXPECT_EQ(f.hub->Count("Catalog.List"), rebuilds + 1);
    Snapshot s = p->Snapshot();
    EXPECT_EQ(s.status, op.status);
    EXPECT_EQ(Last().status, op.status);
    EXPECT_EQ(s.selected, "btsx");
    ASSERT_TRUE(s.detail);
    EXPECT_EQ(s.detail->item.title, "Back to Saturn X");
    EXPECT_EQ(s.wad_config_text, "title = \"Back to Saturn X\"\n");
    EXPECT_THAT(s.wad_text_files.Items(), ElementsAre("readme.txt"));
  }

  f.catalog->wads.erase(f.catalog->wads.begin());
  ASSERT_TRUE(p->RemoveStatusBar("wide.wad"));
  EXPECT_EQ(p->Snapshot().selected, "");
  EXPECT_FALSE(p->Snapshot().detail);
}

// Removing a bar that defaults name: the question can name them beforehand, and the outcome
// says which were cleared.
TEST_F(StatusBarsDialogTest, ARemovalNamesTheDefaultsItClears) {
  f.status_bars->defaults.by_engine = {{"gzdoom", "wide.wad"}, {"dsda-doom", "other.wad"}};
  EXPECT_EQ(p->DefaultsNamingStatusBar("wide.wad"),
            (StatusBarDefaults{"wide.wad", {}, {{"gzdoom", "wide.wad"}}}));
  EXPECT_EQ(p->DefaultsNamingStatusBar("none"), StatusBarDefaults{});
  EXPECT_EQ(DefaultLevels({"wide.wad", {{"DOOM2", "wide.wad"}}, {{"gzdoom", "wide.wad"}}}),
            (std::vector<std::string>{"global", "IWAD DOOM2", "engine gzdoom"}));

  f.status_bars->cleared = {"wide.wad", {{"DOOM2", "wide.wad"}}, {}};
  ASSERT_TRUE(p->RemoveStatusBar("wide.wad"));
  const char* done = "Removed wide.wad and cleared the defaults that named it: global, IWAD DOOM2";
  EXPECT_EQ(Last().status, done);
  EXPECT_EQ(p->Snapshot().status, done);
}

TEST_F(StatusBarsDialogTest, DefaultSetters) {
  ASSERT_TRUE(p->SetStatusBarIWADDefault("TNT", ""));
  EXPECT_EQ(Last().status, "Default updated");
  EXPECT_EQ(Last().global, "wide.wad");
  f.hub->Fail("StatusBars.SetEngineDefault", "config.toml unwritable");
  ASSERT_FALSE(p->SetStatusBarEngineDefault("gzdoom", "none"));
  EXPECT_EQ(Last().status, "");
  EXPECT_EQ(Last().error, "config.toml unwritable");
  // Defaults that cannot be read keep the rows.
  f.hub->Fail("StatusBars.Defaults", "config.toml unreadable");
  ASSERT_TRUE(p->SetStatusBarGlobalDefault(""));
  EXPECT_EQ(Last().error, "config.toml unreadable");
  EXPECT_EQ(Last().rows.size(), 2u);
  EXPECT_EQ(Last().global, "");
  EXPECT_EQ(f.hub->Count("Catalog.List"), 1);  // no default setter rebuilds the main window
}

}  // namespace
}  // namespace wadwick::gui
