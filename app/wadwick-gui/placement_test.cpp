#include "placement.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/fs.h"
#include "testing.h"
#include "testsupport/tempdir.h"

namespace wadwick::shell {
namespace {

using testsupport::TempDir;

// A window as the main window is: a minimum size below every rectangle used here.
std::unique_ptr<QWidget> NewWindow() {
  auto w = std::make_unique<QWidget>();
  w->setMinimumSize(200, 150);
  return w;
}

TEST(PlacementTest, AppliesTheSavedRectangleOrTheFallback) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect fallback(kFallbackX, kFallbackY, kFallbackW, kFallbackH);
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* name;
    guistate::Window saved;
    QRect want;
    bool maximized;
  };
  const Case cases[] = {
      {"on the screen", {10, 20, 640, 480, false}, QRect(10, 20, 640, 480), false},
      {"partly off the screen",
       {screen.right() - 100, 30, 640, 480, false},
       QRect(screen.right() - 100, 30, 640, 480),
       false},
      {"left of every screen", {screen.left() - 5000, 10, 640, 480, false}, fallback, false},
      {"below every screen", {10, screen.bottom() + 4000, 640, 480, false}, fallback, false},
      // 2^40 + 10 would wrap to 10, on the screen, if it were cut to 32 bits.
      {"absurd numbers", {(std::int64_t{1} << 40) + 10, 10, 640, 480, false}, fallback, false},
      // Right and bottom edges are sums; these must not overflow on the way.
      {"the largest numbers", {kMax, kMax, kMax, kMax, false}, fallback, false},
      {"the smallest numbers", {kMin, kMin, kMax, kMax, false}, fallback, false},
      {"maximised keeps its normal rectangle",
       {50, 60, 500, 400, true},
       QRect(50, 60, 500, 400),
       true},
  };
  for (const auto& c : cases) {
    auto window = NewWindow();
    ApplyWindowPlacement(window.get(), c.saved);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testing::kPatienceMs)) << c.name;
    EXPECT_EQ(window->normalGeometry(), c.want) << c.name;
    EXPECT_EQ(window->isMaximized(), c.maximized) << c.name;

    guistate::Window captured;
    ASSERT_TRUE(CaptureWindowPlacement(window.get(), captured)) << c.name;
    EXPECT_EQ(captured, (guistate::Window{c.want.x(), c.want.y(), c.want.width(), c.want.height(),
                                          c.maximized}))
        << c.name;
  }
}

TEST(PlacementTest, CoordinatesAreKeptFarOutsideEveryScreen) {
  constexpr std::int64_t kFar = std::int64_t{1} << 24;
  const std::pair<std::int64_t, int> cases[] = {
      {0, 0},           {-1200, -1200},    {kFar, kFar},
      {kFar + 1, kFar}, {INT64_MAX, kFar}, {INT64_MIN, -kFar}};
  for (const auto& [saved, want] : cases) EXPECT_EQ(PlacementCoordinate(saved), want) << saved;
}

#ifdef _WIN32
// A window built as the main window is: a layout whose preferred size, bounded by the minimum
// size, is far from the saved size. Qt gives such a window that size when it first shows it
// unless it knows the size was chosen; a bare widget has no preferred size and hides that.
std::unique_ptr<QWidget> NewLaidOutWindow() {
  auto w = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(w.get());
  layout->addWidget(new QLabel("Library"));
  layout->addWidget(new QPushButton("Play"));
  w->setMinimumSize(400, 300);
  return w;
}

