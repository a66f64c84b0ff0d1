#include <chrono>

#include "prompt/prompt.h"
#include "sys/curl_client.h"
#include "wads/inspect/inspect.h"
#include "wads/play/nomatch.h"
#include "wads/play/unpack.h"
#include "wads/play/wiring/wiring.h"
#include "wads/source/http/http.h"
#include "wads/source/local/local.h"

namespace wadwick::wads::play::wiring {

registry::Registry MakeRegistry(const Options& options) {
  return registry::Default(registry::DefaultOptions{options.http, options.github_api});
}

iwads::freedoom::Options MakeFreedoomOptions(const Options& options) {
  iwads::freedoom::Options out;
  if (!options.github_api.empty()) out.api_base = options.github_api;
  out.temp_dir = options.freedoom_temp_dir;
  return out;
}

Player NewPlayer(const platform::Paths& paths, std::shared_ptr<Prompter> prompter,
                 std::shared_ptr<download::Confirmer> confirmer, Options options) {
  auto fs = base::OSFileSystemPtr();
  const std::string downloads = paths.DownloadsDir();
  // No confirmer: every download goes ahead without a word.
  if (!confirmer) confirmer = std::make_shared<download::AutoApprove>();
  auto http = options.http ? options.http : sys::DefaultHTTPClient();

  auto routed = std::make_shared<RoutedSource>(
      std::make_shared<source::local::Source>(downloads),
      std::make_shared<source::http::Source>(http, confirmer, downloads),
      std::make_shared<source::idgames::Source>(http, confirmer, downloads, options.idgames));
  if (!prompter) prompter = prompt::New();

  // The wiki is only asked for a suggestion after a search found nothing; a slow wiki must not
  // hold that answer up, so its client has a limit of its own.
  std::shared_ptr<sys::HTTPClient> wiki_http = options.http;
  if (!wiki_http) {
    sys::CurlOptions wiki_opts;
    wiki_opts.timeout = std::chrono::seconds(8);
    wiki_http = sys::NewCurlClient(wiki_opts);
  }
  auto wiki = std::make_shared<doomwiki::Client>(std::move(wiki_http), options.wiki);

  auto catalog = std::make_shared<Catalog>(fs, paths);
  catalog->SetNotices(options.notices);
  catalog->SetCommitCheck([fs, paths] { return platform::RequireSetUp(*fs, paths); });
  Player player =
      New(std::move(routed), UnpackArchive, inspect::Inspect, std::move(prompter),
          std::move(catalog), std::make_shared<EngineChecker>(fs, paths, confirmer, options),
          std::make_shared<Launcher>(fs, paths, options),
          std::make_shared<SessionRecorder>(fs, paths, options));
  player.SetWikiSuggester(WikiSuggesterFor(std::move(wiki)));
  return player;
}

}  // namespace wadwick::wads::play::wiring
