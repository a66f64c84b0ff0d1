// The main window's observable state. A snapshot is a value: copying one is cheap because its
// lists are shared, and nothing a snapshot holds is ever changed once it has been handed out
// (every change builds new lists).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/deps.h"

namespace wadwick::gui {

// An immutable list shared between snapshot copies. It never holds a null list.
template <typename T>
class SharedList {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;

  SharedList() : items_(Empty()) {}
  SharedList(std::vector<T> items)  // NOLINT(google-explicit-constructor): a list is a list
      : items_(items.empty() ? Empty() : std::make_shared<const std::vector<T>>(std::move(items))) {
  }
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

  const std::vector<T>& Items() const { return *items_; }
  std::size_t size() const { return items_->size(); }
  bool empty() const { return items_->empty(); }
  const T& operator[](std::size_t i) const { return (*items_)[i]; }
  const T& back() const { return items_->back(); }
  const_iterator begin() const { return items_->begin(); }
  const_iterator end() const { return items_->end(); }
  // True when both share one list (a copy, not merely equal items).
  bool SameAs(const SharedList& other) const { return items_ == other.items_; }

  bool operator==(const SharedList& other) const {
    return items_ == other.items_ || *items_ == *other.items_;
  }

 private:
  static const std::shared_ptr<const std::vector<T>>& Empty() {
    static const auto* empty =
        new std::shared_ptr<const std::vector<T>>(std::make_shared<const std::vector<T>>());
    return *empty;
  }
  std::shared_ptr<const std::vector<T>> items_;
};

enum class InitState : int { kUninitialized = 0, kReady = 1 };

// One library row.
struct CatalogItem {
  std::string name;  // canonical name
  std::string title;
  std::string author;
  std::string year;
  std::string engine;      // engine id of the launch section
  std::string iwad;        // IWAD of the launch section
  std::string status_bar;  // the per-WAD status-bar choice
  std::string warp;        // the stored warp text

  bool operator==(const CatalogItem&) const = default;
};

// The detail pane of the selected WAD.
struct DetailSnapshot {
  CatalogItem item;  // only name, title, engine and iwad are filled
  std::string path;  // never filled
  std::vector<std::string> files;
  std::string launch_hint;

  bool operator==(const DetailSnapshot&) const = default;
};

struct EngineChoice {
  std::string id;  // empty for the automatic choice
  std::string display;

  bool operator==(const EngineChoice&) const = default;
};

enum class FileKind : int { kConfig = 0, kProfile = 1, kWAD = 2, kState = 3 };

// An editable file the window may open in the editor.
struct FileRef {
  FileKind kind = FileKind::kConfig;
  std::string label;
  std::string path;

  bool operator==(const FileRef&) const = default;
};

struct Snapshot {
  InitState init = InitState::kUninitialized;
  // Set from the presenter's creation until its first rebuild is published: only `init` is
  // known, the library, sessions and lists are not read yet.
  bool loading = false;
  SharedList<CatalogItem> catalog;  // the library as filtered by `filter`
  // The cataloged WADs the last rebuild could not read, left out of `catalog`.
  SharedList<UnreadableWAD> unreadable_wads;
  // The cataloged WADs that the last rebuild found could not be mended (still in `catalog`).
  SharedList<UnmendedWAD> unmended_wads;
  // The registered IWADs whose file the last rebuild found missing.
  SharedList<MissingIWAD> missing_iwads;
  std::string filter;
  std::string selected;  // canonical name of the selected WAD; empty: none
  std::shared_ptr<const DetailSnapshot> detail;
  SharedList<std::string> profiles;
  std::string default_profile;
  std::string default_iwad;
  SharedList<std::string> iwads;
  SharedList<EngineChoice> engines;
  SharedList<FileRef> config_files;
  std::string status;
  std::string error;  // empty: none
  // The generation that published `error`. The error stays in every later snapshot until it is
  // dismissed; a subscriber shows it once per publication, not once per snapshot.
  std::uint64_t error_generation = 0;
  std::string wad_config_text;
  SharedList<std::string> wad_text_files;
  SharedList<std::string> engine_output;  // the last complete lines, oldest first, at most 500
  SharedList<SessionRow> sessions;
  SharedList<std::string> status_bars;  // the bars present in the store
  // Grows with every publication. Snapshots reach subscribers on the publishing thread, so two
  // publications on two threads may arrive out of order; a subscriber drops a snapshot whose
  // generation is below one it has already seen.
  std::uint64_t generation = 0;

  // Set as `error_generation` by a change that publishes an error; the publication replaces it
  // with its own generation.
  static constexpr std::uint64_t kThisGeneration = ~std::uint64_t{0};
};

// The Engines dialog's state.
struct EngineSnapshot {
  std::vector<EngineRow> engines;
  std::string status;
  std::string error;  // empty: none

  bool operator==(const EngineSnapshot&) const = default;
};

// The Status Bars dialog's state.
struct StatusBarSnapshot {
  std::vector<StatusBarRow> rows;
  std::string global;                            // the global default choice
  std::map<std::string, std::string> by_iwad;    // IWAD name -> choice
  std::map<std::string, std::string> by_engine;  // engine id -> choice
  std::string status;
  std::string error;  // empty: none

  bool operator==(const StatusBarSnapshot&) const = default;
};

// Where a default status bar applies.
enum class StatusBarScopeKind : int { kGlobal = 0, kIWAD = 1, kEngine = 2 };

struct ScopeChoice {
  std::string label;
  StatusBarScopeKind kind = StatusBarScopeKind::kGlobal;
  std::string key;  // IWAD name or engine id; empty for the global scope

  bool operator==(const ScopeChoice&) const = default;
};

// One row of the Recommended WADs dialog.
struct RecommendedRow {
  std::string name;  // the WAD's catalog name
  std::string title;
  std::string author;
  std::string year;
  std::string iwad;
  std::string engine;
  std::string blurb;
  bool installed = false;    // a WAD of exactly this name is in the library
  bool installable = false;  // the list marks the entry as installable

  bool operator==(const RecommendedRow&) const = default;
};

}  // namespace wadwick::gui
