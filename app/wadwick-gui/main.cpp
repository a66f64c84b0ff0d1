// The desktop program. Until the main window with its tabs and menus is built, it opens a
// placeholder window that already keeps its placement and icon.
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "startup.h"
#include "widgets.h"

namespace {

using namespace wadwick;

base::Result<shell::ProgramWindow> MakePlaceholderWindow(const shell::WindowInputs&) {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("Wadwick");
  window->setMinimumSize(800, 600);
  auto* layout = new QVBoxLayout(window.get());
  QLabel* note = shell::NewPlainLabel("The main window is not built yet.");
  note->setAlignment(Qt::AlignCenter);
  layout->addWidget(note);
  return shell::ProgramWindow{std::move(window), nullptr};
}

}  // namespace

int main(int argc, char** argv) {
  wadwick::shell::RunProgram(argc, argv, {MakePlaceholderWindow, {}});
}
