// Differences between two flat sets of settings (key to value text), and their rendering as
// aligned lines for the user: what an engine changed in its configuration during a run, and how
// a session's recorded settings have drifted from the current ones.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace wadwick::configdiff {

enum class Kind : int { kChanged = 0, kAdded = 1, kRemoved = 2 };

// "changed", "added", "removed"; "?" for any other value.
std::string String(Kind kind);

struct Entry {
  std::string key;
  std::string before;  // empty for kAdded
  std::string after;   // empty for kRemoved
  Kind kind = Kind::kChanged;

  bool operator==(const Entry&) const = default;
};

// The keys whose values differ (byte comparison), were added or were removed, sorted by key in
// byte order; empty when the two sets are equal.
std::vector<Entry> Diff(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after);

// One line per entry: "  key  old → new", "  + key  new", "  - key  old", keys padded to the
// longest key's length in bytes (padding counts characters). Nothing for an empty list; the
// first write failure stops the output and is returned.
base::Status Format(base::Writer& out, const std::vector<Entry>& entries);

}  // namespace wadwick::configdiff
