#include "add_wad_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextDocument>

#include "gui/fakes_for_test.h"
#include "testing.h"
#include "wads/play/added.h"
#include "wads/play/nomatch.h"

namespace wadwick::shell {
namespace {

using testing::Button;
using testing::ScriptedInteraction;
using testing::WhenDialogOpens;

struct Anchor {
  QString href;
  QString text;
  bool operator==(const Anchor&) const = default;
};

// The links of a label's markup as the toolkit reads them, and the text it shows.
std::vector<Anchor> Anchors(const QString& markup) {
  QTextDocument doc;
  doc.setHtml(markup);
  std::vector<Anchor> out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.charFormat().isAnchor()) continue;
      if (!out.empty() && out.back().href == f.charFormat().anchorHref()) {
        out.back().text += f.text();
      } else {
        out.push_back({f.charFormat().anchorHref(), f.text()});
      }
    }
  }
  return out;
}
QString Shown(const QString& markup) {
  QTextDocument doc;
  doc.setHtml(markup);
  return doc.toPlainText();
}

std::vector<QLabel*> Labels(QWidget* dialog) {
  const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
  return {labels.begin(), labels.end()};
}

class AddWADDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes_.catalog->wads = {gui::testing::WAD("eviternity", "Eviternity")};
    auto p = gui::Presenter::New(fakes_.MakeDeps());
    ASSERT_TRUE(p);
    presenter_ = std::move(*p);
  }
  void TearDown() override { testing::Settle(*fakes_.tasks); }

  gui::testing::Fakes fakes_;
  std::unique_ptr<gui::Presenter> presenter_;
  ScriptedInteraction boxes_;
};

base::Error NoMatch(std::optional<doomwiki::Suggestion> suggestion) {
  return wads::play::MakeNoMatchError({"eviternity 2", std::move(suggestion)});
}

doomwiki::Suggestion Page() {
  return {"eviternity 2", "Eviternity II", "https://doomwiki.org/wiki/Eviternity_II",
          "https://www.doomworld.com/forum/topic/1", "Doomworld forum"};
}

