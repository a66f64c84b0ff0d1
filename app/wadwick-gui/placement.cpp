#include "placement.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cstdint>

#include "base/fs.h"

#ifdef _WIN32
#include <windows.h>
#endif

// The resources live in a static library, whose registration the linker would drop since
// nothing names it; Q_INIT_RESOURCE names it, and must stand outside any namespace.
static void InitShellResources() { Q_INIT_RESOURCE(resources); }

namespace wadwick::shell {

int PlacementCoordinate(std::int64_t v) {
  constexpr std::int64_t kFar = std::int64_t{1} << 24;
  return static_cast<int>(std::clamp<std::int64_t>(v, -kFar, kFar));
}

namespace {

bool OnSomeScreen(const QRect& rect) {
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->geometry();
    if (area.intersects(rect) || area.contains(rect.topLeft())) return true;
  }
  return false;
}

// Saves the placement when the window closes; lives as the window's child.
class PlacementSaver : public QObject {
 public:
  PlacementSaver(QWidget* window, std::string path)
      : QObject(window), window_(window), path_(std::move(path)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Close) {
      guistate::Window placement;
      if (CaptureWindowPlacement(window_, placement)) {
        (void)guistate::Save(base::OSFileSystem(), path_, guistate::State{placement});
      }
    }
    return false;
  }

 private:
  QWidget* window_;
  std::string path_;
};

// Elsewhere, and on Windows under a platform plugin other than the system's own (the tests'
// offscreen one), the placement is Qt's: logical coordinates of the normal geometry, without the
// window frame.
void ApplyQtPlacement(QWidget* window, const guistate::Window& placement) {
  QRect rect(PlacementCoordinate(placement.x), PlacementCoordinate(placement.y),
             PlacementCoordinate(placement.w), PlacementCoordinate(placement.h));
  if (!OnSomeScreen(rect)) rect = QRect(kFallbackX, kFallbackY, kFallbackW, kFallbackH);
  window->setGeometry(rect);
  if (placement.maximized) {
    window->showMaximized();
  } else {
    window->showNormal();
  }
}

bool CaptureQtPlacement(const QWidget* window, guistate::Window& out) {
  const QRect normal = window->normalGeometry();
  if (!normal.isValid()) return false;
  out.x = normal.x();
  out.y = normal.y();
  out.w = normal.width();
  out.h = normal.height();
  const Qt::WindowStates state = window->windowState();
  out.maximized = state.testFlag(Qt::WindowMaximized) && !state.testFlag(Qt::WindowMinimized);
  return true;
}

#ifdef _WIN32

// Windows keeps the placement in physical pixels of the workspace, as the system's own
// placement record has it, so a window reopens exactly where it was at any scaling.
void ApplyNativePlacement(QWidget* window, const guistate::Window& placement) {
  // Qt learns the state first: showing the window later then keeps it instead of restoring
  // the state Qt last knew. While the window is hidden this only records it.
  window->setWindowState(placement.maximized ? Qt::WindowMaximized : Qt::WindowNoState);
  HWND hwnd = reinterpret_cast<HWND>(window->winId());
  const int x = PlacementCoordinate(placement.x), y = PlacementCoordinate(placement.y);
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  wp.flags = 0;
  wp.showCmd = placement.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  wp.rcNormalPosition.left = x;
  wp.rcNormalPosition.top = y;
  wp.rcNormalPosition.right = x + PlacementCoordinate(placement.w);
  wp.rcNormalPosition.bottom = y + PlacementCoordinate(placement.h);
  if (!SetWindowPlacement(hwnd, &wp)) return;
  if (MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL) == nullptr) {
    // Through the record again rather than by moving the window, so that a maximised one
    // keeps its state and its restored rectangle becomes the fallback one.
    wp.rcNormalPosition =
        RECT{kFallbackX, kFallbackY, kFallbackX + kFallbackW, kFallbackY + kFallbackH};
    SetWindowPlacement(hwnd, &wp);
  }
  // The window is on screen now, moved by the system: Qt hears of that through queued
  // events, which must reach the widget before Qt shows it, or showing would size it back.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  // Qt gives a window that its own code never sized its preferred size when it first shows it
  // (for the main window, its minimum size): the system gave this one its size.
  window->setAttribute(Qt::WA_Resized);
  window->show();
  // Whatever showing did, the window ends in the record's state and normal rectangle.
  WINDOWPLACEMENT shown{};
  shown.length = sizeof shown;
  if (GetWindowPlacement(hwnd, &shown) &&
      (shown.showCmd != wp.showCmd || !EqualRect(&shown.rcNormalPosition, &wp.rcNormalPosition))) {
    SetWindowPlacement(hwnd, &wp);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
}

bool CaptureNativePlacement(const QWidget* window, guistate::Window& out) {
  HWND hwnd = reinterpret_cast<HWND>(window->winId());
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  if (!GetWindowPlacement(hwnd, &wp)) return false;
  out.x = wp.rcNormalPosition.left;
  out.y = wp.rcNormalPosition.top;
  out.w = wp.rcNormalPosition.right - wp.rcNormalPosition.left;
  out.h = wp.rcNormalPosition.bottom - wp.rcNormalPosition.top;
  out.maximized = wp.showCmd == SW_SHOWMAXIMIZED;
  return true;
}

// Whether the window is one of the system's own, with a native handle to place.
bool NativeWindows() { return QGuiApplication::platformName() == QLatin1String("windows"); }

#endif

}  // namespace

void ApplyWindowPlacement(QWidget* window, const guistate::Window& placement) {
#ifdef _WIN32
  if (NativeWindows()) return ApplyNativePlacement(window, placement);
#endif
  ApplyQtPlacement(window, placement);
}

bool CaptureWindowPlacement(const QWidget* window, guistate::Window& out) {
#ifdef _WIN32
  if (NativeWindows()) return CaptureNativePlacement(window, out);
#endif
  return CaptureQtPlacement(window, out);
}

void ApplyAndPersistGUIState(QWidget* window, const std::string& path) {
  auto saved = guistate::Load(base::OSFileSystem(), path);
  if (saved && !saved->window.IsZero()) ApplyWindowPlacement(window, saved->window);
  window->installEventFilter(new PlacementSaver(window, path));
}

QByteArray AppIconPNG() {
  static const bool registered = (InitShellResources(), true);
  (void)registered;
  QFile file(":/wadwick/icon.png");
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

void ApplyAppIcon(QWidget* window, const QByteArray& png,
                  const std::function<void(const std::string&)>& log) {
  QBuffer buffer;
  buffer.setData(png);
  QImageReader reader(&buffer, "png");
  QImage image = reader.read();
  if (image.isNull()) {
    log("applyAppIcon: decode PNG: " + reader.errorString().toStdString());
    return;
  }
  QIcon icon(QPixmap::fromImage(image));
  if (icon.isNull()) {
    log("applyAppIcon: create icon: the image gave no icon");
    return;
  }
  window->setWindowIcon(icon);
}

}  // namespace wadwick::shell
