// The program's own start-up with a window whose first handler throws: the crash path as the
// shipped program takes it, for the start-up tests.
#include <QTimer>
#include <QWidget>
#include <memory>
#include <stdexcept>

#include "startup.h"

int main(int argc, char** argv) {
  using namespace wadwick;
  auto window = [](const shell::WindowInputs&) -> base::Result<shell::ProgramWindow> {
    auto widget = std::make_unique<QWidget>();
    QTimer::singleShot(0, widget.get(), [] { throw std::runtime_error("probe handler failed"); });
    return shell::ProgramWindow{std::move(widget), nullptr};
  };
  shell::RunProgram(argc, argv, {window, {}});
}
