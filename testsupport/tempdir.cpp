#include "testsupport/tempdir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "base/fs.h"
#include "base/path.h"

namespace wadwick::testsupport {

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp here: draw names until one is new.
  std::random_device rd;
  for (int i = 0; i < 100 && path_.empty(); ++i) {
    auto p = std::filesystem::temp_directory_path() / ("wadwick-test-" + std::to_string(rd()));
    if (std::filesystem::create_directory(p)) path_ = base::FromFsPath(p);
  }
  if (path_.empty()) throw std::runtime_error("cannot create a temporary folder");
#else
  std::string tmpl = (std::filesystem::temp_directory_path() / "wadwick-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(base::ToFsPath(path_), ec);
}

std::string TempDir::Sub(const std::string& rel) const {
  std::filesystem::path p = base::ToFsPath(path_) / base::ToFsPath(rel);
  std::filesystem::create_directories(p.parent_path());
  return base::FromFsPath(p.make_preferred());
}

std::string TempDir::Write(const std::string& rel, const std::string& data) const {
  std::string p = Sub(rel);
  std::ofstream out(base::ToFsPath(p), std::ios::binary | std::ios::trunc);
  out << data;
  return p;
}

std::string TempDir::Read(const std::string& rel) const {
  std::ifstream in(base::ToFsPath(path_) / base::ToFsPath(rel), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  auto entries = base::OSFileSystem().ReadDir(dir);
  if (entries) {
    for (const auto& e : *entries) names.push_back(e.name);
  }
  return names;
}

std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  const std::filesystem::path top = base::ToFsPath(root);
  if (!std::filesystem::exists(top)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(top)) {
    const std::string rel = std::filesystem::relative(e.path(), top).generic_string();
    out[rel] = e.is_directory()
                   ? "/"
                   : base::OSFileSystem().ReadFile(base::FromFsPath(e.path())).value_or("?");
  }
  return out;
}

bool CanMakeLinks(const TempDir& tmp) {
  const std::filesystem::path probe = base::ToFsPath(tmp.Sub("link-probe"));
  std::error_code err;
  std::filesystem::create_directory_symlink(base::ToFsPath(tmp.path()), probe, err);
  if (err) return false;
  std::filesystem::remove(probe, err);
  return true;
}

std::string ToolPath(const std::string& name) {
  std::string p = std::string(WADWICK_TOOL_DIR) + "/wadwick_" + name;
#ifdef _WIN32
  p += ".exe";
#endif
  return p;
}

}  // namespace wadwick::testsupport
