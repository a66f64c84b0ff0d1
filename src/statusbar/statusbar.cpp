#include "statusbar/statusbar.h"

#include <fmt/format.h>

#include "base/path.h"
#include "base/strfmt.h"
#include "base/unicode.h"
#include "filelock/filelock.h"
#include "fsutil/fsutil.h"

namespace wadwick::statusbar {

bool IsBareFileName(std::string_view name) { return base::IsSafePathElement(name); }

bool IsValidChoice(std::string_view choice) {
  return choice.empty() || base::EqualFold(choice, kStatusBarNone) || IsBareFileName(choice);
}

bool ChoiceNames(std::string_view choice, std::string_view bar) {
  if (choice.empty() || IsNone(choice)) return false;
  return base::FileNameKey(choice) == base::FileNameKey(bar);
}

base::Result<std::string> ImportFile(base::FileSystem& fs, const platform::Paths& paths,
                                     const std::string& source) {
  std::string ext = base::Ext(source);
  std::string lower = base::ToLower(ext);
  if (lower != ".wad" && lower != ".pk3" && lower != ".pk7") {
    return base::Fail(base::Error::New(
        fmt::format("status bar must be a .wad/.pk3/.pk7 file, got {}", base::Quote(ext))));
  }
  auto data = fs.ReadFile(source);
  if (!data) return base::Fail(data.error());

  std::string name = base::Base(source);
  std::string target = paths.StatusBarFile(name);
  if (auto st = fs.MkdirAll(paths.StatusBarsDir(), 0755); !st) return base::Fail(st.error());
  // The look at what is stored and the write are one step for every other import, also of
  // another copy of the program: of two different files of one name only one is stored.
  auto guard = filelock::Lock(paths.StatusBarsDir());
  if (!guard) return base::Fail(guard.error());
  // A store file that cannot be read is simply replaced; one that can must hold the same bytes,
  // or a different status bar of the same name would silently change under its users.
  if (auto existing = fs.ReadFile(target); existing && *existing != *data) {
    return base::Fail(base::Error::New(
        fmt::format("a different {} already exists in the status-bar store; rename the file",
                    base::Quote(name))));
  }
  if (auto st = fsutil::WriteFileAtomic(fs, target, *data, 0644); !st) {
    return base::Fail(st.error());
  }
  return name;
}

namespace {

struct Choice {
  std::string name;   // empty: no status bar
  bool hard = false;  // the WAD's (or session's) own choice rather than a default
};

Choice EffectiveChoice(const std::string& per_wad, const std::string& per_iwad,
                       const std::string& per_engine, const std::string& global) {
  if (IsNone(per_wad)) return {"", true};
  if (!per_wad.empty()) return {per_wad, true};
  for (const std::string* d : {&per_iwad, &per_engine, &global}) {
    if (!d->empty()) return {*d, false};
  }
  return {};
}

}  // namespace

base::Result<Resolution> Resolve(const std::string& per_wad, const std::string& per_iwad,
                                 const std::string& per_engine, const std::string& global,
                                 const platform::Paths& paths, base::FileSystem& fs) {
  Choice choice = EffectiveChoice(per_wad, per_iwad, per_engine, global);
  if (choice.name.empty()) return Resolution{};
  // "." and ".." would name the store folder or its parent, which would then go to the engine
  // as a WAD.
  if (!IsBareFileName(choice.name)) {
    return base::Fail(base::Error::New(
        fmt::format("status bar name {} must be a bare filename", base::Quote(choice.name))));
  }
  std::string path = paths.StatusBarFile(choice.name);
  // Any failure of the check counts as missing, and so does an entry that is no regular file.
  if (auto info = fs.Stat(path); info && info->is_regular) return Resolution{path, true};
  if (choice.hard) {
    return base::Fail(base::Error::New(
        fmt::format("status bar {} not found in store ({})", base::Quote(choice.name), path)));
  }
  return Resolution{};
}

}  // namespace wadwick::statusbar
