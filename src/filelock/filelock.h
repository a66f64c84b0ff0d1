// One in-process lock per file path, for files that are loaded, changed and saved whole
// (state.json, config.toml): holding it across the load, the change and the save keeps two
// background tasks from losing each other's change. It does not lock against other processes.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace wadwick::filelock {

// Holds the lock of one path until destroyed.
class Guard {
 public:
  Guard(Guard&&) noexcept;
  Guard& operator=(Guard&&) noexcept;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard();

  struct Slot;

 private:
  friend base::Result<Guard> Lock(const std::string& path);
  explicit Guard(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<Slot> slot_;
};

// Waits for the lock of `path` (paths are compared after lexical cleaning). Taking a lock that
// the calling thread already holds would wait forever, so it fails at once instead with
// "<path>: already locked by this thread".
base::Result<Guard> Lock(const std::string& path);

}  // namespace wadwick::filelock
