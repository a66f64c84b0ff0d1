/*
 * Checks the few words the status line gives for each mix of unreadable WADs, unmended WADs and
 * missing IWADs, then drives one dialog through a large snapshot, an empty one and a missing log.
 * The dialog is built first and fed snapshots through ApplySnapshot; what it shows is read back
 * through its accessors. ScriptedInteraction stands in for the message boxes and the opener,
 * recording what was opened and which boxes were shown.
 */
#include "library_problems_dialog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing.h"
#include "testsupport/tempdir.h"
#include "widgets.h"

namespace wadwick::shell {
namespace {

// Gives a ready snapshot holding only the given problem lists; the missing IWADs default to none,
// so most cases pass just two lists.
gui::Snapshot Problems(std::vector<gui::UnreadableWAD> unreadable,
                       std::vector<gui::UnmendedWAD> unmended,
                       std::vector<gui::MissingIWAD> missing = {}) {
  gui::Snapshot s;
  s.init = gui::InitState::kReady;
  s.unreadable_wads = std::move(unreadable);
  s.unmended_wads = std::move(unmended);
  s.missing_iwads = std::move(missing);
  return s;
}

// The status line's few words: the one WAD or IWAD by name, more by count, what matters first,
// and where the whole of them is.
TEST(LibraryProblemsStatusTest, SaysWhatMattersFirstInAFewWords) {
  // Repeating one of these three values makes a count: {gamma, gamma} must read "2 WADs could not
  // be read", not name gamma.
  const gui::UnreadableWAD gamma{"gamma", "/c/wads/gamma.toml", "line 15, column 1: bad"};
  const gui::UnmendedWAD tw{"tw", "WAD tw could not be mended: ..."};
  const gui::MissingIWAD doom2{"DOOM2", "/d/iwads/doom2.wad"};
  struct Case {
    gui::Snapshot snapshot;
    std::string want;
  } cases[] = {
      {Problems({}, {}), ""},
      {Problems({gamma}, {}), "WAD gamma could not be read \u2014 see Library problems"},
      {Problems({}, {tw}), "WAD tw could not be mended \u2014 see Library problems"},
      {Problems({gamma, gamma}, {}), "2 WADs could not be read \u2014 see Library problems"},
      {Problems({}, {tw, tw, tw}), "3 WADs could not be mended \u2014 see Library problems"},
      {Problems({gamma}, {tw}),
       "1 WAD could not be read, 1 could not be mended \u2014 see Library problems"},
      {Problems({}, {}, {doom2}), "IWAD DOOM2's file is missing \u2014 see Library problems"},
      {Problems({}, {}, {doom2, doom2}), "2 IWADs' files are missing \u2014 see Library problems"},
      {Problems({}, {tw}, {doom2}),
       "1 WAD could not be mended, 1 IWAD's file is missing \u2014 see Library problems"},
      {Problems({gamma, gamma}, {tw}, {doom2, doom2, doom2}),
       "2 WADs could not be read, 1 could not be mended, 3 IWADs' files are missing \u2014 see "
       "Library problems"},
  };
  for (const Case& c : cases) EXPECT_EQ(LibraryProblemsStatus(c.snapshot), c.want);
}

// The box lists every problem whole, each path on a line of its own as the system writes it;
// it follows the snapshots it is given, and opens the start-up log it names.
TEST(LibraryProblemsDialogTest, ListsEveryProblemWholeAndOpensTheStartUpLog) {
  // The log file is written so that it exists, which is what lets ApplySnapshot enable the open
  // button.
  testsupport::TempDir dir;
  const std::string log = dir.Sub("wadwick-gui-startup.log");
  dir.Write("wadwick-gui-startup.log", "12:00:00.000 === wadwick-gui startup ===\n");
  testing::ScriptedInteraction boxes;
  LibraryProblemsDialog box(nullptr, log, boxes);

  std::vector<gui::UnreadableWAD> unreadable;
  // Names w000 to w299 plus the pathless "a/b" make 301 unreadable WADs, the count the summary
  // must give below.
  for (int i = 0; i < 300; ++i) {
    const std::string name = fmt::format("w{:03}", i);
    unreadable.push_back({name,
                          "C:\\Users\\player\\AppData\\Roaming\\wadwick\\wads\\" + name + ".toml",
                          "line 3, column 1: expected a value"});
  }
  // An empty path must drop both the "Its file" line and the advice to edit the file.
  unreadable.push_back({"a/b", "", "its name is not a file name"});
  const std::vector<gui::UnmendedWAD> unmended = {
      {"tw", "WAD tw could not be mended: the earlier files are kept in \"C:\\data\\tw.p\"."},
      {"many", "WAD many could not be mended: none of the earlier files are left."}};
  const std::vector<gui::MissingIWAD> missing = {
      {"DOOM2", "C:\\Users\\player\\AppData\\Roaming\\wadwick\\iwads\\doom2.wad"}};
  box.ApplySnapshot(Problems(unreadable, unmended, missing));

  const QString listing = box.listing()->toPlainText();
  // Unmended WADs come first in the given order, then the unreadable ones, each paragraph set off
  // by a blank line.
  EXPECT_TRUE(listing.startsWith(
      ToQ(unmended[0].text) + "\n\n" + ToQ(unmended[1].text) +
      "\n\n"
      "WAD w000 could not be read, so the library leaves it out.\n"
      "Its file: C:\\Users\\player\\AppData\\Roaming\\wadwick\\wads\\w000.toml\n"
      "Why: line 3, column 1: expected a value\n"
      "To mend it, correct the file in a text editor, then choose File > Refresh.\n\n"))
      << listing.left(400).toStdString();
  // Each path must stand between newlines, so that none of the 300 is cut short or run into
  // another line.
  for (const gui::UnreadableWAD& wad : unreadable) {
    if (wad.path.empty()) continue;
    EXPECT_TRUE(listing.contains("\nIts file: " + ToQ(wad.path) + "\n")) << wad.name;
  }
  // Without a file there is none to name or mend.
  EXPECT_TRUE(
      listing.contains("\n\nWAD a/b could not be read, so the library leaves it out.\n"
                       "Why: its name is not a file name\n\n"));
  // The IWAD last, with its file and both ways to mend it.
  EXPECT_TRUE(listing.endsWith(
      "\n\nIWAD DOOM2's file is missing, so nothing can be played with it.\n"
      "Its file: C:\\Users\\player\\AppData\\Roaming\\wadwick\\iwads\\doom2.wad\n"
      "To mend it, import the file again (IWADs > Manage\u2026 > Import from file\u2026), or "
      "remove the IWAD there."))
      << listing.right(400).toStdString();
  // ApplySnapshot adds the full stop to the presenter's summary.
  EXPECT_EQ(box.summary_label()->text(),
            "301 WADs could not be read, 2 could not be mended, 1 IWAD's file is missing.");
  EXPECT_EQ(box.log_label()->text(),
            "The start-up log lists them too, each time they are found: " + ToQ(log));
  EXPECT_TRUE(box.log_label()->textInteractionFlags() & Qt::TextSelectableByMouse);

  ASSERT_TRUE(box.open_log_button()->isEnabled());
  // The click runs OnOpenLog, which passes the log's path to the interaction; an empty box list
  // shows that the open succeeded and no error was reported.
  box.open_log_button()->click();
  EXPECT_EQ(boxes.opened, std::vector<QString>{ToQ(log)});
  EXPECT_TRUE(boxes.boxes.empty());

  // Mended meanwhile: the box says so.
  box.ApplySnapshot(Problems({}, {}));
  // With no problems left the listing is emptied and the summary switches to the all-clear
  // sentence.
  EXPECT_EQ(box.listing()->toPlainText(), "");
  EXPECT_EQ(box.summary_label()->text(),
            "Every WAD of the library was read, none waits to be mended, and every IWAD's file "
            "is there.");

  // Without the log there is nothing to open.
  LibraryProblemsDialog no_log(nullptr, dir.Sub("missing.log"), boxes);
  no_log.ApplySnapshot(Problems({}, unmended));
  EXPECT_FALSE(no_log.open_log_button()->isEnabled());
}

}  // namespace
}  // namespace wadwick::shell
