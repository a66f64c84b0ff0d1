// The program's own start-up with a window whose first handler fails: by throwing, or with
// WADWICK_PROBE_FAULT set, by a fault the C++ runtime never sees (a write through a null
// pointer's neighbourhood). The crash paths as the shipped program takes them, for the start-up
// tests.
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "startup.h"

namespace {

// Not null itself, so that the undefined-behaviour checks let the write reach the processor.
volatile std::uintptr_t nowhere = 16;

}  // namespace

int main(int argc, char** argv) {
  using namespace wadwick;
  const bool fault = std::getenv("WADWICK_PROBE_FAULT") != nullptr;
  auto window = [fault](const shell::WindowInputs&) -> base::Result<shell::ProgramWindow> {
    auto widget = std::make_unique<QWidget>();
    QTimer::singleShot(0, widget.get(), [fault] {
      if (fault) *reinterpret_cast<volatile int*>(nowhere) = 1;
      throw std::runtime_error("probe handler failed");
    });
    return shell::ProgramWindow{std::move(widget), nullptr};
  };
  shell::RunProgram(argc, argv, {window, {}, {}});
}
