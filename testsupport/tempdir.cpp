#include "testsupport/tempdir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace wadwick::testsupport {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "wadwick-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Sub(const std::string& rel) const {
  std::filesystem::path p = std::filesystem::path(path_) / rel;
  std::filesystem::create_directories(p.parent_path());
  return p.string();
}

std::string TempDir::Write(const std::string& rel, const std::string& data) const {
  std::string p = Sub(rel);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
  return p;
}

std::string TempDir::Read(const std::string& rel) const {
  std::ifstream in(std::filesystem::path(path_) / rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ToolPath(const std::string& name) {
  std::string p = std::string(WADWICK_TOOL_DIR) + "/wadwick_" + name;
#ifdef _WIN32
  p += ".exe";
#endif
  return p;
}

}  // namespace wadwick::testsupport
