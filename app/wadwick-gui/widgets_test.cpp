#include "widgets.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QEvent>
#include <chrono>
#include <memory>

#include "testing.h"

namespace wadwick::shell {
namespace {

TEST(ComboReplaceTest, KeepsTheSelectedTextElseNone) {
  struct Case {
    const char* name;
    QStringList before;
    int selected;  // -1: nothing selected before
    QStringList after;
    int want;
    bool notified;
  };
  const Case cases[] = {
      {"kept at a new position", {"A", "B", "C"}, 1, {"C", "B"}, 1, false},
      {"kept, moved", {"A", "B"}, 1, {"B", "A"}, 0, true},
      {"gone", {"A", "B"}, 0, {"C", "D"}, -1, true},
      {"single item selected", {"A", "B"}, 0, {"C"}, 0, true},
      {"single item was already selected", {"A"}, 0, {"A"}, 0, false},
      {"nothing selected stays nothing", {"A", "B"}, -1, {"A", "B"}, -1, false},
      {"nothing selected, one item", {}, -1, {"X"}, 0, true},
      {"emptied", {"A"}, 0, {}, -1, true},
      {"same list, same selection", {"A", "B"}, 1, {"A", "B"}, 1, false},
  };
  for (const auto& c : cases) {
    QComboBox combo;
    combo.addItems(c.before);
    combo.setCurrentIndex(c.selected);
    std::vector<int> indexes;
    QStringList texts;
    QObject::connect(&combo, &QComboBox::currentIndexChanged, [&](int i) { indexes.push_back(i); });
    QObject::connect(&combo, &QComboBox::currentTextChanged, [&](const QString& t) { texts << t; });

    ReplaceComboItems(&combo, c.after);

    EXPECT_EQ(combo.currentIndex(), c.want) << c.name;
    QStringList items;
    for (int i = 0; i < combo.count(); ++i) items << combo.itemText(i);
    EXPECT_EQ(items, c.after) << c.name;
    if (c.notified) {
      EXPECT_EQ(indexes, std::vector<int>{c.want}) << c.name;
      EXPECT_EQ(texts.size(), 1) << c.name;
    } else {
      EXPECT_TRUE(indexes.empty()) << c.name;
      EXPECT_TRUE(texts.isEmpty()) << c.name;
    }
  }
}

TEST(PlainTextTest, MarkupInDataIsShownAsItStands) {
  QLabel* label = NewPlainLabel("<b>doom2</b> &amp; <i>tnt</i>");
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  SetPlainText(label, "<a href='x'>link</a>");
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->text(), "<a href='x'>link</a>");
  delete label;
  EXPECT_EQ(ToLF("a\r\nb\nc\r"), "a\nb\nc\r");
  EXPECT_EQ(ToCRLF("a\r\nb\nc\r\r\n\n"), "a\r\nb\r\nc\r\r\n\r\n");
}

// Counts the paint events `window` receives.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* window) : QObject(window) { window->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

TEST(NameListTest, NamesReadAsASentence) {
  const struct {
    std::vector<std::string> names;
    std::size_t most;
    QString list;
  } cases[] = {
      {{}, 10, ""},
      {{"alpha"}, 10, "alpha"},
      {{"alpha", "mywad"}, 10, "alpha and mywad"},
      {{"a", "b", "c"}, 10, "a, b and c"},
      {{"a", "b", "c", "d"}, 2, "a, b and 2 more"},
  };
  for (const auto& c : cases) EXPECT_EQ(NameList(c.names, c.most), c.list);
}

TEST(AfterFirstPaintTest, RunsOnceAfterTheWindowPainted) {
  QWidget window;
  window.resize(200, 100);
  auto* counter = new PaintCounter(&window);
  int runs = 0;
  int paints_before = -1;
  AfterFirstPaint(
      &window,
      [&] {
        ++runs;
        paints_before = counter->paints;
      },
      std::chrono::hours(1));
  ASSERT_TRUE(testing::RunPosted());
  EXPECT_EQ(runs, 0) << "ran before the window was shown";

  window.show();
  ASSERT_TRUE(testing::WaitUntil([&] { return runs > 0; }));
  EXPECT_GE(paints_before, 1);
  window.update();
  ASSERT_TRUE(testing::WaitUntil([&] { return counter->paints > paints_before; }));
  ASSERT_TRUE(testing::RunPosted());
  EXPECT_EQ(runs, 1);
}

TEST(AfterFirstPaintTest, AWindowThatNeverPaintsGetsItAtTheLatestTime) {
  QWidget window;  // never shown
  int runs = 0;
  AfterFirstPaint(
      &window, [&] { ++runs; }, std::chrono::milliseconds(1));
  ASSERT_TRUE(testing::WaitUntil([&] { return runs > 0; }));
  ASSERT_TRUE(testing::RunPosted());
  EXPECT_EQ(runs, 1);
}

TEST(AfterFirstPaintTest, NothingRunsOnceTheWindowIsGone) {
  auto runs = std::make_shared<int>(0);
  {
    QWidget window;
    AfterFirstPaint(
        &window, [runs] { ++*runs; }, std::chrono::milliseconds(0));
  }
  // The same wait, started later, ends later.
  QWidget other;
  bool other_ran = false;
  AfterFirstPaint(
      &other, [&] { other_ran = true; }, std::chrono::milliseconds(0));
  ASSERT_TRUE(testing::WaitUntil([&] { return other_ran; }));
  EXPECT_EQ(*runs, 0);
}

}  // namespace
}  // namespace wadwick::shell
