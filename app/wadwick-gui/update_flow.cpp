/*
 * Drives the desktop program's self-update: the interactive check-ask-install-restart flow, the
 * silent start-up check, forgetting the update host's stored credentials, and the About box. Every
 * flow takes its system pieces from UpdateSeams. It builds selfupdate options from config.toml and
 * the located executable through OptionsFor, then calls the seam's Updater. Status text goes
 * straight to the presenter. Boxes go through RunOnUIAndWait, which blocks until the box is
 * dismissed, so the flows must run off the UI thread. The final restart is posted to the UI thread
 * without waiting.
 */
#include "update_flow.h"

#include <fmt/format.h>

#include <QFont>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "base/context.h"
#include "base/path.h"
#include "config/config.h"
#include "guard.h"
#include "prompts.h"
#include "sys/curl_client.h"
#include "sys/sys.h"
#include "ui_thread.h"
#include "widgets.h"

#ifdef _WIN32
#include <windows.h>

#include "base/win.h"
#endif

namespace wadwick::shell {
namespace {

// Forwards both calls unchanged to selfupdate's free functions; SelfUpdater hands out one of
// these, and tests swap in a fake through UpdateSeams.updater.
class RealUpdater : public Updater {
 public:
  base::Result<selfupdate::Result> Check(const base::Context& ctx,
                                         const selfupdate::Options& options) override {
    return selfupdate::Check(ctx, options);
  }
  base::Result<selfupdate::Result> Update(const base::Context& ctx,
                                          const selfupdate::Options& options) override {
    return selfupdate::Update(ctx, options);
  }
};

// The options once config.toml and the executable are known.
selfupdate::Options OptionsFor(const config::Config& cfg, std::string exe_path,
                               std::shared_ptr<WindowHolder> window, const platform::Paths& paths,
                               const UpdateSeams& seams, std::chrono::milliseconds timeout) {
  // The authenticating client wraps `seams.http_client(timeout)` and signs in only for the
  // manifest's host, so the credentials asked for and stored belong to that host. The prompter
  // takes the window holder so its sign-in dialog is owned by the main window. confirm_func stays
  // unset here; only RunUpdateFlow sets it, just before Update.
  selfupdate::Options o;
  o.manifest_url = cfg.ManifestURL();
  o.manifest_public_key = seams.public_key;
  auto client = std::make_shared<httpauth::Client>();
  client->inner = seams.http_client(timeout);
  client->auth_host = httpauth::HostOf(o.manifest_url);
  client->store = seams.credential_store(paths);
  client->prompter = std::make_shared<GuiAuthPrompter>(std::move(window));
  client->max_attempts = 3;
  o.http_client = std::move(client);
  o.clock = std::make_shared<sys::SystemClock>();
  o.exe_path = std::move(exe_path);
  o.current_version = seams.version;
  o.platform = UpdatePlatform();
  o.binary_name = kUpdateBinaryName;
  return o;
}

// With no holder the box gets a null owner instead of failing.
QWidget* Owner(const std::shared_ptr<WindowHolder>& window) {
  return window ? window->Get() : nullptr;
}

}  // namespace

std::string UpdatePlatform() {
  const platform::Platform p = platform::HostPlatform();
  return p.os + "-" + p.arch + "-gui";
}

std::shared_ptr<Updater> SelfUpdater() { return std::make_shared<RealUpdater>(); }

base::Result<std::string> LocateSelf() {
  std::filesystem::path self;
#ifdef _WIN32
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // A zero return is an error. A return equal to the buffer size means the path was truncated to
  // 32768 wide characters, so it is rejected rather than returned cut short.
  if (n == 0 || n >= buf.size()) {
    return base::Fail(
        base::Error::New("GetModuleFileNameW: " + base::WinErrorText(GetLastError())));
  }
  // Drops the unused tail of the buffer so the path holds no trailing null characters.
  buf.resize(n);
  self = std::filesystem::path(buf);
#else
  std::error_code ec;
  // Non-Windows builds read the /proc/self/exe link; without /proc this fails and the error names
  // that path.
  self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::Fail(base::Error::New("read /proc/self/exe: " + ec.message()));
#endif
  std::error_code ec2;
  // A failed canonicalisation is not an error: the unresolved path is returned instead.
  std::filesystem::path resolved = std::filesystem::canonical(self, ec2);
  return base::FromFsPath(ec2 ? self : resolved);
}

base::Status StartDetached(const std::string& exe_path) {
  // startDetached launches an independent process, so the local QProcess can be destroyed on
  // return without ending the new program.
  QProcess process;
  process.setProgram(QString::fromStdString(exe_path));
  if (!process.startDetached()) {
    return base::Fail(base::Error::New(process.errorString().toStdString()));
  }
  return {};
}

UpdateSeams DefaultUpdateSeams() {
  UpdateSeams s;
  s.updater = SelfUpdater();
  s.locate_self = LocateSelf;
  s.restart = StartDetached;
  s.credential_store = GuiCredentialStore;
  // A zero timeout means no whole-request limit and uses the default client; any other value
  // builds a curl client with it, e.g. the 10 s start-up limit becomes a 10000 ms curl timeout.
  s.http_client = [](std::chrono::milliseconds timeout) -> std::shared_ptr<sys::HTTPClient> {
    if (timeout.count() == 0) return sys::DefaultHTTPClient();
    sys::CurlOptions options;
    options.timeout = timeout;
    return sys::NewCurlClient(options);
  };
  s.fs = base::OSFileSystemPtr();
  s.public_key = std::string(selfupdate::ReleasePublicKey());
  s.version = WADWICK_VERSION;
  return s;
}

base::Result<selfupdate::Options> BuildUpdateOptions(std::shared_ptr<WindowHolder> window,
                                                     const platform::Paths& paths,
                                                     const UpdateSeams& seams,
                                                     std::chrono::milliseconds timeout) {
  // The executable is located before config.toml is read, and each failure gets its own prefix,
  // e.g. "locate self: no /proc".
  auto exe = seams.locate_self();
  if (!exe) return base::Fail(base::Wrap("locate self", exe.error()));
  auto cfg = config::Load(*seams.fs, paths.ConfigFile());
  if (!cfg) return base::Fail(base::Wrap("load config", cfg.error()));
  return OptionsFor(*cfg, std::move(*exe), std::move(window), paths, seams, timeout);
}

void ShowInfoAsync(const std::shared_ptr<WindowHolder>& window, Interaction& interaction,
                   const QString& title, const QString& text) {
  // Capturing by reference is sound only because RunOnUIAndWait returns after the lambda has run
  // on the UI thread.
  RunOnUIAndWait([&] {
    interaction.ShowMessage({Owner(window), MessageIcon::kInformation, title, text});
  });
}

void ShowErrorAsync(const std::shared_ptr<WindowHolder>& window, Interaction& interaction,
                    const QString& text) {
  RunOnUIAndWait([&] {
    interaction.ShowMessage({Owner(window), MessageIcon::kError, "Wadwick", text});
  });
}

void RunUpdateFlow(gui::Presenter& presenter, std::shared_ptr<WindowHolder> window,
                   const platform::Paths& paths, Interaction& interaction,
                   const UpdateSeams& seams) {
  presenter.SetStatus("Checking for updates\u2026");
  // The status line ends the progress text before the box opens: while the box is up the
  // check is over, and the line must not say it still runs.
  auto check_failed = [&](const base::Error& err) {
    presenter.SetStatus("Update check failed.");
    ShowErrorAsync(window, interaction, "Update check failed: " + ToQ(err.Message()));
  };
  // The timeout is left at its zero default, so the interactive check has no whole-request limit,
  // and base::Background() below carries no deadline.
  auto options = BuildUpdateOptions(window, paths, seams);
  if (!options) return check_failed(options.error());
  auto checked = seams.updater->Check(base::Background(), *options);
  if (!checked) return check_failed(checked.error());
  if (checked->action == selfupdate::Action::kAlreadyCurrent) {
    presenter.SetStatus(fmt::format("Wadwick is up to date ({}).", options->current_version));
    return;
  }

  // E.g. version "v0.2.0" and release time "2026-11-30T12:00:00Z" give "Wadwick v0.2.0 is
  // available (released 2026-11-30T12:00:00Z)." followed by the install question.
  const QString question = QString("Wadwick %1 is available (released %2).\n\nInstall now?")
                               .arg(ToQ(checked->new_version), ToQ(checked->released_at));
  // The two trailing trues make this a yes/no box with yes as the default button, as the test
  // checks through yes_no and default_yes.
  const bool yes = RunOnUIAndWait([&] {
    return interaction.ShowMessage(
        {Owner(window), MessageIcon::kQuestion, "Wadwick Update Available", question, true, true});
  });
  if (!yes) {
    presenter.SetStatus("Update cancelled.");
    return;
  }

  presenter.SetStatus("Installing update\u2026");
  // The user has already said yes in the box, so the updater's own confirmation is answered yes
  // whatever its prompt.
  options->confirm_func = [](const std::string&) { return true; };
  auto updated = seams.updater->Update(base::Background(), *options);
  if (!updated) {
    presenter.SetStatus("Update failed.");
    ShowErrorAsync(window, interaction, "Update failed: " + ToQ(updated.error().Message()));
    return;
  }
  // Only kUpdated goes on to restart; any other action, such as kUserDeclined, ends as "Update
  // cancelled.".
  switch (updated->action) {
    case selfupdate::Action::kUpdated:
      break;
    case selfupdate::Action::kAlreadyCurrent:
      presenter.SetStatus("Wadwick is already up to date.");
      return;
    default:  // stopped without installing anything
      presenter.SetStatus("Update cancelled.");
      return;
  }

  presenter.SetStatus("Updated to " + updated->new_version + ". Restarting\u2026");
  // The new program is started from the UI thread, and this one ends through the main window's
  // normal close (placement saved), so nothing is cut off half-way.
  PostToUI([window, interaction = &interaction, restart = seams.restart, exe = options->exe_path] {
    auto st = restart(exe);
    if (!st) {
      interaction->ShowMessage({Owner(window), MessageIcon::kError, "Wadwick",
                                "Failed to restart: " + ToQ(st.error().Message()) +
                                    "\n\nPlease relaunch Wadwick manually."});
      return;
    }
    // Closing through the window's normal close ends this instance only after the new one has
    // started.
    if (QWidget* w = Owner(window)) w->close();
  });
}

void RunStartupUpdateCheck(gui::Presenter& presenter, std::shared_ptr<WindowHolder> window,
                           const platform::Paths& paths, const UpdateSeams& seams) {
  // Every failure on this path returns silently: no status text and no box.
  auto cfg = config::Load(*seams.fs, paths.ConfigFile());
  if (!cfg) return;
  // An unset option means the check runs; only an explicit false stops it.
  if (cfg->startup_update_check.has_value() && !*cfg->startup_update_check) return;
  auto exe = seams.locate_self();
  if (!exe) return;
  auto [ctx, cancel] = base::WithTimeout(base::Background(), seams.startup_timeout);
  // Calls `cancel` on every return after this point, including the early return below, so the
  // timeout context is always released.
  struct Release {
    std::function<void()> fn;
    ~Release() { fn(); }
  } release{cancel};
  // The same timeout bounds each HTTP request as well as the whole check through `ctx`.
  const selfupdate::Options options =
      OptionsFor(*cfg, std::move(*exe), std::move(window), paths, seams, seams.startup_timeout);
  auto checked = seams.updater->Check(ctx, options);
  // Errors and up-to-date results leave the status unchanged; only kUpdateAvailable writes it.
  if (!checked || checked->action != selfupdate::Action::kUpdateAvailable) return;
  presenter.SetStatus("Wadwick " + checked->new_version +
                      " available \u2014 Help \u2192 Check for updates\u2026");
}

void ForgetUpdateCredentials(std::shared_ptr<WindowHolder> window, const platform::Paths& paths,
                             Interaction& interaction, const UpdateSeams& seams) {
  auto cfg = config::Load(*seams.fs, paths.ConfigFile());
  if (!cfg) {
    ShowErrorAsync(window, interaction, "Could not load config: " + ToQ(cfg.error().Message()));
    return;
  }
  const std::string host = httpauth::HostOf(cfg->ManifestURL());
  auto st = seams.credential_store(paths)->Delete(host);
  if (!st) {
    ShowErrorAsync(window, interaction,
                   "Could not forget credentials: " + ToQ(st.error().Message()));
    return;
  }
  ShowInfoAsync(window, interaction, "Wadwick", "Stored update credentials were removed.");
}

std::unique_ptr<QDialog> NewAboutDialog(QWidget* owner, const QString& version) {
  // Widgets added to the layout are reparented to the dialog, so the unique_ptr owns the labels
  // and the button too.
  auto dialog = std::make_unique<QDialog>(owner);
  // Sets the title "About Wadwick" and a 420×200 size, which the test reads back as the minimum
  // size.
  QVBoxLayout* layout = SetUpDialog(*dialog, "About Wadwick", 420, 200);
  QLabel* name = NewPlainLabel("Wadwick");
  QFont font = name->font();
  font.setPointSize(14);
  font.setBold(true);
  name->setFont(font);
  layout->addWidget(name);
  layout->addWidget(NewPlainLabel("Cross-platform Doom source-port manager."));
  layout->addWidget(NewPlainLabel("Version: " + version));
  layout->addStretch(1);
  auto* ok = new QPushButton("OK");
  ok->setDefault(true);
  layout->addWidget(ok);
  // OK accepts the dialog, which hides it and ends exec() with QDialog::Accepted.
  QObject::connect(ok, &QPushButton::clicked, dialog.get(), &QDialog::accept);
  return dialog;
}

// The temporary dialog is destroyed when exec() returns, and the version label shows
// WADWICK_VERSION.
void ShowAbout(QWidget* owner) { NewAboutDialog(owner)->exec(); }

}  // namespace wadwick::shell
