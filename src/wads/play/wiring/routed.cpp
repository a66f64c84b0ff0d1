#include <fmt/format.h>

#include "base/fs.h"
#include "wads/play/classify.h"
#include "wads/play/wiring/wiring.h"

namespace wadwick::wads::play::wiring {

base::Result<std::vector<source::Match>> RoutedSource::Resolve(const base::Context& ctx,
                                                               const std::string& input) {
  // Catalog names are the pipeline's business; here every input is one of the sources' own.
  source::Source* src = idgames_.get();
  int idx = kSourceIdxIdgames;
  switch (Classify(input)) {
    case KindLocal:
      src = local_.get();
      idx = kSourceIdxLocal;
      break;
    case KindHTTP:
      src = http_.get();
      idx = kSourceIdxHTTP;
      break;
    case KindBareName:
      // A path with a typo must not become a search, whose hits are strangers' WADs.
      if (LooksLikePath(input)) {
        return base::Fail(base::Error::Wrap(base::ErrNotExist(), "file not found: " + input));
      }
      break;
    default:  // an "idgames://" reference
      break;
  }
  auto matches = src->Resolve(ctx, input);
  if (!matches) return base::Fail(matches.error());
  for (source::Match& m : *matches) m.source_idx = idx;
  return matches;
}

base::Result<source::FetchResult> RoutedSource::Fetch(const base::Context& ctx,
                                                      const source::Match& match) {
  switch (match.source_idx) {
    case kSourceIdxLocal:
      return local_->Fetch(ctx, match);
    case kSourceIdxHTTP:
      return http_->Fetch(ctx, match);
    case kSourceIdxIdgames:
      return idgames_->Fetch(ctx, match);
    default:
      return base::Fail(base::Error::New(
          fmt::format("RoutedSource.Fetch: bad source index {}", match.source_idx)));
  }
}

}  // namespace wadwick::wads::play::wiring
