// Self-update as the desktop program drives it: the interactive update of the Help menu, the
// silent check at start-up, forgetting the stored credentials of the update host, and the
// About box. The flows run on background tasks and report through the presenter's status text
// and through boxes they hand to the UI thread and wait for, so none of them may be called on
// the UI thread.
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/fs.h"
#include "gui/presenter.h"
#include "httpauth/httpauth.h"
#include "interaction.h"
#include "platform/platform.h"
#include "selfupdate/selfupdate.h"
#include "sys/http.h"
#include "window_holder.h"

namespace wadwick::shell {

// How long the start-up check may take, its requests included.
inline constexpr std::chrono::seconds kStartupCheckTimeout{10};

// The manifest's artifact key ("windows-amd64-gui" on Windows, else the host's system and
// architecture the same way) and the executable's name inside the release archive.
std::string UpdatePlatform();
#ifdef _WIN32
inline constexpr const char* kUpdateBinaryName = "wadwick-gui.exe";
#else
inline constexpr const char* kUpdateBinaryName = "wadwick-gui";
#endif

// selfupdate's Check and Update behind a seam, so tests give a fake.
class Updater {
 public:
  virtual ~Updater() = default;
  virtual base::Result<selfupdate::Result> Check(const base::Context& ctx,
                                                 const selfupdate::Options& options) = 0;
  virtual base::Result<selfupdate::Result> Update(const base::Context& ctx,
                                                  const selfupdate::Options& options) = 0;
};

// The real one.
std::shared_ptr<Updater> SelfUpdater();

// The running program's executable, links resolved (the unresolved path when resolving them
// fails).
base::Result<std::string> LocateSelf();

// Starts the program at `exe_path` with no arguments and without waiting for it.
base::Status StartDetached(const std::string& exe_path);

// What the flows take from the system; DefaultUpdateSeams gives the program's own pieces and
// tests replace some.
struct UpdateSeams {
  std::shared_ptr<Updater> updater;
  std::function<base::Result<std::string>()> locate_self;
  // Runs on the UI thread after a successful update.
  std::function<base::Status(const std::string& exe_path)> restart;
  // The process's one credential store.
  std::function<std::shared_ptr<httpauth::Store>(const platform::Paths& paths)> credential_store;
  // The client under the authenticating one, with the given whole-request time-out (0: none).
  std::function<std::shared_ptr<sys::HTTPClient>(std::chrono::milliseconds timeout)> http_client;
  // Where config.toml is read.
  std::shared_ptr<base::FileSystem> fs;
  // The release key the manifest must be signed with; an empty key fails every check.
  std::string public_key;
  std::string version;  // the running program's
  std::chrono::milliseconds startup_timeout = kStartupCheckTimeout;
};

UpdateSeams DefaultUpdateSeams();

// The options of both flows: the manifest address of config.toml, an authenticating client for
// its host (sign-in dialog over the main window, three attempts) over `seams.http_client` with
// `timeout`, the running executable and version, no question and no download confirmer.
// Fails with "locate self: …" or "load config: …" (a missing config.toml is no error).
base::Result<selfupdate::Options> BuildUpdateOptions(std::shared_ptr<WindowHolder> window,
                                                     const platform::Paths& paths,
                                                     const UpdateSeams& seams,
                                                     std::chrono::milliseconds timeout = {});

// Help, "Check for updates…": checks, asks before installing, installs and restarts the program
// through the main window's normal close. Background task only.
void RunUpdateFlow(gui::Presenter& presenter, std::shared_ptr<WindowHolder> window,
                   const platform::Paths& paths, Interaction& interaction,
                   const UpdateSeams& seams = DefaultUpdateSeams());

// The start-up check: within seams.startup_timeout, says in the status text when a newer
// version exists; shows and logs nothing else, and does nothing when config.toml turns it off.
// The sign-in dialog may still open when the service asks for it. Background task only.
void RunStartupUpdateCheck(gui::Presenter& presenter, std::shared_ptr<WindowHolder> window,
                           const platform::Paths& paths,
                           const UpdateSeams& seams = DefaultUpdateSeams());

// Help, "Forget update credentials…": removes the stored credentials of the manifest's host
// (those of another service host stay) and says so in a box. Background task only.
void ForgetUpdateCredentials(std::shared_ptr<WindowHolder> window, const platform::Paths& paths,
                             Interaction& interaction,
                             const UpdateSeams& seams = DefaultUpdateSeams());

// A box owned by the main window with the information icon (or, for errors, titled "Wadwick"
// with the error icon), shown on the UI thread; returns once it was dismissed. Background task
// only.
void ShowInfoAsync(const std::shared_ptr<WindowHolder>& window, Interaction& interaction,
                   const QString& title, const QString& text);
void ShowErrorAsync(const std::shared_ptr<WindowHolder>& window, Interaction& interaction,
                    const QString& text);

// The About box, not yet shown; `version` is the running program's.
std::unique_ptr<QDialog> NewAboutDialog(QWidget* owner, const QString& version = WADWICK_VERSION);
// Shows it modally over `owner`. UI thread.
void ShowAbout(QWidget* owner);

}  // namespace wadwick::shell
