// The failure of a request whose WAD was cataloged before a later step failed (the IWAD or the
// engine question declined, a missing default IWAD): the WAD is in the library all the same, and
// a caller that shows the library finds its name here (base::As<AddedError>) to show its row and
// say what is missing to play it.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace wadwick::wads::play {

struct AddedError {
  std::string name;  // the catalog name of the WAD that was added
};

// `cause` marked as the failure after the commit of `name`; its text and causes stay as they
// are, so it reads (and is recognised by identity) as before.
inline base::Error MakeAddedError(std::string name, base::Error cause) {
  std::string text = cause.Message();
  return base::Error::Typed(AddedError{std::move(name)}, std::move(text), std::move(cause));
}

}  // namespace wadwick::wads::play
