// A filesystem wrapper that counts, per path, how often a folder is listed and a file is read:
// for tests of what an operation costs, which must not grow with the library.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/faultfs.h"
#include "base/path.h"

namespace wadwick::testsupport {

class CountingFS : public base::FaultFS {
 public:
  using base::FaultFS::FaultFS;

  base::Result<std::vector<base::DirEntry>> ReadDir(const std::string& path) override {
    Count(listed_, path);
    return base::FaultFS::ReadDir(path);
  }
  base::Result<std::vector<base::DirEntry>> ListDir(const std::string& path) override {
    Count(listed_, path);
    return base::FaultFS::ListDir(path);
  }
  base::Result<std::string> ReadFile(const std::string& path) override {
    Count(read_, path);
    return base::FaultFS::ReadFile(path);
  }
  base::Result<std::unique_ptr<base::ReadableFile>> Open(const std::string& path) override {
    Count(read_, path);
    return base::FaultFS::Open(path);
  }

  // How often the folder was listed, the file read (opened or read whole), since the last Reset.
  int Listed(const std::string& path) const { return Get(listed_, path); }
  int Read(const std::string& path) const { return Get(read_, path); }
  void Reset() {
    std::lock_guard<std::mutex> lock(mu_);
    listed_.clear();
    read_.clear();
  }

 private:
  void Count(std::map<std::string, int>& counts, const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    ++counts[base::Clean(path)];
  }
  int Get(const std::map<std::string, int>& counts, const std::string& path) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = counts.find(base::Clean(path));
    return it == counts.end() ? 0 : it->second;
  }

  mutable std::mutex mu_;
  std::map<std::string, int> listed_, read_;
};

}  // namespace wadwick::testsupport
