// Another copy of the program that holds a lock: the child program takes it, says so and keeps
// it until the test lets go, which kills it (as the user ends a copy that was stopped or hangs).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/io.h"
#include "sys/exec.h"
#include "testsupport/lines.h"
#include "testsupport/tempdir.h"

namespace wadwick::testsupport {

class LockHolder {
 public:
  // `lock` is one of the child's lock commands: "lockkey=<key>@<lock file>" or
  // "lockwad=<name>@<data folder>". Returns once the lock is held (see holding()).
  explicit LockHolder(const std::string& lock) {
    auto [ctx, kill] = base::WithCancel(base::Background());
    kill_ = kill;
    auto child = sys::OSExec().Spawn(ctx, {ToolPath("child"), lock, "sleep=600000"}, out_, err_);
    EXPECT_TRUE(child) << child.error().Message();
    if (!child) return;
    child_ = std::move(*child);
    const std::string line = out_.First(std::chrono::seconds(30));
    holding_ = line.starts_with("locked ");
    EXPECT_TRUE(holding_) << line << err_.Contents();
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() { LetGo(); }

  bool holding() const { return holding_; }

  // Ends the child; its lock is free once this returns.
  void LetGo() {
    if (!child_) return;
    kill_();
    (void)child_->Wait();
    child_.reset();
    holding_ = false;
  }

 private:
  std::function<void()> kill_;
  Lines out_;
  base::StringWriter err_;
  std::unique_ptr<sys::Process> child_;
  bool holding_ = false;
};

}  // namespace wadwick::testsupport
