// The narrow seams through which the program reaches the outside world, and the bundle of their
// production implementations.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/fs.h"
#include "sys/exec.h"
#include "sys/http.h"

namespace wadwick::sys {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() = 0;
};

class Env {
 public:
  virtual ~Env() = default;
  // The variable's value; empty when it is not set.
  virtual std::string Get(const std::string& name) = 0;
};

class SystemClock : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override;
};

class OSEnv : public Env {
 public:
  std::string Get(const std::string& name) override;
};

struct Sys {
  std::shared_ptr<HTTPClient> http;
  std::shared_ptr<base::FileSystem> fs;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Env> env;
  std::shared_ptr<Exec> exec;
};

// The production bundle: the shared libcurl client (no time-out of its own), the operating
// system's filesystem, the real clock, environment and process starter.
Sys Default();

}  // namespace wadwick::sys
