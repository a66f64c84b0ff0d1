/*
 * Tests the presenter's library operations against fakes: filtering, selection and its detail
 * pane, adding, removing and saving WADs, opening folders and listed files, the per-WAD setters,
 * the per-WAD turn order across threads, the naming of waits and the warp helpers. LibraryTest
 * builds five WADs and one presenter for each test. The thread tests build their own fakes for
 * each case. They hold the first write inside the hub's probe with a promise, and use
 * PresenterTestAccess::WaitForChanges to know that each later call has taken its number before the
 * held write is released.
 */
#include "wads/library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <iterator>
#include <mutex>

#include "base/strfmt.h"
#include "base/unicode.h"
#include "gui/fakes_for_test.h"
#include "gui/presenter.h"
#include "wads/play/added.h"
#include "wads/play/nomatch.h"

namespace wadwick::gui {

// Reads the presenter's turn state. WADChangeTurn's constructor raises turns_taken_ and signals
// turn_cv_ under turn_mu_ before it waits, so a test can tell a thread has taken its number
// without the change having run.
struct PresenterTestAccess {
  // Waits until `n` per-WAD changes have begun (they may still wait for their turn).
  static bool WaitForChanges(Presenter& p, std::uint64_t n) {
    std::unique_lock lock(p.turn_mu_);
    // turns_taken_ is never lowered (the turn's destructor only moves serving), so `n` counts
    // every change begun since the presenter was made. Returns false if 30 seconds pass first.
    return p.turn_cv_.wait_for(lock, std::chrono::seconds(30), [&] { return p.turns_taken_ >= n; });
  }
};

namespace {

using ::testing::ElementsAre;
using testing::Fakes;
using ::testing::IsEmpty;
using testing::WAD;

// Names in the snapshot's catalog order, which the filter keeps.
std::vector<std::string> Names(const Snapshot& s) {
  std::vector<std::string> out;
  for (const CatalogItem& i : s.catalog) out.push_back(i.name);
  return out;
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Index 1 (btsx) carries files, engine, IWAD and warp "1". doom2 has no per-WAD config, so
    // loading its text fails. The eclair title exercises Unicode case folding.
    f.catalog->wads = {WAD("doom2"), WAD("btsx", "Back to Saturn X"),
                       WAD("sunder", "The Doom Sunder"), WAD("eclair", "ÉCLAIR Ⅻ"),
                       WAD("sigil", "SIGIL")};
    f.catalog->wads[1].files = {"btsx_e1a.wad", "btsx_e1b.wad"};
    f.catalog->wads[1].launch.engine = "dsda-doom";
    f.catalog->wads[1].launch.iwad = "DOOM2";
    f.catalog->wads[1].warp = "1";
    f.wads->configs["btsx"] = "title = \"Back to Saturn X\"\n";
    f.wads->text_files["btsx"] = {"readme.txt"};
    f.wads->configs["sigil"] = "";
    // New returns a result; the dereference takes success for granted.
    p = std::move(*Presenter::New(f.MakeDeps()));
  }
  Fakes f;
  std::unique_ptr<Presenter> p;
};

// FilterCatalog lowers the filter, the name and the title, then searches for the filter as a
// substring. For example, "DOOM" finds doom2 by its name and sunder by "The Doom Sunder". An empty
// filter returns the list unchanged.
TEST_F(LibraryTest, FilterMatchesNameOrTitleWithoutRegardToCase) {
  struct Case {
    std::string filter;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"DOOM", {"doom2", "sunder"}},  // a name and a title
      {"saturn", {"btsx"}},
      {"éclair", {"eclair"}},  // Unicode lower case, not ASCII only
      {"ⅻ", {"eclair"}},       // a letter-like number has cases too
      {"nothing", {}},
      {"", {"doom2", "btsx", "sunder", "eclair", "sigil"}},
  };
  // Selecting first lets each case check that SetFilter's publish, which writes only the catalog
  // and the filter, leaves the selection alone.
  p->Select("btsx");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    p->SetFilter(c.filter);
    Snapshot s = p->Snapshot();
    EXPECT_EQ(Names(s), c.want);
    EXPECT_EQ(s.filter, c.filter);
    EXPECT_EQ(s.selected, "btsx");  // filtering never changes the selection
  }
}

