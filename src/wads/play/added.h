// The failures after which a caller that shows the library has to show it again. AddedError:
// a request whose WAD is in the library when a later step failed (the IWAD or the engine
// question declined, a missing default IWAD), cataloged by the request or found there already
// when the input was added again; the caller finds its name here (base::As<AddedError>) to
// show its row and say what is missing to play it. ErrNotCataloged: the WAD asked for is not
// in the library (any more).
#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "wads/library.h"

namespace wadwick::wads::play {

struct AddedError {
  std::string name;  // the catalog name of the WAD in the library
};

// `cause` marked as the failure of a request whose WAD `name` is in the library; its text and
// causes stay as they are, so it reads (and is recognised by identity) as before.
inline base::Error MakeAddedError(std::string name, base::Error cause) {
  std::string text = cause.Message();
  return base::Error::Typed(AddedError{std::move(name)}, std::move(text), std::move(cause));
}

// The error of a request for a cataloged WAD only (Request::cataloged) when the library holds
// no WAD of that name: the library's own (wads::NotInLibraryError), which every other action on
// a WAD that is gone fails with too.
inline const base::Error& ErrNotCataloged() { return wads::ErrNotInLibrary(); }

}  // namespace wadwick::wads::play
