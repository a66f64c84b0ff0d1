// The Recommended WADs dialog: the list with its cache, and installing an entry.
#include <chrono>
#include <set>
#include <utility>

#include "base/strfmt.h"
#include "gui/internal.h"
#include "gui/presenter.h"
#include "wads/play/added.h"

namespace wadwick::gui {

using internal::Missing;
using shared::wadmeta::WAD;

namespace {

// Time limit for the list fetch behind RecommendedList; a fetch started by InstallRecommended uses
// the caller's context instead.
constexpr std::chrono::seconds kRecommendedDeadline{10};

}  // namespace

// With no provider this returns an empty list, so every install name is then reported as not
// recommended. On success the listing replaces the cached recos_ under reco_mu_ and is returned; a
// failure leaves the cache as it was.
base::Result<std::vector<WAD>> Presenter::RecommendedEntries(const base::Context& ctx) {
  if (!deps_.recommended) return std::vector<WAD>{};
  // Fetched without the lock: two fetches may run at once, and the last to finish is kept.
  auto listing = deps_.recommended(ctx);
  if (!listing) return base::Fail(listing.error());
  std::lock_guard lock(reco_mu_);
  // This copy lets a later install work from the list already shown, even if the service fails
  // afterwards.
  recos_ = listing->wads;
  return std::move(listing->wads);
}

// A row counts as installed only when the catalog holds exactly the same name, so "Sunlust" does
// not mark "sunlust". A catalog listing failure returns before any fetch is made.
base::Result<std::vector<RecommendedRow>> Presenter::RecommendedList() {
  std::set<std::string> cataloged;
  if (deps_.catalog) {
    auto listed = deps_.catalog->List(nullptr);
    if (!listed) return base::Fail(listed.error());
    for (const wads::Metadata& md : *listed) cataloged.insert(md.name);
  }
  // The dialog waits for this, so it gets its own limit whoever asked.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kRecommendedDeadline);
  auto entries = RecommendedEntries(ctx);
  cancel();
  if (!entries) return base::Fail(entries.error());
  std::vector<RecommendedRow> rows;
  rows.reserve(entries->size());
  for (const WAD& w : *entries) {
    const auto& e = w.entry;
    rows.push_back({e.name, e.title, e.author, e.year, e.iwad, e.engine, e.blurb,
                    cataloged.count(e.name) > 0, w.installable});
  }
  return rows;
}

base::Result<std::string> Presenter::InstallRecommended(const base::Context& ctx,
                                                        const std::string& name) {
  if (!deps_.play) return base::Fail(Missing("PlayRunner"));
  std::vector<WAD> list;
  {
    std::lock_guard lock(reco_mu_);
    list = recos_;
  }
  // An empty cache means no fetch has succeeded yet, or the listing was empty, so the list is
  // fetched now with the caller's context.
  if (list.empty()) {
    auto fetched = RecommendedEntries(ctx);
    if (!fetched) return base::Fail(fetched.error());
    list = std::move(*fetched);
  }
  const WAD* found = nullptr;
  // The name match is exact and case-sensitive. found points into the local copy, which lives
  // until the method returns.
  for (const WAD& w : list) {
    if (w.entry.name == name) {
      found = &w;
      break;
    }
  }
  if (found == nullptr) {
    return base::Fail(base::Errorf("gui: {} is not a recommended WAD", base::Quote(name)));
  }
  if (!found->installable) {
    return base::Fail(base::Errorf("gui: {} is discovery-only — not yet verified for install",
                                   base::Quote(name)));
  }
  // An already cataloged WAD returns its name with no download and no status change.
  if (deps_.catalog && deps_.catalog->Get(name)) return name;

  const auto& e = found->entry;
  if (auto st = RequireSetUp(); !st) {
    return base::Fail(Report(st.error(), "Could not install " + e.title));
  }
  SetStatus("Installing " + e.title + "…");
  auto added = deps_.play->AddCurated(
      ctx, e.install, CuratedWAD{e.name, e.title, e.author, e.year, e.engine, e.iwad, e.sha256});
  if (!added) {
    // An AddedError names a WAD that was cataloged before the failure, so it goes to
    // ReportAddedBut with the "Installed" wording rather than "Could not install".
    if (const auto* partial = base::As<wads::play::AddedError>(added.error())) {
      return base::Fail(ReportAddedBut(partial->name, added.error(), "Installed " + e.title));
    }
    return base::Fail(Report(added.error(), "Could not install " + e.title));
  }
  // The WAD is in the library even when the rebuild fails; the failure is shown.
  if (auto st = Rebuild(); !st) {
    (void)Report(st.error(), "Installed " + e.title);
    return *added;
  }
  SetStatus("Installed " + e.title);
  return *added;
}

}  // namespace wadwick::gui
