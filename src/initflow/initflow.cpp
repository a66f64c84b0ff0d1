#include "initflow/initflow.h"

#include <string>

#include "base/path.h"
#include "config/config.h"
#include "fsutil/fsutil.h"

namespace wadwick::initflow {

namespace {

constexpr std::string_view kDefaultProfileTOML = R"(schema_version = 1
name = "default"
applies_to = ["*"]

# Wadwick carries built-in defaults for every setting: pistol start; vanilla-aligned movement,
# with no freelook, jumping or crouching; autorun; a quieter plasma rifle; WASD key bindings;
# and adjustments for each engine.
#
# This profile needs only the settings you want to change. Anything left unset follows the
# built-in defaults, which improve with each Wadwick release.
#
# To see the settings a launch really uses (the built-in defaults merged with this file), run:
#   wadwick profile show
#
# Examples: remove the leading "# " of a line to use it.
#
# [video]
# ui_scale = 2          # the built-in 4 suits high-density displays; 2 suits 1080p
#
# [mouse]
# sensitivity = 14.0
#
# [gameplay]
# pistol_start = false  # for megawads played continuously
# freelook = true       # also shows the crosshair and turns autoaim off
#
# Raw engine settings add to the built-in block for that engine and override it setting by
# setting; they do not replace it:
# [engine_overrides.gzdoom]
# raw = """
# vid_maxfps=240
# """
)";

// Whether `path` is there. Only a definite "does not exist" is false: any other failure of the
// check is returned, so that a passing fault never makes setup write over the user's file.
base::Result<bool> Present(base::FileSystem& fs, const std::string& path) {
  auto exists = base::Exists(fs, path);
  if (!exists) return base::Fail(base::Errorf("initflow: check {}: {}", path, exists.error()));
  return *exists;
}

base::Status Mkdir(base::FileSystem& fs, const std::string& dir) {
  if (auto st = fs.MkdirAll(dir, 0755); !st) {
    return base::Fail(base::Errorf("initflow: mkdir {}: {}", dir, st.error()));
  }
  return {};
}

}  // namespace

std::string_view DefaultProfileTOML() { return kDefaultProfileTOML; }

base::Status Run(base::FileSystem& fs, const platform::Paths& paths) {
  for (const std::string& dir : {paths.data, paths.config, paths.cache, paths.EnginesDir(),
                                 paths.IWADsDir(), paths.DownloadsDir(), paths.ProfilesDir()}) {
    if (auto st = Mkdir(fs, dir); !st) return st;
  }
  const std::string config_path = paths.ConfigFile();
  auto present = Present(fs, config_path);
  if (!present) return base::Fail(present.error());
  if (!*present) {
    config::Config first;
    first.schema_version = config::kCurrentSchemaVersion;
    first.default_engines = {"dsda-doom", "gzdoom"};
    first.default_profile = config::kDefaultProfileName;
    // Asked again under the file's lock: another first run, or a writer that made the file, may
    // have been quicker, and its file (with a setting the user confirmed since) is kept.
    if (auto made = config::CreateIfMissing(fs, config_path, first); !made) {
      return base::Fail(base::Errorf("initflow: {}", made.error()));
    }
  }
  return EnsureDefaultProfile(fs, paths);
}

base::Status EnsureDefaultProfile(base::FileSystem& fs, const platform::Paths& paths) {
  auto initialised = Present(fs, paths.ConfigFile());
  if (!initialised) return base::Fail(initialised.error());
  if (!*initialised) return {};
  const std::string profile = paths.ProfileFile(config::kDefaultProfileName);
  auto present = Present(fs, profile);
  if (!present) return base::Fail(present.error());
  if (*present) return {};
  if (auto st = Mkdir(fs, paths.ProfilesDir()); !st) return st;
  if (auto st = fsutil::WriteFileAtomic(fs, profile, kDefaultProfileTOML, 0644); !st) {
    return base::Fail(base::Errorf("initflow: write {}: {}", profile, st.error()));
  }
  return {};
}

}  // namespace wadwick::initflow
