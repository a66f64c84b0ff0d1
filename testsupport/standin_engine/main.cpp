// A stand-in engine for launcher and pipeline tests. It reads "standin.conf" beside the path it
// was started as (tests install it as an engine's executable in a temporary folder) and then,
// in this order:
//   record=<file>          writes its working folder and then each argument, one per line
//   stdout=<line>          prints the line to standard output (repeatable, in order)
//   stderr=<line>          prints the line to standard error (repeatable, in order)
//   config_set=<key> <val> in the file after "-config", replaces the line whose first word is
//                          <key> with "<key> <val>", or appends it (repeatable)
//   wait_file=<file>       waits (up to 30 s) until the file exists
//   exit=<code>            exits with that code (default 0)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

std::string FirstWord(const std::string& line) {
  auto end = line.find_first_of(" \t");
  return line.substr(0, end);
}

void SetConfigKey(const std::string& path, const std::string& key, const std::string& value) {
  std::vector<std::string> lines;
  {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  bool replaced = false;
  for (auto& l : lines) {
    if (FirstWord(l) == key) {
      l = key + " " + value;
      replaced = true;
    }
  }
  if (!replaced) lines.push_back(key + " " + value);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& l : lines) out << l << "\n";
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The lines reach the tests as written, without the C runtime's CR before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::filesystem::path self(argv[0]);
  std::ifstream conf(self.parent_path() / "standin.conf");
  std::vector<std::pair<std::string, std::string>> cmds;
  std::string line;
  while (std::getline(conf, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    cmds.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }

  std::string config_path;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "-config") config_path = argv[i + 1];
  }

  int code = 0;
  for (const auto& [cmd, arg] : cmds) {
    if (cmd == "record") {
      std::ofstream out(arg, std::ios::binary | std::ios::trunc);
      out << std::filesystem::current_path().string() << "\n";
      for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    } else if (cmd == "stdout") {
      std::cout << arg << "\n" << std::flush;
    } else if (cmd == "stderr") {
      std::cerr << arg << "\n" << std::flush;
    } else if (cmd == "config_set" && !config_path.empty()) {
      auto sp = arg.find(' ');
      SetConfigKey(config_path, arg.substr(0, sp), sp == std::string::npos ? "" : arg.substr(sp + 1));
    } else if (cmd == "wait_file") {
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!std::filesystem::exists(arg) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (cmd == "exit") {
      code = std::atoi(arg.c_str());
    }
  }
  return code;
}
