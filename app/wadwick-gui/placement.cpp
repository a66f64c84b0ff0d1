#include "placement.h"

#include <QBuffer>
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
namespace {

constexpr std::int64_t kFar = 1 << 24;

// The saved rectangle in the window system's int coordinates. A damaged file may hold any
// number; far outside every screen is all such a value can mean, and clamped that far each
// value leaves room for x + w and y + h.
struct Rect {
  int x, y, w, h;
};
Rect SavedRect(const guistate::Window& placement) {
  auto coord = [](std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, -kFar, kFar));
  };
  return {coord(placement.x), coord(placement.y), coord(placement.w), coord(placement.h)};
}

[[maybe_unused]] bool OnSomeScreen(const QRect& rect) {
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

}  // namespace

#ifdef _WIN32

// Windows keeps the placement in physical pixels of the workspace, as the system's own
// placement record has it, so a window reopens exactly where it was at any scaling.
void ApplyWindowPlacement(QWidget* window, const guistate::Window& placement) {
  HWND hwnd = reinterpret_cast<HWND>(window->winId());
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  wp.flags = 0;
  wp.showCmd = placement.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  const Rect r = SavedRect(placement);
  wp.rcNormalPosition.left = r.x;
  wp.rcNormalPosition.top = r.y;
  wp.rcNormalPosition.right = r.x + r.w;
  wp.rcNormalPosition.bottom = r.y + r.h;
  if (!SetWindowPlacement(hwnd, &wp)) return;
  if (MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL) == nullptr) {
    SetWindowPos(hwnd, nullptr, kFallbackX, kFallbackY, kFallbackW, kFallbackH,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

bool CaptureWindowPlacement(const QWidget* window, guistate::Window& out) {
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

#else

// Elsewhere the placement is Qt's: logical coordinates of the normal geometry, without the
// window frame.
void ApplyWindowPlacement(QWidget* window, const guistate::Window& placement) {
  const Rect r = SavedRect(placement);
  QRect rect(r.x, r.y, r.w, r.h);
  if (!OnSomeScreen(rect)) rect = QRect(kFallbackX, kFallbackY, kFallbackW, kFallbackH);
  window->setGeometry(rect);
  if (placement.maximized) {
    window->showMaximized();
  } else {
    window->showNormal();
  }
}

bool CaptureWindowPlacement(const QWidget* window, guistate::Window& out) {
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

#endif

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
