// The order of version strings ("0.28.1", "v4.12.2", "1.0.0-rc.2"): dotted numeric parts
// compare as numbers, other parts in byte order, and a pre-release comes before its release.
//
// Compare is not a strict weak order: for "2", "10" and "1a" it says 2 < 10 and 10 < 1a but
// 1a < 2. std::sort, std::set and std::map with it are therefore undefined behaviour; sort
// versions only with Sort below, which stays memory-safe for any comparator.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wadwick::shared::version {

// -1 when a comes before b, 0 when they are equal, 1 when a comes after b.
int Compare(std::string_view a, std::string_view b);

// The order of this program's own release versions, on their numbers alone: an optional leading
// "v" (or "V"), then one to three dot-separated decimal numbers (a missing one counts as 0),
// then nothing or a build suffix starting with "-" or "+", which is metadata and ignored. So
// "v1.5.0-20240601-abc" equals "1.5.0", and a build never looks older than its own release.
// A text not of that form is read as Compare reads it (a core split at dots, then a pre-release
// after the first "-", which puts it before the same core without one), except that a core part
// has one place whatever it meets: the empty part first, then numbers by value, then other text
// in byte order ("1.5.0.1" after "1.5.0", "nightly" after every number, "" before them all).
// Unlike Compare this is a total order over every text, so sorting with it is sound and versions
// it calls equal compare the same against every other: the two forms are never mixed part by
// part, only through these keys.
int CompareRelease(std::string_view a, std::string_view b);

// Sorts `items` stably by `before(x, y)` ("x goes before y") with a merge sort that only ever
// touches elements inside the vector, whatever the comparator answers (a comparator that is not
// a strict weak order gives some permutation of the items, never a crash).
template <typename T, typename Before>
void Sort(std::vector<T>& items, Before before) {
  const std::size_t n = items.size();
  if (n < 2) return;
  std::vector<T> buf(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        // Take from the right run only when it strictly goes first: keeps the sort stable.
        if (before(items[j], items[i])) {
          buf[k++] = std::move(items[j++]);
        } else {
          buf[k++] = std::move(items[i++]);
        }
      }
      while (i < mid) buf[k++] = std::move(items[i++]);
      while (j < hi) buf[k++] = std::move(items[j++]);
    }
    items.swap(buf);
  }
}

// Versions oldest first, or newest first.
void SortAscending(std::vector<std::string>& versions);
void SortDescending(std::vector<std::string>& versions);

}  // namespace wadwick::shared::version
