// Test fixtures of the wiring tests: a temporary set of per-user roots after first-run setup, one
// loopback server standing in for every network service (release listings and downloads, the
// idgames interface and its mirrors, the wiki), the stand-in engine packed as a DSDA-Doom
// release, and small WAD files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/io.h"
#include "base/path.h"
#include "engines/common/digest.h"
#include "engines/dsda/dsda.h"
#include "initflow/initflow.h"
#include "platform/platform.h"
#include "sessions/sessions.h"
#include "state/state.h"
#include "sys/curl_client.h"
#include "testsupport/archives.h"
#include "testsupport/httpserver.h"
#include "testsupport/tempdir.h"
#include "wads/play/wiring/wiring.h"
#include "wads/wads.h"

namespace wadwick::wads::play::wiring::testing {

using nlohmann::json;

// The bytes of a WAD file of `kind` ("IWAD" or "PWAD") holding `lumps` (name, data) in order.
inline std::string WadBytes(const std::string& kind,
                            const std::vector<std::pair<std::string, std::string>>& lumps) {
  auto u32 = [](std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  };
  std::string data, dir;
  std::uint32_t pos = 12;
  for (const auto& [name, bytes] : lumps) {
    std::string padded = name;
    padded.resize(8, '\0');
    dir += u32(pos) + u32(static_cast<std::uint32_t>(bytes.size())) + padded;
    data += bytes;
    pos += static_cast<std::uint32_t>(bytes.size());
  }
  return kind + u32(static_cast<std::uint32_t>(lumps.size())) + u32(pos) + data + dir;
}

// A PWAD with one Doom II map (its marker lump and THINGS), so inspection takes it for DOOM2.
inline std::string Doom2MapWad(const std::string& tag) {
  return WadBytes("PWAD", {{"MAP01", ""}, {"THINGS", tag}});
}

// The value of `key` in an engine configuration file of "key value" lines; empty when absent.
inline std::string ConfigValue(const std::string& text, const std::string& key) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.rfind(key + " ", 0) == 0 || line.rfind(key + "\t", 0) == 0) {
      std::size_t v = line.find_first_not_of(" \t", key.size());
      return v == std::string::npos ? "" : line.substr(v);
    }
    at = end + 1;
  }
  return "";
}

// Answers questions from a script; a question with no scripted answer fails the test.
class ScriptedPrompter : public prompt::Prompter {
 public:
  base::Result<bool> Confirm(const std::string& question, bool) override {
    asked.push_back(question);
    if (confirms.empty()) return base::Fail(Unscripted(question));
    bool yes = confirms.front();
    confirms.pop_front();
    return yes;
  }
  base::Result<int> Choose(const std::string& title, const std::vector<std::string>&) override {
    asked.push_back(title);
    if (choices.empty()) return base::Fail(Unscripted(title));
    int pick = choices.front();
    choices.pop_front();
    return pick;
  }
  base::Result<std::string> AskString(const std::string& question, const std::string&) override {
    asked.push_back(question);
    return base::Fail(Unscripted(question));
  }

  std::deque<bool> confirms;
  std::deque<int> choices;
  std::vector<std::string> asked;

 private:
  static base::Error Unscripted(const std::string& question) {
    ADD_FAILURE() << "unscripted question: " << question;
    return base::Error::New("unscripted question");
  }
};

// The per-user roots after first-run setup, and the loopback services.
class World {
 public:
  static constexpr char kDsdaVersion[] = "0.29.3";