// The system's placement record itself, when the program's windows are the system's own (run
// with the windows platform plugin): the saved size and place, and the maximised state over
// the saved normal rectangle, are the window's after it shows, and what it saves on closing.
TEST(NativePlacementTest, SavedPlacementComesBackAndIsSavedAgain) {
  if (QGuiApplication::platformName() != QLatin1String("windows")) {
    GTEST_SKIP() << "needs the windows platform plugin";
  }
  TempDir dir;
  const std::string path = dir.path() + "/gui_state.json";
  struct Case {
    const char* name;
    guistate::Window saved, want;
  };
  const Case cases[] = {
      {"normal", {40, 50, 900, 650, false}, {40, 50, 900, 650, false}},
      {"maximised over a saved normal rectangle",
       {60, 30, 880, 640, true},
       {60, 30, 880, 640, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(guistate::Save(base::OSFileSystem(), path, guistate::State{c.saved}));
    auto window = NewLaidOutWindow();
    ApplyAndPersistGUIState(window.get(), path);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testing::kPatienceMs));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->isMaximized(), c.want.maximized);
    // Qt's own showing and its queued events change nothing afterwards.
    QCoreApplication::processEvents();
    guistate::Window captured;
    ASSERT_TRUE(CaptureWindowPlacement(window.get(), captured));
    EXPECT_EQ(captured, c.want);
    window->close();
    auto reloaded = guistate::Load(base::OSFileSystem(), path);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->window, c.want);
  }
}
#endif

TEST(PlacementTest, MinimisedWindowIsSavedAsNotMaximised) {
  auto window = NewWindow();
  ApplyWindowPlacement(window.get(), {40, 50, 600, 400, true});
  window->setWindowState(Qt::WindowMinimized | Qt::WindowMaximized);
  guistate::Window captured;
  ASSERT_TRUE(CaptureWindowPlacement(window.get(), captured));
  EXPECT_FALSE(captured.maximized);
  EXPECT_EQ(captured.w, 600);
}

TEST(PlacementTest, RestoresAtStartAndSavesOnClose) {
  TempDir dir;
  const std::string path = dir.path() + "/config/gui_state.json";
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    bool applied;
  };
  const Case cases[] = {
      {"saved placement", "{\"window\": {\"x\": 30, \"y\": 40, \"w\": 500, \"h\": 350}}", true},
      {"no file", nullptr, false},
      {"empty object", "{}", false},
      {"malformed", "{\"window\": [", false},
  };
  for (const auto& c : cases) {
    (void)base::OSFileSystem().RemoveAll(dir.path() + "/config");
    if (c.file != nullptr) dir.Write("config/gui_state.json", c.file);
    auto window = NewWindow();
    window->setGeometry(5, 6, 300, 200);
    ApplyAndPersistGUIState(window.get(), path);
    EXPECT_EQ(window->normalGeometry(), c.applied ? QRect(30, 40, 500, 350) : QRect(5, 6, 300, 200))
        << c.name;
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testing::kPatienceMs)) << c.name;
    window->setGeometry(70, 80, 640, 480);
    window->showMaximized();
    window->close();
    EXPECT_EQ(
        dir.Read("config/gui_state.json"),
        "{\n  \"window\": {\n    \"x\": 70,\n    \"y\": 80,\n    \"w\": 640,\n    \"h\": 480,\n"
        "    \"maximized\": true\n  }\n}")
        << c.name;
  }
}

TEST(PlacementTest, SaveFailureDoesNotKeepTheWindowOpen) {
  TempDir dir;
  // The configuration "folder" is a file: the placement cannot be saved.
  dir.Write("config", "not a folder");
  auto window = NewWindow();
  ApplyAndPersistGUIState(window.get(), dir.path() + "/config/gui_state.json");
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testing::kPatienceMs));
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(window->isVisible());
}

TEST(AppIconTest, EmbeddedImageBecomesTheWindowIcon) {
  const QByteArray png = AppIconPNG();
  QImage image = QImage::fromData(png, "PNG");
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(320, 320));
  EXPECT_FALSE(image.hasAlphaChannel());

  std::vector<std::string> log;
  QWidget window;
  ApplyAppIcon(&window, png, [&](const std::string& line) { log.push_back(line); });
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(window.windowIcon().isNull());
}

TEST(AppIconTest, DamagedImageLogsOnceAndKeepsTheIcon) {
  for (const QByteArray& damaged : {AppIconPNG().left(60), QByteArray("not a png"), QByteArray()}) {
    std::vector<std::string> log;
    QWidget window;
    const qint64 before = window.windowIcon().cacheKey();
    ApplyAppIcon(&window, damaged, [&](const std::string& line) { log.push_back(line); });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("applyAppIcon: ", 0), 0u) << log[0];
    EXPECT_EQ(window.windowIcon().cacheKey(), before);
  }
}

}  // namespace
}  // namespace wadwick::shell
