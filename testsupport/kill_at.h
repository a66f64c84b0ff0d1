// The test's side of StopAtStep: runs a child program that stops at a step of a change and
// kills it there.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "sys/exec.h"
#include "testsupport/lines.h"

namespace wadwick::testsupport {

// The line the child wrote: "stopped <step>" (killed at that step) or "finished" (the change had
// fewer steps); empty when it could not be started or said nothing in time.
inline std::string KillAtStep(const std::vector<std::string>& argv) {
  auto [ctx, kill] = base::WithCancel(base::Background());
  Lines out;
  base::StringWriter err;
  sys::OSExec exec;
  auto child = exec.Spawn(ctx, argv, out, err);
  EXPECT_TRUE(child) << child.error().Message();
  if (!child) return "";
  const std::string line = out.First(std::chrono::seconds(30));
  kill();
  (void)(*child)->Wait();
  EXPECT_TRUE(line == "finished" || line.starts_with("stopped ")) << line << err.Contents();
  return line;
}

}  // namespace wadwick::testsupport
