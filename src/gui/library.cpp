// The library: filtering, selection and the WAD operations.
#include "wads/library.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "base/strfmt.h"
#include "base/unicode.h"
#include "gui/internal.h"
#include "gui/presenter.h"
#include "wads/play/nomatch.h"

namespace wadwick::gui {

using internal::Missing;

std::shared_ptr<const DetailSnapshot> internal::DetailOf(const wads::Metadata& md) {
  auto detail = std::make_shared<DetailSnapshot>();
  detail->item.name = md.name;
  detail->item.title = md.title.empty() ? md.name : md.title;
  detail->item.engine = md.launch.engine;
  detail->item.iwad = md.launch.iwad;
  detail->files = md.files;
  detail->launch_hint = "wadwick play " + md.name;
  return detail;
}

// Waits for the turn of one per-WAD change and hands it on when done. Each WAD has turns of its
// own (its name in any letter case being the same WAD), numbered as the calls begin and served
// in that order: a lock alone would let a later call in first, and one order for all WADs would
// keep a change of one WAD waiting behind another's wait for another copy of the program.
class Presenter::WADChangeTurn {
 public:
  WADChangeTurn(Presenter& p, const std::string& wad) : p_(p), lane_(base::FoldCase(wad)) {
    std::unique_lock lock(p_.turn_mu_);
    // The entry stays while any call holds a number of it (see the destructor).
    WADTurns& turns = p_.turns_[lane_];
    const std::uint64_t mine = turns.taken++;
    ++p_.turns_taken_;
    p_.turn_cv_.notify_all();  // for whoever waits to see the changes under way
    p_.turn_cv_.wait(lock, [&] { return turns.serving == mine; });
  }
  ~WADChangeTurn() {
    {
      std::lock_guard lock(p_.turn_mu_);
      auto it = p_.turns_.find(lane_);
      if (++it->second.serving == it->second.taken) p_.turns_.erase(it);
    }
    p_.turn_cv_.notify_all();
  }
  WADChangeTurn(const WADChangeTurn&) = delete;
  WADChangeTurn& operator=(const WADChangeTurn&) = delete;

