// A child program's output gathered as it comes, with a wait for its first line: how a test
// learns that a child it started has reached the step it waits at.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "base/io.h"

namespace wadwick::testsupport {

class Lines : public base::Writer {
 public:
  base::Status Write(std::string_view data) override {
    std::lock_guard<std::mutex> hold(mu_);
    text_ += data;
    cv_.notify_all();
    return {};
  }
  // Empty when no line came in time.
  std::string First(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> hold(mu_);
    if (!cv_.wait_for(hold, limit, [this] { return text_.find('\n') != std::string::npos; })) {
      return "";
    }
    std::string line = text_.substr(0, text_.find('\n'));
    // Standard output is in text mode on Windows.
    if (line.ends_with('\r')) line.pop_back();
    return line;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
};

}  // namespace wadwick::testsupport
