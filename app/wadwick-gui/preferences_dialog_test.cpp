#include "preferences_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <mutex>
#include <set>

#include "gui/fakes_for_test.h"
#include "main_window.h"
#include "testing.h"

namespace wadwick::shell {
namespace {

using testing::Button;
using testing::ScriptedInteraction;
using testing::WhenDialogOpens;

// The managers' fakes, remembering what they were asked to write (from the saving tasks).
std::mutex note_mu;
void Note(std::vector<std::string>& to, std::string what) {
  std::lock_guard lock(note_mu);
  to.push_back(std::move(what));
}

class RecordingConfig : public gui::testing::FakeConfig {
 public:
  using FakeConfig::FakeConfig;
  base::Status SetDefaultIWAD(const std::string& name) override {
    Note(iwads, name);
    return FakeConfig::SetDefaultIWAD(name);
  }
  base::Status SetDefaultProfile(const std::string& name) override {
    Note(profiles, name);
    return FakeConfig::SetDefaultProfile(name);
  }
  std::vector<std::string> iwads, profiles;
};

class RecordingProfiles : public gui::testing::FakeProfiles {
 public:
  using FakeProfiles::FakeProfiles;
  base::Status Create(const std::string& name, const std::string& parent) override {
    Note(created, name + "|" + parent);
    return FakeProfiles::Create(name, parent);
  }
  base::Status Remove(const std::string& name) override {
    Note(removed, name);
    return FakeProfiles::Remove(name);
  }
  std::vector<std::string> created, removed;
};

class PreferencesTest : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> profiles, std::string default_profile,
             std::vector<std::string> iwads, std::string default_iwad) {
    fakes_.catalog->profiles = std::move(profiles);
    fakes_.catalog->iwads = std::move(iwads);
    profiles_->default_profile = std::move(default_profile);
    config_->default_iwad = std::move(default_iwad);
    gui::Deps deps = fakes_.MakeDeps();
    deps.config = config_;
    deps.profile_mgr = profiles_;
    auto p = gui::Presenter::New(deps);
    ASSERT_TRUE(p);
    presenter_ = std::move(*p);
  }
  void Settle() { testing::Settle(*fakes_.tasks); }
  void TearDown() override { Settle(); }

  gui::testing::Fakes fakes_;
  std::shared_ptr<RecordingConfig> config_ = std::make_shared<RecordingConfig>(fakes_.hub);
  std::shared_ptr<RecordingProfiles> profiles_ = std::make_shared<RecordingProfiles>(fakes_.hub);
  std::unique_ptr<gui::Presenter> presenter_;
  ScriptedInteraction boxes_;
  QWidget window_;
};

QStringList Items(const QComboBox* combo) {
  QStringList out;
  for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
  return out;
}

TEST_F(PreferencesTest, ShowsTheDefaultsAndSavesEachChangeOnce) {
  // Neither default is listed: the first profile and "(none)" show, and nothing is written.
  Start({"default", "fast"}, "gone", {"DOOM2", "TNT"}, "PLUTONIA");
  WhenDialogOpens("Preferences", [&](QDialog* d) {
    auto combos = d->findChildren<QComboBox*>();
    ASSERT_EQ(combos.size(), 2u);
    EXPECT_EQ(Items(combos[0]), (QStringList{"default", "fast"}));
    EXPECT_EQ(combos[0]->currentIndex(), 0);
    EXPECT_EQ(Items(combos[1]), (QStringList{"(none)", "DOOM2", "TNT"}));
    EXPECT_EQ(combos[1]->currentIndex(), 0);
    Settle();
    EXPECT_TRUE(config_->profiles.empty() && config_->iwads.empty());

    // Each save runs on a task of its own; waiting between them keeps their order.
    combos[0]->setCurrentIndex(1);
    combos[1]->setCurrentIndex(2);
    Settle();
    combos[1]->setCurrentIndex(0);  // "(none)" clears the default
    Settle();
    EXPECT_EQ(config_->profiles, std::vector<std::string>{"fast"});
    EXPECT_EQ(config_->iwads, (std::vector<std::string>{"TNT", ""}));
    Button(d, "Close")->click();
  });
  ShowPreferencesDialog(&window_, *presenter_, *fakes_.tasks, boxes_);
  EXPECT_TRUE(boxes_.boxes.empty());
}