 private:
  Presenter& p_;
  const std::string lane_;
};

SharedList<CatalogItem> FilterCatalog(const SharedList<CatalogItem>& items,
                                      const std::string& filter) {
  if (filter.empty()) return items;
  const std::string needle = base::ToLower(filter);
  std::vector<CatalogItem> kept;
  for (const CatalogItem& item : items) {
    if (base::ToLower(item.name).find(needle) != std::string::npos ||
        base::ToLower(item.title).find(needle) != std::string::npos) {
      kept.push_back(item);
    }
  }
  return kept;
}

std::string LibraryProblemsSummary(const Snapshot& snapshot) {
  const std::size_t unreadable = snapshot.unreadable_wads.size();
  const std::size_t unmended = snapshot.unmended_wads.size();
  const std::size_t missing = snapshot.missing_iwads.size();
  auto wads = [](std::size_t n) { return fmt::format("{} {}", n, n == 1 ? "WAD" : "WADs"); };
  auto iwads = [](std::size_t n) {
    return n == 1 ? std::string("1 IWAD's file is missing")
                  : fmt::format("{} IWADs' files are missing", n);
  };
  const int kinds = (unreadable > 0) + (unmended > 0) + (missing > 0);
  if (kinds == 0) return "";
  if (kinds == 1) {
    // One problem alone is named; more of one kind are counted.
    if (unreadable == 1)
      return "WAD " + snapshot.unreadable_wads.Items().front().name + " could not be read";
    if (unmended == 1)
      return "WAD " + snapshot.unmended_wads.Items().front().name + " could not be mended";
    if (missing == 1)
      return "IWAD " + snapshot.missing_iwads.Items().front().name + "'s file is missing";
    if (unreadable > 0) return wads(unreadable) + " could not be read";
    if (unmended > 0) return wads(unmended) + " could not be mended";
    return iwads(missing);
  }
  // Several kinds are counted, each once; "WAD" is said once for the WADs.
  std::vector<std::string> parts;
  if (unreadable > 0) parts.push_back(wads(unreadable) + " could not be read");
  if (unmended > 0) {
    parts.push_back((unreadable > 0 ? std::to_string(unmended) : wads(unmended)) +
                    " could not be mended");
  }
  if (missing > 0) parts.push_back(iwads(missing));
  return fmt::format("{}", fmt::join(parts, ", "));
}

std::string PastedInput(std::string_view typed) {
  // Blanks around a pasted path are not part of it, and neither are the quotes Windows puts
  // around one: kept, either would turn a file into a search for strangers' WADs.
  std::string input = base::TrimSpace(typed);
  if (input.size() >= 2 && input.front() == '"' && input.back() == '"') {
    input = input.substr(1, input.size() - 2);
  }
  return input;
}

namespace {

// The status line after an add: what the pipeline noted, and whether anything was added.
std::string AddedStatus(const AddedWAD& added) {
  if (added.note.empty()) return "Added " + added.name;
  // "Already cataloged … using cached copy" says all there is: nothing was added.
  if (added.cached) return added.note;
  return "Added " + added.name + " — " + added.note;
}

}  // namespace

void Presenter::SetFilter(std::string text) {
  // The filtering runs under the lock so that the filter and the list it gives always belong
  // to the same library.
  Publish([&](::wadwick::gui::Snapshot& s) {
    s.catalog = FilterCatalog(full_catalog_, text);
    s.filter = std::move(text);
  });
}

void Presenter::Select(const std::string& name) {
  std::string text;
  std::vector<std::string> files;
  if (!name.empty() && deps_.wads) {
    if (auto t = deps_.wads->LoadConfig(name)) text = std::move(*t);
    if (auto f = deps_.wads->TextFiles(name)) files = std::move(*f);
  }
  Publish([&](::wadwick::gui::Snapshot& s) {
    s.selected = name;
    s.wad_config_text = std::move(text);
    s.wad_text_files = std::move(files);
    if (name.empty()) {
      s.detail = nullptr;
      return;
    }
    if (!deps_.catalog) return;
    // The one service call made under the lock: the reader never calls back.
    auto md = deps_.catalog->Get(name);
    if (!md) return;
    s.detail = internal::DetailOf(*md);
  });
}

base::Result<std::string> Presenter::AddWAD(const base::Context& ctx, const std::string& typed) {
  if (!deps_.play) return base::Fail(Missing("PlayRunner"));
  const std::string input = PastedInput(typed);
  if (auto st = RequireSetUp(); !st) {
    return base::Fail(Report(st.error(), "Could not add " + input));
  }
  SetStatus("Adding " + input + "…");
  auto added = deps_.play->Add(ctx, input);
  if (!added) {
    if (const auto* partial = internal::AddedAndKept(added.error())) {
      return base::Fail(ReportAddedBut(partial->name, added.error(), "Added " + partial->name));
    }
    const std::string failed = "Could not add " + input;
    // A suggestion is offered by the dialog itself; a box on top of it would only repeat it.
    const auto* nomatch = base::As<wads::play::NoMatchError>(added.error());
    if (nomatch != nullptr && nomatch->suggestion) {
      SetStatus(failed);
      return base::Fail(added.error());
    }
    return base::Fail(Report(added.error(), failed));
  }
  // The WAD is in the library even when the rebuild fails; the failure is shown.
  const std::string done = AddedStatus(*added);
  if (auto st = Rebuild(); !st) return base::Fail(Report(st.error(), done));
  SetStatus(done);
  return added->name;
}

base::Status Presenter::RemoveWAD(const std::string& name) {
  if (!deps_.wads) return base::Fail(Missing("WADManager"));
  WADChangeTurn turn(*this, name);
  if (auto st = deps_.wads->Remove(name); !st) {
    return base::Fail(Report(st.error(), "Could not remove " + name));
  }
  if (auto st = Rebuild(); !st) return base::Fail(Report(st.error(), "Removed " + name));
  SetStatus("Removed " + name);
  return {};
}

base::Status Presenter::SaveWADConfig(const std::string& name, const std::string& text,
                                      const std::string& shown) {
  if (!deps_.wads) return base::Fail(Missing("WADManager"));
  WADChangeTurn turn(*this, name);
  if (auto st = deps_.wads->SaveConfig(name, text, shown); !st) {
    return base::Fail(Report(st.error(), "Could not save " + name));
  }
  if (auto st = Rebuild(false, name); !st) return base::Fail(Report(st.error(), "Saved " + name));
  SetStatus("Saved " + name);
  return {};
}

base::Status Presenter::ReloadWAD(const std::string& name) {
  if (!deps_.wads) return base::Fail(Missing("WADManager"));
  // Read first: a file that cannot be read (a WAD removed in another window among them) must
  // not show as an empty one in place of the user's text.
  if (auto text = deps_.wads->LoadConfig(name); !text) {
    return base::Fail(Report(text.error(), "Could not reload " + name));
  }
  Select(name);
  return {};
}

base::Result<std::string> Presenter::ReadWADTextFile(const std::string& name,
                                                     const std::string& file_name) {
  if (!deps_.wads) return base::Fail(Missing("WADManager"));
  return deps_.wads->ReadTextFile(name, file_name);
}

base::Status Presenter::OpenWADFolder(const std::string& name) {
  if (!deps_.wads) return base::Fail(Missing("WADManager"));
  if (!deps_.editor) return base::Fail(Missing("EditorOpener"));
  const std::string failed = "Could not open the folder of " + name;
  auto dir = deps_.wads->DataDir(name);
  if (!dir) return base::Fail(Report(dir.error(), failed));
  if (dir->empty()) return base::Fail(Report(wads::NotInLibraryError(name), failed));
  if (auto st = deps_.editor->Open(*dir); !st) return base::Fail(Report(st.error(), failed));
  SetStatus("Opened the folder of " + name);
  return {};
}

base::Status Presenter::OpenInEditor(const std::string& path) {
  if (!deps_.editor) return base::Fail(Missing("EditorOpener"));
  bool listed = false;
  {
    std::lock_guard lock(mu_);
    for (const FileRef& f : snap_.config_files) {
      if (f.path == path) {
        listed = true;
        break;
      }
    }
  }
  // Only what the last rebuild offered may be opened: the path reaches the system's handler.
  if (!listed) {
    return base::Fail(base::Error::New(fmt::format(
        "gui: path {} is not allowed (not in Snapshot.ConfigFiles)", base::Quote(path))));
  }
  return deps_.editor->Open(path);
}

base::Status Presenter::SetWADField(const std::string& name, const std::string& value,
                                    std::string CatalogItem::*field, std::string_view what,
                                    const std::string& done,
                                    const std::function<base::Status()>& write) {
  if (!deps_.wads) return base::Fail(Missing("WADManager"));
  WADChangeTurn turn(*this, name);
  // Asked in turn, so the library row shows what every earlier change stored.
  {
    std::lock_guard lock(mu_);
    if (catalog_index_) {
      auto at = catalog_index_->find(name);
      if (at != catalog_index_->end() && full_catalog_[at->second].*field == value) return {};
    }
  }
  if (auto st = write(); !st) {
    return base::Fail(Report(base::Errorf("set {} for {}: {}", what, base::Quote(name), st.error()),
                             fmt::format("Could not set the {} of {}", what, name)));
  }
  // The value is stored even when the library cannot be read again; the failure is shown.
  if (auto st = Rebuild(false, name); !st) return base::Fail(Report(st.error(), done));
  SetStatus(done);
  return {};
}

base::Status Presenter::SetWADStatusBar(const std::string& name, const std::string& choice) {
  const std::string shown = choice.empty() ? "the default" : choice;
  return SetWADField(name, choice, &CatalogItem::status_bar, "status bar",
                     "Set the status bar of " + name + " to " + shown,
                     [&] { return deps_.wads->SetStatusBar(name, choice); });
}

base::Status Presenter::SetWADWarp(const std::string& name, const std::string& warp) {
  return SetWADField(
      name, warp, &CatalogItem::warp, "warp",
      warp.empty() ? "Cleared the warp of " + name : "Set the warp of " + name + " to " + warp,
      [&] { return deps_.wads->SetWarp(name, warp); });
}

}  // namespace wadwick::gui
