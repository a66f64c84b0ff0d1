#include "engines/dsda/dsda.h"
#include "engines/gzdoom/gzdoom.h"
#include "registry/registry.h"
#include "sys/curl_client.h"

namespace wadwick::registry {

Registry Default() {
  Registry reg;
  auto http = sys::DefaultHTTPClient();
  reg.Register(std::make_shared<engines::dsda::Engine>(http));
  reg.Register(std::make_shared<engines::gzdoom::Engine>(http));
  return reg;
}

}  // namespace wadwick::registry
