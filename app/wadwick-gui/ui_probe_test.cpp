/*
 * Checks DescribeWindows and StartUiProbe against real widgets shown on the screen. The first test
 * builds a window with a labelled field, an unlabelled field, a disabled button, a hidden button,
 * tabs and a table, then checks names, values, flags and positions in the report. The second test
 * checks that the written file follows a change of text and is replaced, not appended to.
 */
#include "ui_probe.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "testing.h"

namespace wadwick::shell {
namespace {

// The line of `kind` named `name`, split into its fields; empty when there is none.
QStringList LineOf(const QString& report, const QString& kind, const QString& name) {
  for (const QString& line : report.split('\n')) {
    QStringList fields = line.split('\t');
    // Only lines with all nine fields are matched. The tests read fields with value(), which gives
    // an empty string when no line was found, so a missing line fails the comparison instead of
    // crashing.
    if (fields.size() == 9 && fields[1] == kind && fields[2] == name) return fields;
  }
  return {};
}

TEST(UiProbeTest, NamesWhatTheUserSeesWhereItIs) {
  QWidget window;
  // Window titles are not passed through Shown, so the "&" stays in field 0.
  window.setWindowTitle("Probe & test");
  auto* layout = new QVBoxLayout(&window);
  // Through the buddy link, the line edit is reported as "Filter": the access key and the trailing
  // colon are stripped.
  auto* label = new QLabel("&Filter:");
  auto* filter = new QLineEdit("doom\tII");
  label->setBuddy(filter);
  // This edit has no accessible name and no buddy, so the report must not contain its text.
  auto* unnamed = new QLineEdit("no label");
  auto* save = new QPushButton("&Save && close");
  auto* hidden = new QPushButton("Hidden");
  hidden->hide();
  auto* tabs = new QTabWidget;
  tabs->addTab(new QWidget, "&Sessions");
  tabs->addTab(new QWidget, "Library");
  tabs->setCurrentIndex(1);
  QStandardItemModel model(0, 2);
  for (const char* name : {"alpha", "beta", "gamma"}) {
    model.appendRow({new QStandardItem(name), new QStandardItem("x")});
  }
  // A sign by its name: a WAD that could not be mended.
  model.item(2, 0)->setIcon(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
  auto* table = new QTableView;
  table->setModel(&model);
  table->setAccessibleName("WADs");
  // Selecting a row also makes it current, so "beta" is expected to carry both flags.
  table->selectRow(1);
  for (QWidget* w :
       std::initializer_list<QWidget*>{label, filter, unnamed, save, hidden, tabs, table}) {
    layout->addWidget(w);
  }
  window.resize(400, 500);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Disabled after the window is shown, so the report must reflect the state at the time it is
  // taken.
  save->setEnabled(false);

  const QString report = DescribeWindows();
  const QStringList field = LineOf(report, "field", "Filter");
  ASSERT_FALSE(field.isEmpty()) << report.toStdString();
  EXPECT_EQ(field[0], "Probe & test");
  EXPECT_EQ(field[8], "doom II");  // no tab inside a field
  const QPoint at = filter->mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(field[3].toInt(), at.x());
  EXPECT_EQ(field[4].toInt(), at.y());
  EXPECT_EQ(field[5].toInt(), filter->width());
  // Only the prefix is checked, because the filter may also hold the focus.
  EXPECT_TRUE(field[7].startsWith("enabled")) << field[7].toStdString();

  EXPECT_EQ(LineOf(report, "button", "Save & close").value(7), "disabled");
  EXPECT_TRUE(LineOf(report, "button", "Hidden").isEmpty());
  EXPECT_EQ(report.count("no label"), 0) << "a control without a name is left out";
  EXPECT_EQ(LineOf(report, "tab", "Sessions").value(7), "enabled");
  EXPECT_EQ(LineOf(report, "tab", "Library").value(7), "enabled,current");
  EXPECT_EQ(LineOf(report, "row", "WADs/alpha").value(7), "enabled");
  const QStringList beta = LineOf(report, "row", "WADs/beta");
  EXPECT_EQ(beta.value(7), "enabled,current,selected");
  EXPECT_EQ(LineOf(report, "row", "WADs/gamma").value(7), "enabled,marked");
  const QRect cell = table->visualRect(model.index(1, 0));
  // The row's y must equal the cell's top mapped through the viewport, not through the table with
  // its header.
  EXPECT_EQ(beta.value(4).toInt(), table->viewport()->mapToGlobal(cell.topLeft()).y());
}

TEST(UiProbeTest, WritesTheReportWholeAsItChanges) {
  QTemporaryDir dir;
  const QString path = dir.filePath("ui.txt");
  QObject owner;
  QWidget window;
  window.setWindowTitle("Probe");
  auto* layout = new QVBoxLayout(&window);
  auto* button = new QPushButton("First");
  layout->addWidget(button);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Started only once the window is exposed, since unexposed windows are left out of the report.
  StartUiProbe(path, &owner);
  auto holds = [&](const char* text) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
  };
  // The tab on each side makes sure "First" matched the name field of a button line.
  EXPECT_TRUE(QTest::qWaitFor([&] { return holds("\tbutton\tFirst\t"); }, 5000));
  button->setText("Second");
  EXPECT_TRUE(QTest::qWaitFor([&] { return holds("\tbutton\tSecond\t"); }, 5000));
  // The probe replaces the file on each write, so the old text is gone rather than kept above the
  // new one.
  EXPECT_FALSE(holds("First"));
}

}  // namespace
}  // namespace wadwick::shell