// A failed save is published by the presenter and shown by the main window: one box each.
TEST_F(PreferencesTest, ChoosingTheCurrentDefaultWritesNothingAndFailuresShowABox) {
  Start({"default", "fast"}, "fast", {"DOOM2"}, "DOOM2");
  MainWindow main(*presenter_, fakes_.tasks, fakes_.MakeDeps().paths, boxes_,
                  std::make_shared<WindowHolder>(), [] { return nullptr; }, {});
  presenter_->Subscribe(main.SnapshotHandler());
  fakes_.hub->Fail("Config.SetDefaultProfile", "config.toml is read-only");
  fakes_.hub->Fail("Config.SetDefaultIWAD", "disk full");
  WhenDialogOpens("Preferences", [&](QDialog* d) {
    auto combos = d->findChildren<QComboBox*>();
    ASSERT_EQ(combos.size(), 2u);
    EXPECT_EQ(combos[0]->currentText(), "fast");
    EXPECT_EQ(combos[1]->currentText(), "DOOM2");
    combos[0]->setCurrentIndex(0);
    combos[0]->setCurrentIndex(1);  // back to the default itself
    combos[1]->setCurrentIndex(0);
    Settle();
    EXPECT_EQ(combos[0]->currentText(), "fast");
    EXPECT_EQ(combos[1]->currentText(), "(none)");  // the user's choice stays
    Button(d, "Close")->click();
  });
  ShowPreferencesDialog(&main, *presenter_, *fakes_.tasks, boxes_);
  Settle();
  EXPECT_EQ(config_->profiles, std::vector<std::string>{"default"});
  EXPECT_EQ(config_->iwads, std::vector<std::string>{""});
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  std::set<QString> texts;
  for (const auto& box : boxes_.boxes) {
    EXPECT_EQ(box.owner, &main);
    EXPECT_EQ(box.title, "Wadwick");
    EXPECT_EQ(box.icon, MessageIcon::kError);
    texts.insert(box.text);
  }
  EXPECT_EQ(texts, (std::set<QString>{"config.toml is read-only", "disk full"}));
}

class ProfileButtonsTest : public PreferencesTest {
 protected:
  void SetUp() override {
    Start({"default", "Default", "fast", "FAST", "other", "new one"}, "fast", {}, "");
    combo_ = new QComboBox(&window_);
    combo_->addItems({"default", "Default", "fast", "FAST", "other", "new one"});
    window_holder_->Set(&window_);
    buttons_ = std::make_unique<ProfileButtons>(combo_, *presenter_, *fakes_.tasks, boxes_,
                                                window_holder_, &window_);
  }

  QComboBox* combo_ = nullptr;
  std::shared_ptr<WindowHolder> window_holder_ = std::make_shared<WindowHolder>();
  std::unique_ptr<ProfileButtons> buttons_;
};

TEST_F(ProfileButtonsTest, RemoveIsOfferedOnlyForUnprotectedProfiles) {
  EXPECT_EQ(buttons_->add_button()->text(), "+");
  EXPECT_EQ(buttons_->add_button()->toolTip(), "Create a new profile");
  EXPECT_EQ(buttons_->remove_button()->text(), "−");
  EXPECT_EQ(buttons_->remove_button()->toolTip(), "Delete the selected profile");
  const std::pair<const char*, bool> cases[] = {{"default", false}, {"Default", false},
                                                {"fast", false},    {"FAST", false},
                                                {"other", true},    {"new one", true}};
  for (const auto& [name, want] : cases) {
    SelectProfile(combo_, name);
    EXPECT_EQ(CurrentProfile(combo_), name);
    EXPECT_EQ(buttons_->remove_button()->isEnabled(), want) << name;
  }
  combo_->setCurrentIndex(-1);
  EXPECT_FALSE(buttons_->remove_button()->isEnabled());

  // Disabled or not, a click on a protected profile deletes nothing and asks nothing.
  SelectProfile(combo_, "Default");
  buttons_->OnRemoveProfile();
  SelectProfile(combo_, "other");
  boxes_.answers = {false, true};
  buttons_->remove_button()->click();
  Settle();
  EXPECT_TRUE(profiles_->removed.empty());
  buttons_->remove_button()->click();
  Settle();
  EXPECT_EQ(profiles_->removed, std::vector<std::string>{"other"});
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  const MessageBox& ask = boxes_.boxes[0];
  EXPECT_EQ(ask.owner, &window_);
  EXPECT_EQ(ask.text, "Remove profile other? Its settings file will be deleted.");
  EXPECT_TRUE(ask.yes_no);
  EXPECT_FALSE(ask.default_yes);
}

TEST_F(ProfileButtonsTest, AddTrimsTheNameCreatesWithoutParentAndSelectsIt) {
  SelectProfile(combo_, "fast");
  for (const char* typed : std::vector<const char*>{"   ", nullptr, "  new one \t"}) {
    WhenDialogOpens("Input", [typed](QDialog* d) {
      if (typed == nullptr) {
        Button(d, "Cancel")->click();
        return;
      }
      d->findChild<QLineEdit*>()->setText(typed);
      Button(d, "OK")->click();
    });
    buttons_->add_button()->click();
    Settle();
  }
  EXPECT_EQ(profiles_->created, std::vector<std::string>{"new one|"});
  EXPECT_EQ(combo_->currentText(), "new one");

  // A refused name leaves the selection alone; the presenter publishes the failure.
  SelectProfile(combo_, "fast");
  fakes_.hub->Fail("ProfileMgr.Create", "profile \"other\" exists");
  WhenDialogOpens("Input", [](QDialog* d) {
    d->findChild<QLineEdit*>()->setText("other");
    Button(d, "OK")->click();
  });
  buttons_->add_button()->click();
  Settle();
  EXPECT_EQ(combo_->currentText(), "fast");
  EXPECT_EQ(presenter_->Snapshot().error, "profile \"other\" exists");
}

}  // namespace
}  // namespace wadwick::shell
