#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "gui/fakes_for_test.h"
#include "gui/internal.h"
#include "gui/presenter.h"

namespace wadwick::gui {
namespace {

using ::testing::ElementsAre;
using testing::Fakes;

TEST(CanRemoveProfile, Table) {
  struct Case {
    std::string name;
    std::string default_profile;  // as the profile manager reports it
    bool want;
  };
  const std::vector<Case> cases = {
      {"fast", "default", true}, {"DEFAULT", "default", false}, {"Default", "", false},
      {"Speed", "speed", false},  // the configured default, in another case
      {"speed", "fast", true},   {"", "fast", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " with default " + c.default_profile);
    Fakes f;
    f.profiles->default_profile = c.default_profile;
    auto p = *Presenter::New(f.MakeDeps());
    EXPECT_EQ(p->CanRemoveProfile(c.name), c.want);
  }
  Fakes f;
  Deps d = f.MakeDeps();
  d.profile_mgr = nullptr;
  EXPECT_FALSE((*Presenter::New(d))->CanRemoveProfile("fast"));
}

TEST(PreferenceSelectors, IWADAndProfileEntries) {
  const std::vector<std::string> iwads = {"DOOM2", "TNT", "DOOM2"};
  EXPECT_THAT(IWADDefaultComboItems(iwads), ElementsAre("(none)", "DOOM2", "TNT", "DOOM2"));
  EXPECT_EQ(IWADDefaultComboIndex("", iwads), 0);
  EXPECT_EQ(IWADDefaultComboIndex("TNT", iwads), 2);
  EXPECT_EQ(IWADDefaultComboIndex("DOOM2", iwads), 1);     // the first equal name
  EXPECT_EQ(IWADDefaultComboIndex("PLUTONIA", iwads), 0);  // no longer registered
  EXPECT_EQ(IWADDefaultComboIndex("tnt", iwads), 0);
  for (int i : {-1, 0, 4}) EXPECT_EQ(IWADDefaultComboValue(i, iwads), "") << i;
  EXPECT_EQ(IWADDefaultComboValue(1, iwads), "DOOM2");
  EXPECT_EQ(IWADDefaultComboValue(3, iwads), "DOOM2");

  const std::vector<std::string> profiles = {"default", "fast", "slow"};
  EXPECT_EQ(ProfileComboIndex("slow", profiles), 2);
  EXPECT_EQ(ProfileComboIndex("Slow", profiles), 0);
  EXPECT_EQ(ProfileComboIndex("gone", {}), 0);
}

TEST(IWADOperations, NamesComeBackWhenOnlyTheRebuildFails) {
  Fakes f;
  auto p = *Presenter::New(f.MakeDeps());
  f.hub->Fail("Catalog.List", "library unreadable");
  auto name = p->ImportIWAD("/home/me/doom2.wad");
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "DOOM2");
  EXPECT_EQ(p->Snapshot().error, "library unreadable");
  p->DismissError();
  auto names = p->InstallFreedoom(base::Context());
  ASSERT_TRUE(names);
  EXPECT_THAT(*names, ElementsAre("FREEDOOM1", "FREEDOOM2"));
  EXPECT_EQ(p->Snapshot().error, "library unreadable");
}

// Profiles, IWADs and defaults touch no WAD: the WAD selected in the Library stays selected,
// with its detail and texts.
TEST(PreferenceOperations, KeepTheLibrarysSelection) {
  const struct {
    const char* label;
    std::function<base::Status(Presenter&)> op;
  } cases[] = {
      {"create profile", [](Presenter& p) { return p.CreateProfile("speedrun"); }},
      {"remove profile", [](Presenter& p) { return p.RemoveProfile("speedrun"); }},
      {"default profile", [](Presenter& p) { return p.SetDefaultProfile("speedrun"); }},
      {"default IWAD", [](Presenter& p) { return p.SetDefaultIWAD("DOOM2"); }},
      {"import IWAD",
       [](Presenter& p) { return internal::StatusOf(p.ImportIWAD("/home/me/doom2.wad")); }},
      {"remove IWAD", [](Presenter& p) { return p.RemoveIWAD("DOOM2"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fakes f;
    f.catalog->wads = {testing::WAD("alpha"), testing::WAD("sunlust", "Sunlust")};
    auto p = *Presenter::New(f.MakeDeps());
    p->Select("sunlust");
    ASSERT_NE(p->Snapshot().detail, nullptr);
    ASSERT_TRUE(c.op(*p));
    const Snapshot s = p->Snapshot();
    EXPECT_EQ(s.selected, "sunlust");
    ASSERT_NE(s.detail, nullptr);
    EXPECT_EQ(s.detail->item.title, "Sunlust");
  }
}

}  // namespace
}  // namespace wadwick::gui
