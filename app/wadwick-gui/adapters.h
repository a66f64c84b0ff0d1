// The presenter's services that the desktop program fills itself: reading the catalog, the play
// pipeline, first-run setup, opening files with their default program and the session log.
// Each holds only what it is built with and reads the files afresh on every call, so it may be
// called from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"
#include "gui/deps.h"
#include "interaction.h"
#include "platform/platform.h"
#include "wads/play/player.h"

namespace wadwick::shell {

// The library as state.json and the per-WAD files describe it.
class CatalogReader : public gui::CatalogReader {
 public:
  CatalogReader(std::shared_ptr<base::FileSystem> fs, platform::Paths paths);

  // The per-WAD file of the WAD of this name in any letter case (wads::FindWADFile); the
  // loader's error when it cannot be read.
  base::Result<wads::Metadata> Get(const std::string& name) override;
  // The registered IWAD names in stored order.
  base::Result<std::vector<std::string>> IWADs() override;
  // Every WAD of state.json, in its order, whose per-WAD file loads; a WAD whose file is
  // missing, unreadable, malformed or newer than this build is left out, and each of these but
  // the missing ones is told of in `unreadable` (when given), as is a stored name that cannot be
  // a file name. Only an unreadable state.json fails.
  base::Result<std::vector<wads::Metadata>> List(
      std::vector<gui::UnreadableWAD>* unreadable) override;
  // List and IWADs from one read of state.json, with the text of `text_of`'s per-WAD file as
  // its record was parsed from it, and the registered IWADs whose file the IWAD folder lacks
  // (iwads::MissingFiles).
  base::Result<gui::LibraryRead> Read(std::vector<gui::UnreadableWAD>* unreadable,
                                      const std::string& text_of) override;
  // The names of the profiles folder's "*.toml" files (that ending in lower case exactly), in
  // byte order; a missing folder is an error.
  base::Result<std::vector<std::string>> Profiles() override;
  // The WADs that could not be mended (wads::UnmendedWADs), each with what it tells the user.
  base::Result<std::vector<gui::UnmendedWAD>> Unmended() override;

 private:
  std::shared_ptr<base::FileSystem> fs_;
  platform::Paths paths_;
};

// The play pipeline's requests for the presenter's three uses.
// A launch of the WAD cataloged under `input` only: the options' profile, IWAD and engine as
// overrides, both engine streams to the options' writer and the warp as engine arguments.
wads::play::Request SpawnRequest(const std::string& input, const gui::PlayOptions& options);
// An add: a dry run that always searches the sources.
wads::play::Request AddRequest(const std::string& input);
// A recommended WAD: an add that takes the curated facts and accepts the draft unasked.
wads::play::Request CuratedRequest(const std::string& input, const gui::CuratedWAD& wad);

class PlayRunner : public gui::PlayRunner {
 public:
  explicit PlayRunner(std::shared_ptr<wads::play::Player> player);

  // The WAD's name with the pipeline's note.
  base::Result<gui::AddedWAD> Add(const base::Context& ctx, const std::string& input) override;
  base::Result<std::string> AddCurated(const base::Context& ctx, const std::string& input,
                                       const gui::CuratedWAD& wad) override;
  // The exit step records the session; its failure is dropped, as the engine has already run.
  base::Result<gui::Spawned> RunSpawn(const base::Context& ctx, const std::string& input,
                                      const gui::PlayOptions& options) override;

 private:
  std::shared_ptr<wads::play::Player> player_;
};

class RealInitializer : public gui::Initializer {
 public:
  RealInitializer(std::shared_ptr<base::FileSystem> fs, platform::Paths paths);

  // Whether config.toml exists; a failure other than its absence is returned.
  base::Result<bool> IsInitialized() override;
  // Creates the layout, config.toml and the default profile. The context is not used.
  base::Status Run(const base::Context& ctx) override;

 private:
  std::shared_ptr<base::FileSystem> fs_;
  platform::Paths paths_;
};

// Opens a file with the program associated with its type, or a folder in the file manager,
// through the interaction seam on the UI thread. The path is handed over as one argument (no
// command interpreter sees it) and the handler is not waited for.
class WindowsEditor : public gui::EditorOpener {
 public:
  explicit WindowsEditor(Interaction& interaction) : interaction_(interaction) {}
  base::Status Open(const std::string& path) override;

 private:
  Interaction& interaction_;
};

// The program writes no session log: every WAD's log path is empty.
class RealLogs : public gui::LogSink {
 public:
  explicit RealLogs(platform::Paths paths) : paths_(std::move(paths)) {}
  base::Result<std::string> OpenSessionLog(const std::string& name) override;

 private:
  platform::Paths paths_;  // unused
};

}  // namespace wadwick::shell
