// A temporary folder for one test, removed with everything in it when the test ends.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace wadwick::testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path()/rel, with the parent folders created.
  std::string Sub(const std::string& rel) const;
  // Writes `data` to path()/rel (parents created) and returns the full path.
  std::string Write(const std::string& rel, const std::string& data) const;
  std::string Read(const std::string& rel) const;

 private:
  std::string path_;
};

// The names of the entries of `dir` in byte order (empty when it does not exist), for checking
// that nothing was left behind.
std::vector<std::string> Names(const std::string& dir);

// Every file and folder below `root` by its "/"-separated path, with each file's contents ("/"
// for a folder); empty when `root` does not exist.
std::map<std::string, std::string> Tree(const std::string& root);

// True when this system lets a test make a link to a folder (Windows asks for a privilege to);
// the probe link it makes in `tmp` goes again. A test case that needs a link is left out when
// not, saying so.
bool CanMakeLinks(const TempDir& tmp);

// The full path of a helper program built from testsupport/<name>/.
std::string ToolPath(const std::string& name);

}  // namespace wadwick::testsupport