  // Without `set_up` the roots are left to the test's own first-run setup.
  explicit World(bool set_up = true) {
    if (set_up) {
      EXPECT_TRUE(initflow::Run(fs(), paths));
    }
    srv.server().Get(R"(/repos/([^/]+)/([^/]+)/releases)", [this](const httplib::Request& req,
                                                                  httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = listings_.find(std::string(req.matches[1]) + "/" + std::string(req.matches[2]));
      if (it == listings_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/json");
    });
    // Release downloads under /dl/, idgames mirrors under /files/idgames/ and /pub/idgames/.
    srv.server().Get(R"(/(dl|files/idgames|pub/idgames)/(.+))",
                     [this](const httplib::Request& req, httplib::Response& res) {
                       std::lock_guard<std::mutex> lock(mu_);
                       served.push_back(req.path);
                       auto it = files_.find(req.path);
                       if (it == files_.end()) {
                         res.status = 404;
                         return;
                       }
                       res.set_content(it->second, "application/octet-stream");
                     });
    srv.server().Get(std::string(source::idgames::kAPIPath), [this](const httplib::Request& req,
                                                                    httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      std::string key = req.get_param_value("action") == "get"
                            ? "get " + req.get_param_value("file")
                            : req.get_param_value("type") + " " + req.get_param_value("query");
      idgames_asked.push_back(key);
      auto it = idgames_.find(key);
      res.set_content(it == idgames_.end() ? "{}" : it->second, "application/json");
    });
    srv.server().Get("/w/api.php", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"query": {"search": []}})", "application/json");
    });
    srv.Start();
  }

  static base::FileSystem& fs() { return base::OSFileSystem(); }

  // The composition's options: every service on the loopback server.
  Options Opts() const {
    Options o;
    o.http = sys::NewCurlClient();
    o.github_api = srv.URL("");
    o.idgames.api = srv.URL("");
    o.idgames.mirrors = {srv.URL(""), srv.URL(""), srv.URL("")};
    o.wiki.site_url = srv.URL("");
    o.freedoom_temp_dir = tmp.Sub("staging");
    std::filesystem::create_directories(o.freedoom_temp_dir);
    return o;
  }

  Player MakePlayer(std::shared_ptr<prompt::Prompter> prompter) const {
    return NewPlayer(paths, std::move(prompter), nullptr, Opts());
  }

  // Serves `data` at `path` of the loopback server.
  void Serve(const std::string& path, std::string data) {
    std::lock_guard<std::mutex> lock(mu_);
    files_[path] = std::move(data);
  }

  // The GitHub release listing of owner/repo: one release with the assets (name, served file).
  void List(const std::string& repo, const std::string& tag,
            const std::vector<std::pair<std::string, std::string>>& assets) {
    json list = json::array();
    for (const auto& [name, path] : assets) {
      std::lock_guard<std::mutex> lock(mu_);
      list.push_back({{"name", name},
                      {"size", files_[path].size()},
                      {"digest", "sha256:" + engines::common::SHA256Hex(files_[path])},
                      {"browser_download_url", srv.URL(path)}});
    }
    json releases = json::array({{{"tag_name", tag}, {"assets", list}}});
    std::lock_guard<std::mutex> lock(mu_);
    listings_[repo] = releases.dump();
  }

  // An idgames answer: the key is "get <file>" or "<type> <query>".
  void Idgames(const std::string& key, const json& file) {
    std::lock_guard<std::mutex> lock(mu_);
    idgames_[key] = json{{"content", {{"file", file}}}}.dump();
  }

  // DSDA-Doom's release: the stand-in engine with a standin.conf that records its command line.
  void ListDsda() {
    auto standin = fs().ReadFile(testsupport::ToolPath("standin_engine"));
    ASSERT_TRUE(standin) << standin.error().Message();
    const std::string top = std::string("dsda-doom-") + kDsdaVersion + "/";
    Serve("/dl/dsda.zip",
          testsupport::MakeArchive(
              "zip", {{top, "", true, 0755},
                      {top + std::string(engines::dsda::kBinaryName), *standin, false, 0755},
                      {top + "standin.conf", StandinConf(), false, 0644}}));
    List("kraflab/dsda-doom", std::string("v") + kDsdaVersion,
         {{std::string("dsda-doom-") + kDsdaVersion + "-win-x64.zip", "/dl/dsda.zip"},
          {std::string("dsda-doom-") + kDsdaVersion + "-linux-x86_64.zip", "/dl/dsda.zip"}});
  }

  // Freedoom's release with both IWADs.
  void ListFreedoom() {
    Serve("/dl/freedoom-0.13.0.zip",
          testsupport::MakeArchive(
              "zip", {{"freedoom-0.13.0/freedoom1.wad", WadBytes("IWAD", {{"E1M1", ""}})},
                      {"freedoom-0.13.0/freedoom2.wad", WadBytes("IWAD", {{"MAP01", ""}})}}));
    List("freedoom/freedoom", "v0.13.0", {{"freedoom-0.13.0.zip", "/dl/freedoom-0.13.0.zip"}});
  }

  // The stand-in engine put in place as an installed DSDA-Doom, without any download.
  void InstallDsdaByHand() {
    const std::string dir = DsdaDir();
    std::filesystem::create_directories(dir);
    const std::string bin = base::Join(dir, std::string(engines::dsda::kBinaryName));
    ASSERT_TRUE(base::CopyFile(fs(), testsupport::ToolPath("standin_engine"), bin, 0755));
    ASSERT_TRUE(fs().WriteFile(base::Join(dir, "standin.conf"), StandinConf(), 0644));
    ASSERT_TRUE(state::Update(fs(), paths.StateFile(), [&](state::State& s) {
      s.AddInstall("dsda-doom", {kDsdaVersion, "2026-01-01T00:00:00Z", dir});
      s.SetCurrent("dsda-doom", kDsdaVersion);
      return base::Status{};
    }));
  }

  // An IWAD file in the IWAD folder, registered.
  void RegisterIWAD(const std::string& name, const std::string& file) {
    const std::string path = base::Join(paths.IWADsDir(), file);
    ASSERT_TRUE(fs().WriteFile(path, WadBytes("IWAD", {{"MAP01", ""}}), 0644));
    ASSERT_TRUE(state::Update(fs(), paths.StateFile(), [&](state::State& s) {
      s.AddIWAD({name, file, ""});
      return base::Status{};
    }));
  }

  std::string DsdaDir() const { return paths.EngineVersionDir("dsda-doom", kDsdaVersion); }
  std::string DsdaConfig() const { return base::Join(DsdaDir(), "dsda-doom.cfg"); }
  std::string Data(const std::string& rel) const { return base::Join(paths.data, rel); }

  // The stand-in's last command line: its working folder, then each argument.
  std::vector<std::string> Recorded() const {
    std::vector<std::string> lines;
    auto text = fs().ReadFile(record_);
    if (!text) return lines;
    std::string line;
    for (char c : *text) {
      if (c == '\n') {
        lines.push_back(std::move(line));
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  }

  state::State State() const {
    auto st = state::Load(fs(), paths.StateFile());
    EXPECT_TRUE(st) << st.error().Message();
    return st ? *st : state::State{};
  }

  testsupport::TempDir tmp;
  platform::Paths paths{tmp.Sub("data"), tmp.Sub("config"), tmp.Sub("cache")};
  testsupport::LoopbackServer srv;
  std::vector<std::string> served;  // paths of downloads asked for
  // What the idgames interface was asked: "get <file>" or "<type> <query>".
  std::vector<std::string> idgames_asked;

 private:
  std::string StandinConf() const {
    return "record=" + record_ + "\nstdout=engine says hello\nstderr=engine warns\n";
  }

  std::string record_ = tmp.Sub("record.txt");
  std::mutex mu_;
  std::map<std::string, std::string> listings_, files_, idgames_;
};

// Where a fresh or replayed launch sends the engine's output.
struct Output {
  std::shared_ptr<base::StringWriter> out = std::make_shared<base::StringWriter>();
  std::shared_ptr<base::StringWriter> err = std::make_shared<base::StringWriter>();
  void Into(Request& req) const {
    req.stdout_writer = out;
    req.stderr_writer = err;
  }
};

inline sessions::Session LoadSession(const World& w, const std::string& id) {
  auto s = sessions::Load(World::fs(), w.paths.SessionFile(id));
  EXPECT_TRUE(s) << s.error().Message();
  return s ? *s : sessions::Session{};
}

inline wads::Metadata LoadWAD(const World& w, const std::string& name) {
  auto md = wads::Load(World::fs(), w.paths.WADFile(name));
  EXPECT_TRUE(md) << md.error().Message();
  return md ? *md : wads::Metadata{};
}

}  // namespace wadwick::wads::play::wiring::testing
