#include "registry/registry.h"

#include "base/unicode.h"

namespace wadwick::registry {

void Registry::Register(std::shared_ptr<engines::Engine> engine) {
  if (!engine) return;
  std::string id = base::ToLower(engine->ID());
  engines_[id] = std::move(engine);
}

std::shared_ptr<engines::Engine> Registry::Get(const std::string& id) const {
  auto it = engines_.find(base::ToLower(id));
  return it == engines_.end() ? nullptr : it->second;
}

std::vector<std::string> Registry::IDs() const {
  std::vector<std::string> ids;
  for (const auto& [id, engine] : engines_) ids.push_back(id);
  return ids;
}

std::vector<std::shared_ptr<engines::Engine>> Registry::All() const {
  std::vector<std::shared_ptr<engines::Engine>> all;
  for (const auto& [id, engine] : engines_) all.push_back(engine);
  return all;
}

engines::overrides::Lookup Registry::AsLookup() const {
  return
      [this](const std::string& id) -> std::shared_ptr<const engines::Runner> { return Get(id); };
}

Registry New() { return Registry(); }

}  // namespace wadwick::registry
