// Finding a named file in a folder without regard to the case of its name.
#pragma once

#include <string>

#include "base/error.h"
#include "base/fs.h"

namespace wadwick::namedfile {

// The path of `name` + `ext` in `dir` (`ext` with its dot, ".toml"): the exact path when an
// entry of any kind is there; else the files (not folders) whose name ends in `ext` exactly
// and whose stem equals `name` under Unicode simple case folding, the first in byte order of
// their paths. Nothing found fails with an error that tests as base::IsNotExist and names the
// exact path tried.
base::Result<std::string> Resolve(base::FileSystem& fs, const std::string& dir,
                                  const std::string& name, const std::string& ext);

}  // namespace wadwick::namedfile
