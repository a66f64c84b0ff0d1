// The seam of a child program that a test kills in the middle of a step: the n-th call writes
// "stopped <step>\n" to standard output and never returns, so that the test, reading that line,
// kills the program exactly there.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "base/error.h"

namespace wadwick::testsupport {

inline std::function<void(std::string_view)> StopAtStep(int stop) {
  auto steps = std::make_shared<int>(0);
  return [stop, steps](std::string_view step) {
    if (++*steps != stop) return;
    std::printf("stopped %.*s\n", static_cast<int>(step.size()), step.data());
    std::fflush(stdout);
    // The test kills the program here.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  };
}

// Writes how the stopped operation ended, when it was not stopped: "finished\n" or
// "failed: <error>\n"; the exit code to end with.
inline int ReportOutcome(const base::Status& st) {
  if (!st) {
    std::printf("failed: %s\n", st.error().Message().c_str());
  } else {
    std::printf("finished\n");
  }
  std::fflush(stdout);
  return st ? 0 : 1;
}

}  // namespace wadwick::testsupport
