// The composition root: every service the presenter works through, built once at start-up over
// the per-user roots, the network and the process starter.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "gui/deps.h"
#include "httpauth/httpauth.h"
#include "interaction.h"
#include "platform/platform.h"
#include "prompts.h"
#include "sys/exec.h"
#include "sys/http.h"
#include "wads/play/wiring/wiring.h"
#include "window_holder.h"

namespace wadwick::shell {

// What the composition talks to. The defaults are the program's own; tests give temporary
// roots, loopback endpoints and scripted dialogs.
struct ComposeOptions {
  // The per-user roots; none: those of the environment.
  std::optional<platform::Paths> paths;
  // The one client of the engine listings and downloads, the WAD sources, Freedoom, the status
  // bars, the recommended list and the wiki. Null: the shared client, which has no
  // whole-request limit (the wiki then gets a client with a limit of its own). A client given
  // in `pipeline.http` is taken before this one.
  std::shared_ptr<sys::HTTPClient> http;
  // Starts the engines; null: the operating system's.
  std::shared_ptr<sys::Exec> exec;
  // The play pipeline's endpoints (idgames, the wiki, the release listings of the engines and
  // of Freedoom), which the engine manager and the IWAD service use too.
  wads::play::wiring::Options pipeline;
  // The system's dialogs and handlers; null: the real ones.
  Interaction* interaction = nullptr;
  // The sign-in store of the program's own service; null: the process's one store.
  std::shared_ptr<httpauth::Store> credentials;
  // Receives the recommended-list provider's fallback lines; null: the start-up log.
  std::function<void(const std::string&)> logf;
};

// The presenter's services, and the prompter the Library tab pre-answers the play pipeline
// through.
struct Composed {
  gui::Deps deps;
  std::shared_ptr<GuiPrompter> walk_prompt;
};

// Builds every service in a fixed order; the first failure (writing the default profile,
// composing the play pipeline, the built-in status-bar list, reading config.toml) is returned
// unchanged. `window` is read by the prompters each time they ask, so it may still be empty.
// UI thread.
base::Result<Composed> BuildDeps(std::shared_ptr<WindowHolder> window,
                                 const ComposeOptions& options = {});

}  // namespace wadwick::shell
