// The presenter's service for the library's files: a WAD's per-WAD file (read, validated and
// replaced, changed field by field), the folder of its extracted files with their text files,
// and removing a WAD from the library.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "gui/deps.h"
#include "platform/platform.h"

namespace wadwick::wadmgr {

// Every change (Remove, SaveConfig and the two fields) fails with platform::ErrNotSetUp while
// config.toml is missing (decided before the WAD's lock is taken, so nothing is written and no
// folder is made), one of a WAD the library does not hold with wads::NotInLibrary (decided under
// the WAD's lock, once what a change of it cut short left is finished: the WAD is the one whose
// per-WAD file is there), and every change while the WADs' lock file cannot be used with the one
// text of wads::ErrWADLock, unwrapped.
class Manager : public gui::WADManager {
 public:
  Manager(platform::Paths paths, std::shared_ptr<base::FileSystem> fs);

  // Removes the WAD whole under its lock (wads::RemoveWAD): its folder (only the WAD's own
  // folder in the library) moves aside under a removal name first, then the per-WAD file and
  // the state.json entry go, then the moved folder. A removal cut short is finished by the next
  // start or the next commit of the WAD, and a removal begun earlier by this one. When nothing
  // was cut short its cost is one look at each of the two folders of the library and one
  // load-change-save of state.json.
  base::Status Remove(const std::string& name) override;
  // Called at each step of Remove; for tests that stop it there.
  void SetRemoveSeam(std::function<void(std::string_view step)> seam) {
    remove_seam_ = std::move(seam);
  }
  // The folder of the WAD's state.json entry (name compared without regard to case); empty when
  // it has none.
  base::Result<std::string> DataDir(const std::string& name) override;
  // The text of the WAD's per-WAD file, the WAD named in any letter case (wads::FindWADFile); a
  // missing file fails with wads::NotInLibrary.
  base::Result<std::string> LoadConfig(const std::string& name) override;
  // Refuses text that does not parse as a per-WAD file or that names the WAD otherwise than the
  // library does, a WAD no longer in the library (no per-WAD file, or a removal of it cut short,
  // which is finished now) and a file that no longer holds `shown`, the text the editor loaded;
  // else writes the text unchanged, atomically. Decided under the WAD's lock, once what a change
  // of the WAD cut short left is finished or undone (wads::LockToChange), so that no later undo
  // takes the text back.
  base::Status SaveConfig(const std::string& name, const std::string& text,
                          const std::string& shown) override;
  // The ".txt" files (any case) of the WAD's folder in byte order.
  base::Result<std::vector<std::string>> TextFiles(const std::string& name) override;
  // The file's text as UTF-8; a file that is not UTF-8 is read as Windows-1252.
  base::Result<std::string> ReadTextFile(const std::string& name,
                                         const std::string& file_name) override;
  // One field of the per-WAD file changed in place (wads::Edit: the WAD in any letter case,
  // mended first).
  base::Status SetStatusBar(const std::string& name, const std::string& choice) override;
  base::Status SetWarp(const std::string& name, const std::string& warp) override;

 private:
  platform::Paths paths_;
  std::shared_ptr<base::FileSystem> fs_;
  std::function<void(std::string_view)> remove_seam_;
};

// The operating system's filesystem when `fs` is null.
std::shared_ptr<Manager> New(platform::Paths paths, std::shared_ptr<base::FileSystem> fs);

}  // namespace wadwick::wadmgr
