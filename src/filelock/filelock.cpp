#include "filelock/filelock.h"

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "base/path.h"

namespace wadwick::filelock {

struct Guard::Slot {
  std::mutex mu;
  std::atomic<std::thread::id> owner{};
};

namespace {

std::shared_ptr<Guard::Slot> SlotFor(const std::string& key) {
  static std::mutex registry_mu;
  // The program locks a handful of files, so slots are kept for the life of the process.
  static auto* registry = new std::map<std::string, std::shared_ptr<Guard::Slot>>();
  std::lock_guard<std::mutex> hold(registry_mu);
  auto& slot = (*registry)[key];
  if (!slot) slot = std::make_shared<Guard::Slot>();
  return slot;
}

}  // namespace

Guard::Guard(Guard&& other) noexcept = default;

Guard& Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    Guard dropped(std::move(*this));
    slot_ = std::move(other.slot_);
  }
  return *this;
}

Guard::~Guard() {
  if (!slot_) return;
  slot_->owner.store(std::thread::id());
  slot_->mu.unlock();
}

base::Result<Guard> Lock(const std::string& path) {
  auto slot = SlotFor(base::Clean(path));
  if (slot->owner.load() == std::this_thread::get_id()) {
    return base::Fail(base::Error::New(fmt::format("{}: already locked by this thread", path)));
  }
  slot->mu.lock();
  slot->owner.store(std::this_thread::get_id());
  return Guard(std::move(slot));
}

}  // namespace wadwick::filelock