// DetailOf copies the name, the title (or the name when the title is empty), engine, IWAD, files
// and a launch hint; the warp is not among them.
TEST_F(LibraryTest, SelectLoadsTheDetailAndPerWADFiles) {
  p->Select("btsx");
  Snapshot s = p->Snapshot();
  EXPECT_EQ(s.selected, "btsx");
  ASSERT_TRUE(s.detail);
  EXPECT_EQ(s.detail->item.name, "btsx");
  EXPECT_EQ(s.detail->item.title, "Back to Saturn X");
  EXPECT_EQ(s.detail->item.engine, "dsda-doom");
  EXPECT_EQ(s.detail->item.iwad, "DOOM2");
  EXPECT_EQ(s.detail->item.warp, "");  // the detail carries only what the pane shows
  EXPECT_THAT(s.detail->files, ElementsAre("btsx_e1a.wad", "btsx_e1b.wad"));
  EXPECT_EQ(s.detail->launch_hint, "wadwick play btsx");
  EXPECT_EQ(s.wad_config_text, "title = \"Back to Saturn X\"\n");
  EXPECT_THAT(s.wad_text_files.Items(), ElementsAre("readme.txt"));

  // No per-WAD file and an unreadable record: empty text, the earlier detail stays.
  f.hub->Fail("Catalog.Get", "unreadable");
  p->Select("doom2");
  s = p->Snapshot();
  EXPECT_EQ(s.selected, "doom2");
  EXPECT_EQ(s.wad_config_text, "");
  ASSERT_TRUE(s.detail);
  EXPECT_EQ(s.detail->item.name, "btsx");

  // An empty name makes no service call and clears the detail.
  p->Select("");
  s = p->Snapshot();
  EXPECT_EQ(s.selected, "");
  EXPECT_FALSE(s.detail);
  EXPECT_EQ(s.wad_config_text, "");
  EXPECT_THAT(s.wad_text_files.Items(), IsEmpty());
}

// A NoMatchError with a suggestion only sets the status and returns the error unreported. Any
// other failure goes through Report. base::As finds the no-match error even under base::Wrap, as
// the first case shows.
TEST_F(LibraryTest, AddWADNoMatchIsShownOnlyWithoutASuggestion) {
  doomwiki::Suggestion wiki;
  wiki.page_title = "Sunlust";
  struct Case {
    std::string name;
    base::Error err;
    bool published;
  };
  const std::vector<Case> cases = {
      {"suggestion, wrapped", base::Wrap("add", wads::play::MakeNoMatchError({"sunlust", wiki})),
       false},
      {"no suggestion", wads::play::MakeNoMatchError({"sunlust", std::nullopt}), true},
      {"another failure", base::Error::New("network down"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the error left by the previous case so the published check sees only this one.
    p->DismissError();
    f.hub->Fail("Play.Add", c.err);
    auto r = p->AddWAD(base::Context(), "sunlust");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.err.Message());
    EXPECT_EQ(base::As<wads::play::NoMatchError>(r.error()) != nullptr,
              base::As<wads::play::NoMatchError>(c.err) != nullptr);
    // Published only when no suggestion is offered; otherwise the error stays empty.
    EXPECT_EQ(p->Snapshot().error, c.published ? c.err.Message() : "");
    EXPECT_EQ(p->Snapshot().status, "Could not add sunlust");
  }
}

TEST_F(LibraryTest, AddWADTrimsTheInputBeforeThePipelineSeesIt) {
  // The last input starts with an ideographic space and ends with a newline; the test expects
  // TrimSpace to remove both.
  for (const std::string typed : {"sunlust.wad ", "x.wad\t", " ~x", "\u3000idgames://a/b.zip\n"}) {
    SCOPED_TRACE(typed);
    f.play->added.clear();
    (void)p->AddWAD(base::Context(), typed);
    const std::string trimmed = base::TrimSpace(typed);
    EXPECT_EQ(f.play->added, std::vector<std::string>{trimmed});
    // The expected status names the WAD by the trimmed input, as the fake reports it.
    EXPECT_EQ(p->Snapshot().status, "Added " + trimmed);
  }
}

// Windows' "Copy as path" puts the path in double quotes; one pair around the whole input goes,
// after the blanks around it.
TEST_F(LibraryTest, AddWADTakesOnePairOfQuotesOffThePastedInput) {
  // PastedInput drops a quote pair only when the trimmed input is at least two characters long and
  // both ends are quotes. Only the outer pair goes from the doubled case, and a lone quote stays.
  const std::pair<std::string, std::string> cases[] = {
      {"\"C:\\Users\\me\\spaced map.zip\"", "C:\\Users\\me\\spaced map.zip"},
      {" \"/home/me/a b.wad\"\t", "/home/me/a b.wad"},
      {"\"\"twice.wad\"\"", "\"twice.wad\""},
      {"\"half.wad", "\"half.wad"},
      {"half.wad\"", "half.wad\""},
      {"in \"the\" middle", "in \"the\" middle"},
      {"\"", "\""},
  };
  for (const auto& [typed, want] : cases) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(PastedInput(typed), want);
    f.play->added.clear();
    (void)p->AddWAD(base::Context(), typed);
    EXPECT_EQ(f.play->added, std::vector<std::string>{want});
  }
}

