// The presenter's service for the library's files: a WAD's per-WAD file (read, validated and
// replaced, changed field by field), the folder of its extracted files with their text files,
// and removing a WAD from the library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "gui/deps.h"
#include "platform/platform.h"

namespace wadwick::wadmgr {

class Manager : public gui::WADManager {
 public:
  Manager(platform::Paths paths, std::shared_ptr<base::FileSystem> fs);

  // Deletes the per-WAD file, then the WAD's folder (only when it lies inside the WADs folder),
  // then its state.json entry; a failing step leaves the later ones undone.
  base::Status Remove(const std::string& name) override;
  // The folder of the WAD's state.json entry (name compared without regard to case); empty when
  // it has none.
  base::Result<std::string> DataDir(const std::string& name) override;
  base::Result<std::string> LoadConfig(const std::string& name) override;
  // Refuses text that does not parse as a per-WAD file, a WAD no longer in the library (no
  // state.json entry or no per-WAD file) and a file that no longer holds `shown`, the text the
  // editor loaded; else writes the text unchanged, atomically. Decided under the file's lock.
  base::Status SaveConfig(const std::string& name, const std::string& text,
                          const std::string& shown) override;
  // The ".txt" files (any case) of the WAD's folder in byte order.
  base::Result<std::vector<std::string>> TextFiles(const std::string& name) override;
  base::Result<std::string> ReadTextFile(const std::string& name,
                                         const std::string& file_name) override;
  base::Status SetStatusBar(const std::string& name, const std::string& choice) override;
  base::Status SetWarp(const std::string& name, const std::string& warp) override;

 private:
  platform::Paths paths_;
  std::shared_ptr<base::FileSystem> fs_;
};

// The operating system's filesystem when `fs` is null.
std::shared_ptr<Manager> New(platform::Paths paths, std::shared_ptr<base::FileSystem> fs);

}  // namespace wadwick::wadmgr
