/*
 * EngineChecker answers a launcher's questions about engines and IWADs and installs what is
 * missing. Each query reloads the state file or the config file through fs_, so it sees changes
 * made since the last call, and a file that cannot be loaded reads as "nothing there". Both
 * install paths first check that set-up is still in place, then hand off to the engine installer
 * or the Freedoom installer, passing the shared confirmer and any clock or HTTP client given in
 * options_.
 */
#include "base/unicode.h"
#include "config/config.h"
#include "engines/github/github.h"
#include "iwads/freedoom/freedoom.h"
#include "iwads/iwads.h"
#include "state/state.h"
#include "sys/curl_client.h"
#include "wads/play/wiring/wiring.h"

namespace wadwick::wads::play::wiring {

bool EngineChecker::EngineInstalled(const std::string& engine_id) {
  auto st = state::Load(*fs_, paths_.StateFile());
  if (!st) return false;
  // Installs are recorded under the engine's own lower-case id.
  auto it = st->engines.find(base::ToLower(engine_id));
  // An entry whose current version is empty counts as not installed.
  return it != st->engines.end() && !it->second.current.empty();
}

std::vector<std::string> EngineChecker::EnginePriority() {
  auto cfg = config::Load(*fs_, paths_.ConfigFile());
  // An unloadable config yields an empty priority list, not an error.
  if (!cfg) return {};
  return cfg->default_engines;
}

bool EngineChecker::IWADRegistered(const std::string& name) {
  auto st = state::Load(*fs_, paths_.StateFile());
  return st && st->FindIWAD(name).has_value();
}

std::optional<std::string> EngineChecker::ResolveIWAD(const std::string& name) {
  auto st = state::Load(*fs_, paths_.StateFile());
  if (!st) return std::nullopt;
  // The requested name wins when registered. Otherwise its Freedoom fallback is used, but only
  // when there is one and it is registered, and the caller gets the fallback's name back.
  if (st->FindIWAD(name)) return name;
  std::string fallback = iwads::freedoom::FallbackFor(name);
  if (!fallback.empty() && st->FindIWAD(fallback)) return fallback;
  return std::nullopt;
}

std::string EngineChecker::DefaultIWAD() {
  auto cfg = config::Load(*fs_, paths_.ConfigFile());
  if (!cfg) return "";
  return cfg->default_iwad;
}

base::Status EngineChecker::InstallEngine(const base::Context& ctx, const std::string& engine_id) {
  // Asked once the user agreed to the install: the installation may have gone meanwhile.
  if (auto st = platform::RequireSetUp(*fs_, paths_); !st) return st;
  registry::Registry reg = MakeRegistry(options_);
  auto engine = reg.Get(engine_id);
  if (!engine) return base::Fail(base::Errorf("unknown engine {}", engine_id));
  std::vector<installer::Option> opts = {installer::WithFS(fs_),
                                         installer::WithConfirmer(confirmer_)};
  // Without a clock in options_, the installer keeps its own.
  if (options_.clock) opts.push_back(installer::WithClock(options_.clock));
  installer::Installer inst = installer::New(paths_, opts);
  // The release that runs here: the Windows build takes the Windows archive, a Linux build
  // the Linux one.
  auto installed = inst.Install(ctx, *engine, "", platform::HostPlatform());
  if (!installed) return base::Fail(installed.error());
  return {};
}

base::Status EngineChecker::InstallFreedoom(const base::Context& ctx) {
  if (auto st = platform::RequireSetUp(*fs_, paths_); !st) return st;
  iwads::Manager store(fs_, paths_.IWADsDir(), paths_.StateFile());
  const iwads::freedoom::Options opts = MakeFreedoomOptions(options_);
  // An HTTP client injected through options_ takes precedence over the system default.
  auto http = options_.http ? options_.http : sys::DefaultHTTPClient();
  auto installed =
      iwads::freedoom::Install(ctx, *http, *confirmer_, store, paths_.DownloadsDir(), opts);
  if (!installed) return base::Fail(installed.error());
  return {};
}

}  // namespace wadwick::wads::play::wiring
