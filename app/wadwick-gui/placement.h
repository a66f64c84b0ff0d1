// The main window reopens where the user left it, and carries the program's icon.
#pragma once

#include <QByteArray>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "guistate/guistate.h"
#include "platform/platform.h"

namespace wadwick::shell {

// Where a window goes when its saved rectangle lies on no screen any more.
inline constexpr int kFallbackX = 100, kFallbackY = 100, kFallbackW = 1024, kFallbackH = 768;

// A coordinate or size read from gui_state.json, which may hold any number, as the window
// takes it: within 2^24 either way, far outside every screen, which is all a larger value can
// mean; the sum of two stays well inside 32 bits.
int PlacementCoordinate(std::int64_t v);

// Gives the window the saved normal rectangle and, when it was maximised, the maximised state;
// then shows it. On Windows that is the system's placement record (physical pixels of the
// workspace, frame included), elsewhere Qt's normal geometry (logical coordinates, without the
// frame). A rectangle on no screen is replaced by the fallback rectangle.
void ApplyWindowPlacement(QWidget* window, const guistate::Window& placement);

// The window's normal rectangle and whether it is maximised (a minimised window counts as not
// maximised). False when the window has no rectangle to save.
bool CaptureWindowPlacement(const QWidget* window, guistate::Window& out);

// Restores the placement saved in `path` (a missing, unreadable or empty file leaves the
// window as Qt placed it) and saves the placement there whenever the window closes. Failures
// are ignored and never keep the window from closing.
void ApplyAndPersistGUIState(QWidget* window, const std::string& path);
inline void ApplyAndPersistGUIState(QWidget* window, const platform::Paths& paths) {
  ApplyAndPersistGUIState(window, paths.GUIStateFile());
}

// The embedded 320 by 320 PNG of the window icon.
QByteArray AppIconPNG();

// Sets the window's icon from `png`. When the image cannot be decoded or made into an icon,
// `log` gets one line beginning "applyAppIcon: " and the window keeps its icon.
void ApplyAppIcon(QWidget* window, const QByteArray& png,
                  const std::function<void(const std::string&)>& log);

}  // namespace wadwick::shell
