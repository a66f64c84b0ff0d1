// Helpers shared by the presenter's source files.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string_view>

#include "base/error.h"
#include "gui/snapshot.h"
#include "wads/play/added.h"

namespace wadwick::gui::internal {

// The failure of an operation whose dependency was not given.
inline base::Error Missing(std::string_view interface_name) {
  return base::Error::New(fmt::format("gui: no {} wired", interface_name));
}

// The detail pane of a cataloged WAD's record.
std::shared_ptr<const DetailSnapshot> DetailOf(const wads::Metadata& md);

// The WAD an add left in the library when a later step failed (wads::play::AddedError); none
// when there is none, or when the configuration went meanwhile, taking the WAD with it.
const wads::play::AddedError* AddedAndKept(const base::Error& err);

// The outcome of a result without its value.
template <typename T>
base::Status StatusOf(const base::Result<T>& r) {
  if (!r) return base::Fail(r.error());
  return {};
}

}  // namespace wadwick::gui::internal
