#include <fmt/format.h>

#include "base/strfmt.h"
#include "codec/toml.h"
#include "statusbar/statusbar.h"

namespace wadwick::statusbar {

namespace {

// Release v2509 of the widescreen status-bar project; each pin is the SHA-256 of that file at
// that tag, so a changed or substituted download is refused.
constexpr std::string_view kCatalog = R"toml(# Downloadable widescreen status bars.

[[entry]]
name = 'doom_uwide.wad'
title = 'Doom & Doom II — ultra-wide'
url = 'https://github.com/NightFright2k19/doom_widehud/raw/v2509/iwad/doom_uwide.wad'
sha256 = 'e1d29d0ed7db6e7adbac97ffd34018cb35c26d8fb607ba7d57f7a1155f46d0c5'
size = 23652

[[entry]]
name = 'freedoom_uwide.wad'
title = 'Freedoom — ultra-wide'
url = 'https://github.com/NightFright2k19/doom_widehud/raw/v2509/iwad/freedoom_uwide.wad'
sha256 = '67594ebbd71a1a3fdcac5876154e82d43a2272f1be1fd5099ec446182bd26b84'
size = 23570

[[entry]]
name = 'chex_uwide.wad'
title = 'Chex Quest 3 — ultra-wide'
url = 'https://github.com/NightFright2k19/doom_widehud/raw/v2509/iwad/chex_uwide.wad'
sha256 = '1fd77cfe2f36ec3107659e85eaee80ef0cd257e9f6e77b044a1862242c459b2f'
size = 23570

[[entry]]
name = 'hacx_uwide.wad'
title = 'HacX — ultra-wide'
url = 'https://github.com/NightFright2k19/doom_widehud/raw/v2509/iwad/hacx_uwide.wad'
sha256 = '53d2bc74516d0868bf9ed798f205cbed3db5b58e0c71778c4519c90d513d28bb'
size = 23570

[[entry]]
name = 'harm1_uwide.wad'
title = 'Harmony — ultra-wide'
url = 'https://github.com/NightFright2k19/doom_widehud/raw/v2509/iwad/harm1_uwide.wad'
sha256 = 'f13d8461b9e87c8e2fa7d50d555e160cdd5b3ce8a3c8ca3d20897d065ee6c5a5'
size = 23570

[[entry]]
name = 'id1_uwide.wad'
title = 'Legacy of Rust — ultra-wide'
url = 'https://github.com/NightFright2k19/doom_widehud/raw/v2509/iwad/id1_uwide.wad'
sha256 = 'b3d2d1d30b74cb84d74e90793a7f9b7232803f46d86aae09306da69f7575b176'
size = 23652

[[entry]]
name = 'rekkr_uwide.wad'
title = 'REKKR — ultra-wide'
url = 'https://github.com/NightFright2k19/doom_widehud/raw/v2509/iwad/rekkr_uwide.wad'
sha256 = 'c5829d9db0c5ce9dc69ffbd2d4443e2628dd74fa27d729d2b6e809b6e1fa5328'
size = 31524
)toml";

}  // namespace

std::string_view CatalogText() { return kCatalog; }

base::Result<std::vector<CatalogEntry>> Catalog() { return ParseCatalog(kCatalog); }

base::Result<std::vector<CatalogEntry>> ParseCatalog(std::string_view text) {
  auto doc = codec::ParseToml(text);
  if (!doc) return base::Fail(base::Errorf("statusbar: parse catalog: {}", doc.error()));
  std::vector<CatalogEntry> entries;
  codec::TomlReader root(*doc);
  auto st = root.ForEachArrayTable("entry", [&](const codec::TomlReader& r) -> base::Status {
    CatalogEntry e;
    for (auto s : {r.Read("name", e.name), r.Read("title", e.title), r.Read("iwad", e.iwad),
                   r.Read("url", e.url), r.Read("sha256", e.sha256), r.Read("size", e.size_hint)}) {
      if (!s) return s;
    }
    entries.push_back(std::move(e));
    return {};
  });
  if (!st) return base::Fail(base::Errorf("statusbar: parse catalog: {}", st.error()));
  for (const auto& e : entries) {
    if (!IsBareFileName(e.name)) {
      return base::Fail(base::Error::New(fmt::format(
          "statusbar: catalog entry name {} must be a bare filename", base::Quote(e.name))));
    }
  }
  return entries;
}

}  // namespace wadwick::statusbar