// What the pipeline noted shows with the outcome; a WAD that was there already is not "added".
TEST_F(LibraryTest, AddWADShowsThePipelinesNote) {
  struct Case {
    std::string note;
    bool cached;
    std::string status;
  } cases[] = {
      {"", false, "Added sunlust"},
      {"Already cataloged as \"sunlust\" \u2014 using cached copy", true,
       "Already cataloged as \"sunlust\" \u2014 using cached copy"},
      {"Using FREEDOOM2 as stand-in for DOOM2", false,
       "Added sunlust \u2014 Using FREEDOOM2 as stand-in for DOOM2"},
  };
  f.play->add_name = "sunlust";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    f.play->add_note = c.note;
    f.play->add_cached = c.cached;
    auto r = p->AddWAD(base::Context(), "/home/me/sunlust.zip");
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, "sunlust");
    EXPECT_EQ(p->Snapshot().status, c.status);
    EXPECT_EQ(p->Snapshot().error, "");
  }
}

// The pipeline cataloged the WAD and then could not go on (the IWAD question declined): the
// row shows at once and the message says the WAD was added and what it lacks.
TEST_F(LibraryTest, AddWADThatFailsAfterCatalogingShowsTheRow) {
  // The add fails with an AddedError wrapping this cause. AddedAndKept finds it, so AddWAD reports
  // "Added sunlust, but …" rather than "Could not add".
  const base::Error missing = base::Error::New(
      "IWAD DOOM2 not registered (run `wadwick iwad import <path>` or `wadwick iwad install "
      "freedoom`)");
  f.hub->Fail("Play.Add", wads::play::MakeAddedError("sunlust", missing));
  // Runs on the fake Play.Add call and stands in for the pipeline cataloging the WAD before the
  // later step fails.
  f.hub->SetProbe([&](const std::string& m) {
    if (m == "Play.Add") f.catalog->wads.push_back(WAD("sunlust"));
  });
  auto r = p->AddWAD(base::Context(), "/home/me/sunlust.zip");
  ASSERT_FALSE(r);
  const std::string want = "Added sunlust, but " + missing.Message();
  EXPECT_EQ(r.error().Message(), want);
  // The returned error still carries both the AddedError and the cause.
  ASSERT_NE(base::As<wads::play::AddedError>(r.error()), nullptr);
  EXPECT_TRUE(r.error().Is(missing));
  Snapshot s = p->Snapshot();
  // The row must show although the add failed: six rows, sunlust last.
  EXPECT_EQ(s.catalog.size(), 6u);
  EXPECT_EQ(s.catalog.back().name, "sunlust");
  EXPECT_EQ(s.error, want);
  EXPECT_EQ(s.status, "Added sunlust");
}

// After a plain Rebuild() the selection is expected to be empty, unlike the save path, which
// rebuilds with the name.
TEST_F(LibraryTest, AddWADRebuildsAndNamesTheWAD) {
  f.play->add_name = "sunlust";
  f.hub->SetProbe([&](const std::string& m) {
    if (m == "Play.Add") f.catalog->wads.push_back(WAD("sunlust"));
  });
  p->Select("btsx");
  auto r = p->AddWAD(base::Context(), "idgames://levels/doom2/megawads/sunlust");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "sunlust");
  Snapshot s = p->Snapshot();
  EXPECT_EQ(s.status, "Added sunlust");
  EXPECT_EQ(s.selected, "");
  EXPECT_EQ(s.catalog.size(), 6u);
}

