#include "filelock/filelock.h"

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/path.h"
#include "filelock/os.h"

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

Guard::Guard(Guard&& other) noexcept
    : slot_(std::move(other.slot_)), handle_(std::exchange(other.handle_, kNoHandle)) {}

Guard& Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    Release();
    slot_ = std::move(other.slot_);
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

Guard::~Guard() { Release(); }

void Guard::Release() {
  // The other processes' lock first: this process's next holder takes it again at once.
  if (handle_ != kNoHandle) internal::UnlockFile(std::exchange(handle_, kNoHandle));
  if (!slot_) return;
  slot_->owner.store(std::thread::id());
  slot_->mu.unlock();
  slot_.reset();
}

std::string LockFileOf(const std::string& path) { return base::Clean(path) + ".lock"; }

base::Result<Guard> Lock(const std::string& path) {
  auto slot = SlotFor(base::FileNameKey(base::Clean(path)));
  if (slot->owner.load() == std::this_thread::get_id()) {
    return base::Fail(base::Error::New(fmt::format("{}: already locked by this thread", path)));
  }
  slot->mu.lock();
  slot->owner.store(std::this_thread::get_id());
  // From here the guard owns the slot, so a failure below releases it.
  Guard guard(std::move(slot), Guard::kNoHandle);
  auto handle = internal::LockFile(LockFileOf(path));
  if (!handle) return base::Fail(base::Errorf("{}: lock: {}", path, handle.error()));
  guard.handle_ = *handle;
  return guard;
}

}  // namespace wadwick::filelock
