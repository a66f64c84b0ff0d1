// Where every file of the program lives: three per-user roots and one operation per file or
// folder below them. Also the download-target record and the display-size probe.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/fs.h"

namespace wadwick::platform {

// The three per-user roots. Operations only join texts (native separator, cleaned), so a Paths
// may be copied freely and used from any thread.
struct Paths {
  std::string data;    // program data: engines, IWADs, WAD files, status bars, state.json
  std::string config;  // user-editable settings: config.toml, profiles, per-WAD files, sessions
  std::string cache;   // re-creatable files: downloads, synthesised WADs, the recommended list

  std::string EnginesDir() const;
  std::string EngineDir(const std::string& id) const;
  // The installation folder of one engine version.
  std::string EngineVersionDir(const std::string& id, const std::string& version) const;
  // Unused by the program (the current version is recorded in state.json); kept for layout.
  std::string EngineCurrentLink(const std::string& id) const;
  std::string IWADsDir() const;
  std::string StateFile() const;
  std::string WADsDataDir() const;
  // The WAD's extracted files.
  std::string WADDataDir(const std::string& name) const;
  std::string StatusBarsDir() const;
  // The name is used as given: no extension is added.
  std::string StatusBarFile(const std::string& name) const;
  std::string ConfigFile() const;
  std::string ProfilesDir() const;
  std::string ProfileFile(const std::string& name) const;
  // The per-WAD metadata files.
  std::string WADsDir() const;
  std::string WADFile(const std::string& name) const;
  std::string SessionsDir() const;
  std::string SessionFile(const std::string& id) const;
  std::string GUIStateFile() const;
  std::string DownloadsDir() const;
  // Synthesised WADs.
  std::string DerivedDir() const;
  std::string RecommendedCacheFile() const;
  // The locks of the running copies of the program, which tell their temporary names from
  // leftovers (base::UseOwnersDir), and the one lock file of the WADs' locks (wads::LockWAD).
  std::string OwnersDir() const;

  bool operator==(const Paths&) const = default;
};

// The roots count as set up while config.toml exists: first-run setup writes it, and a reset
// removes it together with the library. Once it is gone, whatever is written into the roots
// would bring back part of what the reset removed (or start half a library nobody set up), so
// every writer refuses with this error, recognised by identity through any wrapping.
const base::Error& ErrNotSetUp();
// Whether `config_file` (config.toml) exists; a failure other than its absence is returned.
base::Result<bool> IsSetUp(base::FileSystem& fs, const std::string& config_file);
base::Result<bool> IsSetUp(base::FileSystem& fs, const Paths& paths);
// Succeeds while config.toml exists; fails with ErrNotSetUp when it does not. Creates nothing,
// so that a writer can ask before it makes a folder or takes a lock.
base::Status RequireSetUp(base::FileSystem& fs, const std::string& config_file);
base::Status RequireSetUp(base::FileSystem& fs, const Paths& paths);

// The per-user roots of this process. The base folders and the overriding XDG_DATA_HOME,
// XDG_CONFIG_HOME and XDG_CACHE_HOME are read once, at the first call; later changes of the
// environment have no effect. Creates nothing on disk and never fails (the error result exists
// for callers' uniformity).
base::Result<Paths> NewPaths();

// The default base folder of each root (before "wadwick" is joined) and the user's profile
// folder, which replaces a leading "%USERPROFILE%" in an overriding variable.
struct BaseFolders {
  std::string data;
  std::string config;
  std::string cache;
  std::string profile;
};

using EnvLookup = std::function<std::string(const std::string& name)>;

// NewPaths without the process: `env` answers the variables (empty when unset) and `base` holds
// the default base folders.
Paths NewPathsFrom(const EnvLookup& env, const BaseFolders& base);

// The base folders of this operating system: on Windows the local application-data folder for
// data and config and its "cache" subfolder for the cache; elsewhere the XDG defaults
// ~/.local/share, ~/.config and ~/.cache.
BaseFolders HostBaseFolders(const EnvLookup& env);

// The value of the process's environment variable, empty when it is not set (UTF-8 on every
// system).
std::string Getenv(const std::string& name);

// The Windows rule for the base folders, kept apart from the Win32 calls so it can be tested
// anywhere: the shell's known folder (empty when that lookup failed), else LOCALAPPDATA, else
// AppData\Local under the profile folder (USERPROFILE, else `known_profile`).
BaseFolders WindowsBaseFolders(const EnvLookup& env, const std::string& known_local_app_data,
                               const std::string& known_profile);

// Operating system and architecture of a download target ("windows", "amd64").
struct Platform {
  std::string os;
  std::string arch;
  // "os/arch".
  std::string String() const;
  bool operator==(const Platform&) const = default;
};

// The platform this program was built for: engine installs ask for it, since binaries for
// another system could not run here.
Platform HostPlatform();

// The display's native resolution as "<width>x<height>". No probe is implemented: it fails with
// "native resolution probe: not implemented on <os>", and the launch goes on without one.
base::Result<std::string> NativeResolution();

}  // namespace wadwick::platform
