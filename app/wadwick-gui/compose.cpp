#include "compose.h"

#include <mutex>
#include <utility>

#include "adapters.h"
#include "base/fs.h"
#include "config/config.h"
#include "configmgr/configmgr.h"
#include "download/download.h"
#include "enginemgr/enginemgr.h"
#include "initflow/initflow.h"
#include "iwad_adapter.h"
#include "profilemgr/profilemgr.h"
#include "recommended/recommended.h"
#include "startup_log.h"
#include "statusbar/statusbar.h"
#include "statusbarmgr/statusbarmgr.h"
#include "sys/curl_client.h"
#include "sys/sys.h"
#include "wadmgr/wadmgr.h"
#include "wads/play/wiring/session_manager.h"

namespace wadwick::shell {

namespace {

// Signs in to the host of `url`, worked out at the first request: reading an address takes
// libcurl, which is loaded when first needed, and start-up is not the time.
class SignInOnFirstUse : public sys::HTTPClient {
 public:
  SignInOnFirstUse(std::shared_ptr<httpauth::Client> client, std::string url)
      : client_(std::move(client)), url_(std::move(url)) {}

  base::Result<sys::HTTPResponse> Do(const sys::HTTPRequest& request) override {
    std::call_once(host_known_, [this] { client_->auth_host = httpauth::HostOf(url_); });
    return client_->Do(request);
  }

 private:
  std::shared_ptr<httpauth::Client> client_;
  std::string url_;
  std::once_flag host_known_;
};

}  // namespace

base::Result<Composed> BuildDeps(std::shared_ptr<WindowHolder> window,
                                 const ComposeOptions& options) {
  platform::Paths paths;
  if (options.paths) {
    paths = *options.paths;
  } else {
    auto found = platform::NewPaths();
    if (!found) return base::Fail(found.error());
    paths = *found;
  }

  sys::Sys seams = sys::Default();
  std::shared_ptr<sys::HTTPClient> http = options.pipeline.http ? options.pipeline.http
                                          : options.http        ? options.http
                                                                : seams.http;
  std::shared_ptr<base::FileSystem> fs = seams.fs;
  Interaction& interaction = options.interaction ? *options.interaction : DefaultInteraction();

  if (auto st = initflow::EnsureDefaultProfile(*fs, paths); !st) return base::Fail(st.error());

  auto walk_prompt = std::make_shared<GuiPrompter>(window, interaction);

  // Downloads the user starts are put to the user first, unless config.toml trusts the host.
  auto confirmer = std::make_shared<download::CLIConfirmer>();
  confirmer->prompter = walk_prompt;
  confirmer->fs = fs;
  confirmer->config_path = paths.ConfigFile();
  confirmer->auto_yes = false;

  // Without a client of the caller's the pipeline takes the shared one itself, and gives the
  // wiki a client with a limit of its own.
  wads::play::wiring::Options pipeline = options.pipeline;
  if (!pipeline.http) pipeline.http = options.http;
  if (options.exec) pipeline.exec = options.exec;
  // What an add mends on its way (a damaged journal set aside) is kept in the start-up log.
  if (!pipeline.notices)
    pipeline.notices = [](const std::string& line) { Dbg("library: " + line); };
  auto player = std::make_shared<wads::play::Player>(
      wads::play::wiring::NewPlayer(paths, walk_prompt, confirmer, pipeline));

  // The engine manager lists and downloads releases through the pipeline's endpoints, so both
  // install the same engines from the same place.
  auto engines =
      enginemgr::New(paths, fs,
                     {enginemgr::WithConfirmer(confirmer),
                      enginemgr::WithRegistry(wads::play::wiring::MakeRegistry(pipeline))});
  auto wad_mgr = wadmgr::New(paths, fs);
  auto profile_mgr = profilemgr::New(paths, fs);
  auto config_mgr = configmgr::New(paths, fs);

  auto iwads = std::make_shared<GuiIWADManager>(paths, fs, http, confirmer,
                                                wads::play::wiring::MakeFreedoomOptions(pipeline));

  auto sessions = wads::play::wiring::NewSessionManager(fs, paths);
  auto drift_prompt = std::make_shared<GuiDriftPrompter>(window);

  auto bar_list = statusbar::Catalog();
  if (!bar_list) return base::Fail(bar_list.error());
  // The bars come from the built-in list or from an address the user typed in that dialog, so
  // they are fetched without another question.
  auto status_bars = statusbarmgr::New(paths, fs, http, std::make_shared<download::AutoApprove>(),
                                       std::move(*bar_list));

  auto cfg = config::Load(*fs, paths.ConfigFile());
  if (!cfg) return base::Fail(cfg.error());
  const std::string wads_url = cfg->WADsURL();

  auto signed_in = std::make_shared<httpauth::Client>();
  signed_in->inner = http;
  signed_in->store = options.credentials ? options.credentials : GuiCredentialStore(paths);
  signed_in->prompter = std::make_shared<GuiAuthPrompter>(window);
  signed_in->max_attempts = 3;

  auto provider = std::make_shared<recommended::Provider>();
  provider->url = wads_url;
  provider->http = std::make_shared<SignInOnFirstUse>(signed_in, wads_url);
  provider->fs = fs;
  provider->cache_path = paths.RecommendedCacheFile();
  provider->logf = options.logf ? options.logf : [](const std::string& line) { Dbg(line); };

  Composed out;
  gui::Deps& d = out.deps;
  d.paths = paths;
  d.fs = fs;
  d.http = http;
  d.clock = seams.clock;
  d.catalog = std::make_shared<CatalogReader>(fs, paths);
  d.init = std::make_shared<RealInitializer>(fs, paths);
  d.play = std::make_shared<PlayRunner>(player);
  d.editor = std::make_shared<WindowsEditor>(interaction);
  d.logs = std::make_shared<RealLogs>(paths);
  d.engines = engines;
  d.wads = wad_mgr;
  d.profile_mgr = profile_mgr;
  d.config = config_mgr;
  d.iwads = iwads;
  d.sessions = sessions;
  d.status_bars = status_bars;
  d.drift_prompt = drift_prompt;
  d.recommended = [p = provider](const base::Context& ctx) { return p->Entries(ctx); };
  out.walk_prompt = std::move(walk_prompt);
  return out;
}

}  // namespace wadwick::shell