TEST_F(AddWADDialogTest, AddOutcomes) {
  struct Case {
    const char* name;
    std::string input;
    base::Error fail;         // what the pipeline's add fails with; empty: success
    std::string want_status;  // the dialog stays open with this text; empty: it closes
    bool want_wiki = false;
    std::string want_selected = "";  // the WAD selected afterwards
  };
  const Case cases[] = {
      {"success", "eviternity", {}, "", false, "eviternity"},
      {"added, but it cannot be played yet", "eviternity",
       wads::play::MakeAddedError("eviternity", base::Error::New("IWAD DOOM2 not registered")), "",
       false, "eviternity"},
      {"no match with a wiki page, wrapped twice", "eviternity 2",
       base::Wrap("add", base::Wrap("play", NoMatch(Page()))), "", true},
      {"no match without a page", "eviternity 2", NoMatch(std::nullopt),
       "Error: no matches for \"eviternity 2\""},
      {"another failure", "https://example.com/x.zip", base::Error::New("download declined"),
       "Error: download declined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes_.hub->Heal("Play.Add");
    if (c.fail) fakes_.hub->Fail("Play.Add", c.fail);
    fakes_.play->add_name = c.fail ? "" : "eviternity";
    fakes_.play->added.clear();
    presenter_->DismissError();
    presenter_->Select("");
    bool checked = false;
    QString wiki_title;
    WhenDialogOpens("Add WAD", [&](QDialog* d) {
      QPushButton* add = Button(d, "Add to library");
      QPushButton* cancel = Button(d, "Cancel");
      auto* edit = d->findChild<QLineEdit*>();
      EXPECT_FALSE(add->isEnabled());
      for (const char* nothing : {" \t", " \"\" "}) {  // blanks alone, quotes around nothing
        edit->setText(nothing);
        EXPECT_FALSE(add->isEnabled()) << nothing;
      }
      edit->setText(" x");
      EXPECT_TRUE(add->isEnabled());
      edit->setText("");
      EXPECT_FALSE(add->isEnabled());
      edit->setText(QString::fromStdString(c.input));
      add->click();
      QLabel* status = Labels(d)[2];
      EXPECT_EQ(status->text(), "Adding…");
      EXPECT_FALSE(add->isEnabled() || cancel->isEnabled());
      EXPECT_TRUE(
          testing::WaitUntil([&] { return !d->isVisible() || status->text() != "Adding…"; }));
      checked = true;
      if (!c.want_status.empty()) {
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(status->text().toStdString(), c.want_status);
        EXPECT_TRUE(add->isEnabled() && cancel->isEnabled());
        EXPECT_EQ(edit->text().toStdString(), c.input);
        cancel->click();
        return;
      }
      EXPECT_FALSE(d->isVisible());
      if (c.want_wiki) {
        WhenDialogOpens("Not in idgames — try the Doom Wiki", [&](QDialog* wiki) {
          wiki_title = wiki->windowTitle();
          Button(wiki, "Close")->click();
        });
      }
    });
    ShowAddWADDialog(nullptr, *presenter_, *fakes_.tasks, boxes_);
    EXPECT_TRUE(checked);
    EXPECT_EQ(fakes_.play->added, std::vector<std::string>{c.input});
    const gui::Snapshot snap = presenter_->Snapshot();
    EXPECT_EQ(snap.selected, c.want_selected);
    EXPECT_EQ(wiki_title, c.want_wiki ? "Not in idgames — try the Doom Wiki" : "");
    // The wiki offer is the answer, not an error for the main window to show.
    EXPECT_EQ(snap.error.empty(), !c.fail || c.want_wiki) << snap.error;
  }
}

TEST_F(AddWADDialogTest, WikiDialogShowsEscapedLinksAndOpensOnlyWebAddresses) {
  struct Case {
    const char* name;
    doomwiki::Suggestion s;
    std::vector<Anchor> want_page;
    QString want_download_shown;  // empty: no download line
    std::vector<Anchor> want_download;
  };
  const QString page = "https://doomwiki.org/w/index.php?title=Tom_%26_Jerry&a='1'&b=2";
  const Case cases[] = {
      {"a page whose title holds markup, without a download source",
       {"tom", "<a href=\"file:///etc/passwd\">Tom</a> & Jerry", page.toStdString(), "", ""},
       {{page, "<a href=\"file:///etc/passwd\">Tom</a> & Jerry on the Doom Wiki"}},
       "",
       {}},
      {"a download source that is not a web address is no link",
       {"eviternity 2", "Eviternity II", "https://doomwiki.org/wiki/Eviternity_II",
        "file:///C:/Windows/system32/calc.exe", "<b>forum</b>"},
       {{"https://doomwiki.org/wiki/Eviternity_II", "Eviternity II on the Doom Wiki"}},
       "Download source: <b>forum</b>",
       {}},
      {"a web download source",
       Page(),
       {{"https://doomwiki.org/wiki/Eviternity_II", "Eviternity II on the Doom Wiki"}},
       "Download source: Doomworld forum",
       {{"https://www.doomworld.com/forum/topic/1", "Doomworld forum"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.opened.clear();
    WhenDialogOpens("Not in idgames — try the Doom Wiki", [&](QDialog* d) {
      std::vector<QLabel*> labels = Labels(d);
      ASSERT_EQ(labels.size(), c.want_download_shown.isEmpty() ? 3u : 4u);
      EXPECT_EQ(labels[0]->text().toStdString(),
                "\"" + c.s.query +
                    "\" isn't in the idgames archive, but it's documented on the Doom Wiki:");
      EXPECT_EQ(Anchors(labels[1]->text()), c.want_page);
      if (!c.want_download_shown.isEmpty()) {
        EXPECT_EQ(Shown(labels[2]->text()), c.want_download_shown);
        EXPECT_EQ(Anchors(labels[2]->text()), c.want_download);
      }
      EXPECT_EQ(labels.back()->text(),
                "Open the link, find the download URL, then paste it back into Add WAD.");
      // What the links hand over when activated; a refused scheme opens nothing.
      for (QLabel* l : labels) {
        for (const Anchor& a : Anchors(l->text())) emit l->linkActivated(a.href);
      }
      emit labels[1]->linkActivated("file:///etc/passwd");
      Button(d, "Close")->click();
    });
    ShowDoomwikiSuggestionDialog(nullptr, c.s, boxes_);
    std::vector<QString> want_opened;
    for (const auto& a : c.want_page) want_opened.push_back(a.href);
    for (const auto& a : c.want_download) want_opened.push_back(a.href);
    EXPECT_EQ(boxes_.opened, want_opened);
  }
}

TEST(WebAddressTest, OnlyHttpAndHttpsWithAHost) {
  const std::pair<const char*, bool> cases[] = {
      {"https://doomwiki.org/wiki/X", true},
      {"HTTP://example.com/a&b", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https:relative", false},
      {"", false},
      {"ftp://example.com/x", false},
      {"doomwiki.org/wiki/X", false},
      {"https:///doomwiki.org/x", false},  // as the wiki lookup refuses to offer it
  };
  for (const auto& [address, want] : cases) EXPECT_EQ(IsWebAddress(address), want) << address;
}

}  // namespace
}  // namespace wadwick::shell