TEST_F(LibraryTest, RemoveAndSave) {
  // Passes the new text and the text the user was shown. SaveWADConfig then calls Rebuild(false,
  // name), which keeps btsx selected with the saved text.
  ASSERT_TRUE(p->SaveWADConfig("btsx", "title = \"B\"\n", "title = \"Back to Saturn X\"\n"));
  Snapshot s = p->Snapshot();
  EXPECT_EQ(s.selected, "btsx");  // selected again, with the saved text
  EXPECT_EQ(s.wad_config_text, "title = \"B\"\n");
  EXPECT_EQ(s.status, "Saved btsx");

  // RemoveWAD's Rebuild() clears the selection, and the removed WAD leaves the filtered list.
  ASSERT_TRUE(p->RemoveWAD("btsx"));
  s = p->Snapshot();
  EXPECT_EQ(s.status, "Removed btsx");
  EXPECT_EQ(s.selected, "");
  EXPECT_THAT(Names(s), ElementsAre("doom2", "sunder", "eclair", "sigil"));
}

TEST_F(LibraryTest, OpenWADFolder) {
  ASSERT_TRUE(p->OpenWADFolder("btsx"));
  EXPECT_THAT(f.editor->opened, ElementsAre("/data/wads/btsx"));
  // For an unknown WAD, an empty data folder or a failed lookup is reported before the editor is
  // called, which is why only one open is recorded.
  auto st = p->OpenWADFolder("nope");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "WAD nope is no longer in the library");
  EXPECT_EQ(p->Snapshot().error, st.error().Message());
  EXPECT_EQ(f.editor->opened.size(), 1u);
}

// OpenInEditor compares the path byte for byte with snap_.config_files, taken under mu_. A case
// change, a trailing blank, an unlisted path and an empty one are all refused.
TEST_F(LibraryTest, OpenInEditorTakesOnlyListedPathsByteForByte) {
  const std::string listed = p->Snapshot().config_files[1].path;  // a per-WAD file
  std::string other_case = listed;
  other_case.back() = 'L';  // ".toml" -> ".tomL"
  const std::vector<std::string> refused = {other_case, listed + " ", "/etc/passwd", ""};
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    auto st = p->OpenInEditor(path);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(),
              "gui: path " + base::Quote(path) + " is not allowed (not in Snapshot.ConfigFiles)");
  }
  EXPECT_THAT(f.editor->opened, IsEmpty());
  ASSERT_TRUE(p->OpenInEditor(listed));
  EXPECT_THAT(f.editor->opened, ElementsAre(listed));
  EXPECT_EQ(p->Snapshot().error, "");
}

