// A sample library on disk (sample_library.h) in a folder of its own, with the program's
// services composed over it as the desktop program composes them. Shared by the benchmarks that
// drive the presenter over a real library.
#pragma once

#include <memory>
#include <string>

#include "base/tempdir.h"
#include "compose.h"
#include "sample_library.h"
#include "window_holder.h"

namespace wadwick::bench {

struct ComposedLibrary {
  base::ScopedDir dir;
  platform::Paths paths;
  shell::Composed composed;
};

// `prefix` names the temporary folder; the library holds `wad_count` WADs and a fifth as many
// sessions.
inline ComposedLibrary ComposeSampleLibrary(const std::string& prefix, int wad_count,
                                            std::shared_ptr<shell::WindowHolder> holder) {
  auto dir = base::ScopedDir::Make(prefix);
  if (!dir) DieWriting(dir.error().Message());
  const platform::Paths paths = PathsUnder(dir->path());
  WriteSampleLibrary(paths, wad_count, wad_count / 5);
  shell::ComposeOptions options;
  options.paths = paths;
  auto composed = shell::BuildDeps(std::move(holder), options);
  if (!composed) DieWriting("compose: " + composed.error().Message());
  return {std::move(*dir), paths, std::move(*composed)};
}

}  // namespace wadwick::bench
