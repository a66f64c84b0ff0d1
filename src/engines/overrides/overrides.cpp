#include "engines/overrides/overrides.h"

#include <fmt/format.h>

#include "base/strfmt.h"

namespace wadwick::engines::overrides {

base::Status Validate(const profiles::Profile& profile, const Lookup& lookup,
                      const std::vector<std::string>& registered) {
  // The map keeps its keys in byte order already.
  for (const auto& [id, override_lines] : profile.engine_overrides) {
    std::shared_ptr<const Runner> runner = lookup ? lookup(id) : nullptr;
    if (!runner) {
      return base::Fail(base::Errorf("engine_overrides: unknown engine {} (registered: {})",
                                     base::Quote(id), fmt::join(registered, ", ")));
    }
    if (auto st = runner->ValidateOverride(override_lines.raw); !st) {
      return base::Fail(base::Errorf("engine_overrides.{}: {}", id, st.error()));
    }
  }
  return {};
}

}  // namespace wadwick::engines::overrides