// SetWADField reads the row's field under the WAD's turn and returns without writing when it
// already holds the value. btsx starts with warp "1" and an empty status bar, so the two "same"
// cases write nothing and publish nothing.
TEST_F(LibraryTest, PerWADSettersWriteOnlyChangesAndKeepTheSelection) {
  struct Case {
    std::string name;
    std::function<base::Status()> set;
    std::string write;  // the manager call; empty: nothing is written
  };
  const std::vector<Case> cases = {
      {"same warp", [&] { return p->SetWADWarp("btsx", "1"); }, ""},
      {"same status bar", [&] { return p->SetWADStatusBar("btsx", ""); }, ""},
      {"new warp", [&] { return p->SetWADWarp("btsx", "1 7"); }, "WADs.SetWarp"},
      {"new status bar", [&] { return p->SetWADStatusBar("btsx", "none"); }, "WADs.SetStatusBar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p->Select("btsx");
    // An unchanged generation is the sign that nothing was published.
    const std::uint64_t gen = p->Snapshot().generation;
    f.hub->ClearCalls();
    ASSERT_TRUE(c.set());
    Snapshot s = p->Snapshot();
    // No write means no publish, so the snapshot generation must not move.
    if (c.write.empty()) {
      EXPECT_THAT(f.hub->Calls(), IsEmpty());
      EXPECT_EQ(s.generation, gen);
      continue;
    }
    EXPECT_EQ(f.hub->Count(c.write), 1);
    EXPECT_EQ(s.selected, "btsx");
    ASSERT_TRUE(s.detail);
    // A real write rebuilds with the name, so the selection, the detail and the reloaded text
    // follow the stored file.
    EXPECT_EQ(s.wad_config_text, f.wads->configs["btsx"]);
  }
  Snapshot s = p->Snapshot();
  EXPECT_EQ(s.catalog[1].warp, "1 7");
  EXPECT_EQ(s.catalog[1].status_bar, "none");
  // Parsing the stored text shows the two writes changed only their own keys.
  auto md = wads::Parse(s.wad_config_text, "btsx");
  ASSERT_TRUE(md) << md.error().Message();
  EXPECT_EQ(md->title, "Back to Saturn X");  // only the two keys changed
  EXPECT_EQ(md->warp, "1 7");
  EXPECT_EQ(md->launch.status_bar, "none");
}

// While the WADs' lock file cannot be used, every change of a WAD shows the one text that says
// which folder to mend, however its writer wrapped it, and never as a WAD gone.
TEST_F(LibraryTest, EveryWADChangeShowsTheLockFilesOwnText) {
  // The lock failure carries its own text. Each case wraps it once more with base::Errorf, and
  // Report is expected to show that text whatever the wrapping.
  const platform::Paths paths{"/d", "/c", "/k"};
  const base::Error lock =
      wads::WADLockError(paths, base::Error::New("open /d/owners/wads.lock: not a directory"));
  const std::string text = base::As<wads::WADLockUnavailable>(lock)->text;
  struct Case {
    std::string name, method;
    std::function<bool()> change;
  };
  const std::vector<Case> cases = {
      {"warp", "WADs.SetWarp", [&] { return bool(p->SetWADWarp("btsx", "1 7")); }},
      {"status bar", "WADs.SetStatusBar", [&] { return bool(p->SetWADStatusBar("btsx", "none")); }},
      {"save", "WADs.SaveConfig", [&] { return bool(p->SaveWADConfig("btsx", "", "")); }},
      {"remove", "WADs.Remove", [&] { return bool(p->RemoveWAD("btsx")); }},
      {"add", "Play.Add", [&] { return bool(p->AddWAD(base::Context(), "btsx")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p->DismissError();
    f.hub->Fail(c.method, base::Errorf("wadmgr: {}: {}", c.name, lock));
    EXPECT_FALSE(c.change());
    EXPECT_EQ(p->Snapshot().error, text);
    // The lock failure must not read as a WAD gone, so all five rows stay.
    EXPECT_EQ(Names(p->Snapshot()).size(), 5u);  // no WAD left the table
    // Heal restores the method so that the next case fails only its own call.
    f.hub->Heal(c.method);
  }
}

// Changes of one WAD's file from several threads, each begun while the ones before it are still
// on their way (the first held in its write): the file ends with the last one, also when that
// one puts back the value the file had, and no snapshot on the way shows the WAD unselected.
TEST(PerWADChanges, FromThreadsInAKnownOrderEndWithTheLastValue) {
  using Change = std::function<base::Status(Presenter&)>;
  auto warp = [](std::string v) -> Change {
    return [v](Presenter& p) { return p.SetWADWarp("btsx", v); };
  };
  auto bar = [](std::string v) -> Change {
    return [v](Presenter& p) { return p.SetWADStatusBar("btsx", v); };
  };
  auto save = [](std::string text, std::string shown) -> Change {
    return [text, shown](Presenter& p) { return p.SaveWADConfig("btsx", text, shown); };
  };
  // The text the fake's warp write is expected to leave for warp 2, in its own quoting.
  const std::string warp2 = "warp = '2'\n";
  struct Case {
    std::string name;
    std::vector<Change> changes;
    std::string want_warp, want_bar;
    std::string want_file = "";  // empty: the one the fields' writes leave
  };
  const std::vector<Case> cases = {
      {"warp", {warp("2"), warp("3"), warp("4")}, "4", ""},
      {"warp back to where it was", {warp("2"), warp("3"), warp("1")}, "1", ""},
      {"status bar", {bar("a.wad"), bar("none"), bar("")}, "1", ""},
      {"both fields", {warp("2"), bar("none"), warp("5")}, "5", "none"},
      // The save was made for the text before the warp's change: refused, not written over it.
      {"a save of the text shown before", {warp("2"), save("x = 1\n", "warp = \"1\"\n")}, "2", ""},
      {"a save of the text the warp left", {warp("2"), save("x = 1\n", warp2)}, "2", "", "x = 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes f;
    f.catalog->wads = {WAD("doom2"), WAD("btsx")};
    f.catalog->wads[1].warp = "1";
    f.wads->configs["btsx"] = "warp = \"1\"\n";
    auto p = *Presenter::New(f.MakeDeps());
    p->Select("btsx");
    std::atomic<bool> unselected{false};
    auto unsubscribe = p->Subscribe([&](Snapshot s) {
      if (s.selected != "btsx") unselected = true;
    });
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    // Holds only the first field write: it signals `entered` and waits for the release. The shared
    // future is captured by copy so every thread can wait on it.
    f.hub->SetProbe([&, released](const std::string& m) {
      if ((m == "WADs.SetWarp" || m == "WADs.SetStatusBar") && first.exchange(false)) {
        entered.set_value();
        released.wait();
      }
    });
    std::vector<std::future<base::Status>> calls;
    // Starts the first change and waits until it is inside its write, holding its turn.
    calls.push_back(std::async(std::launch::async, c.changes[0], std::ref(*p)));
    entered.get_future().wait();
    for (std::size_t i = 1; i < c.changes.size(); ++i) {
      calls.push_back(std::async(std::launch::async, c.changes[i], std::ref(*p)));
      // Each later change starts only after the previous one has taken its number. Numbers follow
      // thread start order, so the turns run in vector order: after change i, i + 1 numbers have
      // been taken.
      EXPECT_TRUE(PresenterTestAccess::WaitForChanges(*p, i + 1));
    }
    // Releases the held write; the queued changes then run one by one, each rebuilding with the
    // WAD's name.
    release.set_value();
    for (auto& call : calls) (void)call.get();
    // After this, no subscriber callback touches the test's state.
    unsubscribe();  // every call has returned: the fakes are the test's again
    EXPECT_EQ(f.catalog->wads[1].warp, c.want_warp);
    EXPECT_EQ(f.catalog->wads[1].launch.status_bar, c.want_bar);
    if (c.want_file.empty()) {
      auto md = wads::Parse(f.wads->configs["btsx"], "btsx");
      ASSERT_TRUE(md) << md.error().Message();
      EXPECT_EQ(md->warp, c.want_warp);
      EXPECT_EQ(md->launch.status_bar, c.want_bar);
    } else {
      EXPECT_EQ(f.wads->configs["btsx"], c.want_file);
    }
    const Snapshot s = p->Snapshot();
    EXPECT_EQ(s.catalog[1].warp, c.want_warp);
    EXPECT_EQ(s.selected, "btsx");
    EXPECT_EQ(s.wad_config_text, f.wads->configs["btsx"]);
    // Rebuilding with the name keeps btsx selected in every published snapshot.
    EXPECT_FALSE(unselected);
  }
}

// A change of btsx is held in its write (waiting for another copy of the program, say). A change
// of doom2 is stored meanwhile; a change of BTSX, the same WAD in other letters, waits for the
// held one and runs after it.
TEST(PerWADChanges, OneWADsWaitHoldsUpOnlyItsOwnChanges) {
  Fakes f;
  f.catalog->wads = {WAD("doom2"), WAD("btsx")};
  f.wads->configs["doom2"] = "";
  f.wads->configs["btsx"] = "";
  auto p = *Presenter::New(f.MakeDeps());
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  f.hub->SetProbe([&, released](const std::string& m) {
    if (m == "WADs.SetWarp" && first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  });
  // This btsx warp write is held in the probe while it holds btsx's turn.
  auto held = std::async(std::launch::async, [&] { return p->SetWADWarp("btsx", "2"); });
  entered.get_future().wait();
  // FoldCase puts BTSX in the same lane as btsx, so it takes the next number there and waits.
  auto same = std::async(std::launch::async, [&] { return p->SetWADStatusBar("BTSX", "none"); });
  // Makes sure the BTSX change has taken its number before the doom2 change begins.
  ASSERT_TRUE(PresenterTestAccess::WaitForChanges(*p, 2));
  // doom2 has a lane of its own, so it runs while btsx's lane is held.
  auto other = std::async(std::launch::async, [&] { return p->SetWADWarp("doom2", "7"); });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(other.get());
  EXPECT_EQ(f.catalog->wads[0].warp, "7");
  EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The BTSX change has not reached its write.
  EXPECT_EQ(f.hub->Count("WADs.SetStatusBar"), 0);  // still waiting for its turn

  release.set_value();
  EXPECT_TRUE(held.get());
  (void)same.get();
  const std::vector<std::string> calls = f.hub->Calls();
  std::vector<std::string> writes;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(writes), [](const std::string& c) {
    return c == "WADs.SetWarp" || c == "WADs.SetStatusBar";
  });
  // The two warp writes (btsx held, then doom2) come before the BTSX status bar write.
  EXPECT_THAT(writes, ElementsAre("WADs.SetWarp", "WADs.SetWarp", "WADs.SetStatusBar"));
  EXPECT_EQ(f.catalog->wads[1].warp, "2");
}

// A wait is told of by what the user knows: a WAD as the library spells it, state.json by its
// name (as every text names it), the other files by what they hold.
TEST(Waits, NameWhatIsHeld) {
  Fakes f;
  f.catalog->wads = {WAD("doom2"), WAD("SunLust")};
  auto p = *Presenter::New(f.MakeDeps());
  const platform::Paths& paths = f.MakeDeps().paths;
  // The WAD lock file is named by the waited key, looked up in the library's spelling; an unknown
  // key is named as given.
  const std::string wads_lock = wads::WADsLockFile(paths);
  const struct {
    filelock::Waited waited;
    std::string want;
  } cases[] = {
      {{wads_lock, "sunlust"}, "SunLust"},
      {{wads_lock, "gone"}, "gone"},
      {{filelock::LockFileOf(paths.StateFile()), ""}, "state.json"},
      {{filelock::LockFileOf(paths.ConfigFile()), ""}, "config.toml"},
      {{filelock::LockFileOf(paths.SessionsDir()), ""}, "the sessions"},
      {{filelock::LockFileOf(paths.StatusBarsDir()), ""}, "the status bars"},
      {{"/elsewhere/notes.txt.lock", ""}, "notes.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waited.lock_file + " " + c.waited.key);
    EXPECT_EQ(p->WaitedThing(c.waited), c.want);
  }
  // With no change waiting in this process, the waiting text is empty.
  EXPECT_EQ(p->WaitingText(std::chrono::seconds(0)), "");  // nothing waits in this process
}

TEST(Warp, Functions) {
  // The test expects the check to ignore the case of the IWAD name and the blanks around it.
  EXPECT_TRUE(WarpEpisodic("  freedoom1 "));
  EXPECT_TRUE(WarpEpisodic("Ultimate"));
  EXPECT_FALSE(WarpEpisodic("FREEDOOM2"));
  EXPECT_FALSE(WarpEpisodic("DOOM2"));

  struct Format {
    bool episodic;
    int episode, map;
    std::string want;
  };
  // Episode 0 in episodic form becomes 1. A map of 0 or less gives no warp at all. The
  // non-episodic form drops the episode.
  for (const Format& c : std::vector<Format>{{true, 0, 7, "1 7"},
                                             {false, 3, 7, "7"},
                                             {true, 2, 0, ""},
                                             {false, 0, -1, ""},
                                             {true, 4, 9, "4 9"}}) {
    EXPECT_EQ(FormatWarp(c.episodic, c.episode, c.map), c.want)
        << c.episodic << " " << c.episode << " " << c.map;
  }

  struct Parse {
    bool episodic;
    std::string text;
    WarpFields want;
  };
  // In episodic text an unreadable or missing episode falls back to 1 and an unreadable map to 0.
  // A lone number is not taken as a map, and three fields leave the map at 0. In plain text the
  // first number is the map, with its sign; one out of range becomes 0.
  for (const Parse& c : std::vector<Parse>{{true, "2 x", {2, 0}},
                                           {true, "7", {1, 0}},
                                           {true, "x 3", {1, 3}},
                                           {true, " 2\t 5 ", {2, 5}},
                                           {true, "1 2 3", {1, 0}},
                                           {false, "12 3", {0, 12}},
                                           {false, "", {0, 0}},
                                           {false, "+8", {0, 8}},
                                           {false, "-2", {0, -2}},
                                           {false, "99999999999", {0, 0}}}) {
    EXPECT_EQ(ParseWarp(c.episodic, c.text), c.want) << c.episodic << " " << c.text;
  }

  // WarpArgs splits the stored text on blanks after "-warp"; a blank text gives no arguments.
  EXPECT_THAT(WarpArgs("1 7"), ElementsAre("-warp", "1", "7"));
  EXPECT_THAT(WarpArgs(" 12\t"), ElementsAre("-warp", "12"));
  EXPECT_THAT(WarpArgs("  \t "), IsEmpty());
  // A stored text round-trips through the number fields.
  const WarpFields w = ParseWarp(true, FormatWarp(true, 3, 4));
  EXPECT_EQ(w, (WarpFields{3, 4}));
}

}  // namespace
}  // namespace wadwick::gui
