/*
 * Fills the presenter's service interfaces for the desktop program. CatalogReader reads state.json
 * and the per-WAD files afresh through the file system and paths it was built with, and List is
 * Read with no text asked for. The three request builders turn the presenter's choices into play
 * pipeline requests, which PlayRunner hands to the player before reshaping the results for the
 * GUI. RealInitializer passes its calls to platform and initflow, WindowsEditor moves each open
 * onto the UI thread, and RealLogs gives an empty log path.
 */
#include "adapters.h"

#include <optional>
#include <string_view>
#include <utility>

#include "base/parallel.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "gui/presenter.h"
#include "initflow/initflow.h"
#include "iwads/iwads.h"
#include "state/state.h"
#include "ui_thread.h"
#include "wads/library.h"
#include "wads/wads.h"
#include "widgets.h"

namespace wadwick::shell {

namespace {

// Matched case-sensitively: "fast.toml" gives "fast", while "Fast.TOML" is skipped.
constexpr std::string_view kProfileExt = ".toml";

// Why the per-WAD file at `path` could not be loaded, without the path its error begins with.
std::string LoadReason(const base::Error& err, const std::string& path) {
  // The prefix is removed only when the message starts with it exactly. For a path P, "wads.Load
  // P: schema_version 99 is newer than supported 1" becomes "schema_version 99 is newer than
  // supported 1". Any other message is returned whole.
  const std::string prefix = "wads.Load " + path + ": ";
  const std::string& text = err.Message();
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

// Keeps the stored order. A state whose IWAD list is absent gives an empty vector.
std::vector<std::string> IWADNames(const state::State& st) {
  std::vector<std::string> names;
  if (st.iwads) {
    for (const auto& entry : *st.iwads) names.push_back(entry.name);
  }
  return names;
}

}  // namespace

CatalogReader::CatalogReader(std::shared_ptr<base::FileSystem> fs, platform::Paths paths)
    : fs_(std::move(fs)), paths_(std::move(paths)) {}

// The lookup's own error comes back unchanged, so a WAD with no file gives a not-exist error.
base::Result<wads::Metadata> CatalogReader::Get(const std::string& name) {
  // The name becomes a file name; ".." or a folder part would read outside the catalog.
  if (!base::IsSafePathElement(name)) {
    return base::Fail(base::Errorf("catalog: invalid WAD name {}", base::Quote(name)));
  }
  auto path = wads::FindWADFile(*fs_, paths_, name);
  if (!path) return base::Fail(path.error());
  return wads::Load(*fs_, *path);
}

// Reads state.json on every call, so it can fail in the same ways List does.
base::Result<std::vector<std::string>> CatalogReader::IWADs() {
  auto st = state::Load(*fs_, paths_.StateFile());
  if (!st) return base::Fail(st.error());
  return IWADNames(*st);
}

base::Result<std::vector<wads::Metadata>> CatalogReader::List(
    std::vector<gui::UnreadableWAD>* unreadable) {
  // An empty text_of never matches a name, so no file text is kept, and the text is dropped
  // anyway.
  auto read = Read(unreadable, "");
  if (!read) return base::Fail(read.error());
  return std::move(read->wads);
}

base::Result<gui::LibraryRead> CatalogReader::Read(std::vector<gui::UnreadableWAD>* unreadable,
                                                   const std::string& text_of) {
  // state.json is the largest file of the library: it is read once for the WADs and the IWADs.
  auto st = state::Load(*fs_, paths_.StateFile());
  if (!st) return base::Fail(st.error());
  // The per-WAD files are independent of each other: read and parsed on all cores, each into
  // its own slot, then gathered in the catalog's order.
  struct Slot {
    std::optional<wads::Metadata> md;
    std::optional<gui::UnreadableWAD> unreadable;
    std::optional<std::string> text;  // of `text_of` alone
  };
  // One slot per state entry, so that index i is both the input and the output position. Each task
  // writes only its own slot, which is why no lock is needed and why the gathered order is the
  // state's order.
  std::vector<Slot> read(st->wads.size());
  base::ParallelFor(read.size(), [&](std::size_t i) {
    const std::string& name = st->wads[i].name;
    // One unreadable record must not hide the rest of the library.
    if (!base::IsSafePathElement(name)) {
      read[i].unreadable = gui::UnreadableWAD{name, "", "its name is not a file name"};
      return;
    }
    const std::string path = paths_.WADFile(name);
    base::Result<wads::Metadata> md;
    // An exact byte comparison, so "ALPHA" does not pick the record "alpha".
    if (!text_of.empty() && name == text_of) {
      // The text shown beside the record is the very text the record was parsed from.
      auto raw = fs_->ReadFile(path);
      // As on the Load path below, a missing file is skipped without a report.
      if (!raw) {
        if (!base::IsNotExist(raw.error())) {
          // The read error's message is kept whole; LoadReason trims only the loader's messages.
          read[i].unreadable = gui::UnreadableWAD{name, path, raw.error().Message()};
        }
        return;
      }
      md = wads::Parse(*raw, path);
      // The text is kept only when the parsed record names the WAD asked for, so a file that
      // parses to another name gives no text.
      if (md && md->name == text_of) read[i].text = std::move(*raw);
    } else {
      md = wads::Load(*fs_, path);
    }
    if (md) {
      read[i].md = std::move(*md);
    } else if (!base::IsNotExist(md.error())) {
      // A missing file is a removal under way, or one the next start finishes.
      read[i].unreadable = gui::UnreadableWAD{name, path, LoadReason(md.error(), path)};
    }
  });
  gui::LibraryRead out;
  out.wads.reserve(read.size());
  // Gathered on this thread in slot order. If several entries share text_of's name, the last
  // slot's text wins.
  for (Slot& slot : read) {
    if (slot.md) out.wads.push_back(std::move(*slot.md));
    if (slot.text) out.text = std::move(slot.text);
    // Reports are appended to the caller's vector without clearing it. A null pointer drops them.
    if (slot.unreadable && unreadable != nullptr) unreadable->push_back(*slot.unreadable);
  }
  out.iwads = IWADNames(*st);
  // The missing-file check runs only when state.json holds an IWAD list.
  if (st->iwads) {
    for (iwads::MissingFile& m : iwads::MissingFiles(*fs_, paths_.IWADsDir(), *st->iwads)) {
      out.missing_iwads.push_back({std::move(m.name), std::move(m.path)});
    }
  }
  return out;
}

// Names come in the order ReadDir gives them. A folder named like a profile is skipped, and a bare
// ".toml" gives the empty name.
base::Result<std::vector<std::string>> CatalogReader::Profiles() {
  auto entries = fs_->ReadDir(paths_.ProfilesDir());
  if (!entries) return base::Fail(entries.error());
  std::vector<std::string> names;
  for (const auto& entry : *entries) {
    std::string_view name = entry.name;
    // The entry must end in ".toml" and must not be a folder.
    if (entry.is_dir || !name.ends_with(kProfileExt)) continue;
    names.emplace_back(name.substr(0, name.size() - kProfileExt.size()));
  }
  return names;
}

base::Result<std::vector<gui::UnmendedWAD>> CatalogReader::Unmended() {
  auto found = wads::UnmendedWADs(*fs_, paths_);
  if (!found) return base::Fail(found.error());
  std::vector<gui::UnmendedWAD> out;
  // Each unmended WAD is paired with the text wads::UnmendedText makes for it.
  for (const wads::UnmendedWAD& u : *found) out.push_back({u.name, wads::UnmendedText(u)});
  return out;
}

wads::play::Request SpawnRequest(const std::string& input, const gui::PlayOptions& options) {
  wads::play::Request req;
  req.input = input;
  // The Library's Play launches the row's WAD, and nothing else.
  req.cataloged = true;
  req.profile = options.profile;
  req.override_iwad = options.iwad;
  req.override_eng = options.engine;
  req.stdout_writer = options.output;
  req.stderr_writer = options.output;
  // gui::WarpArgs turns "1 5" into {"-warp", "1", "5"}. A blank warp gives no arguments.
  req.raw_args = gui::WarpArgs(options.warp);
  return req;
}

wads::play::Request AddRequest(const std::string& input) {
  wads::play::Request req;
  req.input = input;
  // A dry run launches nothing. Search makes the sources be resolved even for a name that is
  // already cataloged.
  req.dry_run = true;
  req.search = true;
  return req;
}

wads::play::Request CuratedRequest(const std::string& input, const gui::CuratedWAD& wad) {
  // Built on AddRequest, so it keeps the dry run and the search.
  wads::play::Request req = AddRequest(input);
  req.assume_draft_ok = true;
  req.curated = wads::play::CuratedMeta{wad.name,   wad.title, wad.author, wad.year,
                                        wad.engine, wad.iwad,  wad.sha256};
  return req;
}

PlayRunner::PlayRunner(std::shared_ptr<wads::play::Player> player) : player_(std::move(player)) {}

base::Result<gui::AddedWAD> PlayRunner::Add(const base::Context& ctx, const std::string& input) {
  auto res = player_->Run(ctx, AddRequest(input));
  if (!res) return base::Fail(res.error());
  // Only the canonical name, the note and whether a cached copy was used are passed on.
  return gui::AddedWAD{res->canonical_name, res->note, res->cached};
}

base::Result<std::string> PlayRunner::AddCurated(const base::Context& ctx, const std::string& input,
                                                 const gui::CuratedWAD& wad) {
  auto res = player_->Run(ctx, CuratedRequest(input, wad));
  if (!res) return base::Fail(res.error());
  return res->canonical_name;
}

base::Result<gui::Spawned> PlayRunner::RunSpawn(const base::Context& ctx, const std::string& input,
                                                const gui::PlayOptions& options) {
  auto spawned = player_->RunSpawn(ctx, SpawnRequest(input, options));
  if (!spawned) return base::Fail(spawned.error());
  gui::Spawned out;
  out.engine = std::move(spawned->engine);
  // The exit step's Status is dropped inside the wrapper. When the pipeline gives no exit step,
  // out.on_exit stays empty.
  if (spawned->on_exit) {
    out.on_exit = [on_exit = std::move(spawned->on_exit)] { (void)on_exit(); };
  }
  return out;
}

RealInitializer::RealInitializer(std::shared_ptr<base::FileSystem> fs, platform::Paths paths)
    : fs_(std::move(fs)), paths_(std::move(paths)) {}

base::Result<bool> RealInitializer::IsInitialized() { return platform::IsSetUp(*fs_, paths_); }

base::Status RealInitializer::Run(const base::Context&) { return initflow::Run(*fs_, paths_); }

base::Status WindowsEditor::Open(const std::string& path) {
  // Converted on the calling thread, before any hop to the UI thread.
  const QString target = ToQ(path);
  // Already on the UI thread, the call is made directly rather than queued and waited for.
  if (OnUIThread()) return interaction_.OpenPath(target);
  return RunOnUIAndWait([&] { return interaction_.OpenPath(target); });
}

// The name is ignored, and every call gives an empty path.
base::Result<std::string> RealLogs::OpenSessionLog(const std::string&) { return std::string(); }

}  // namespace wadwick::shell
