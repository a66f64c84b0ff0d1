// Reading and writing the profile's TOML tables, shared with the files that embed parts of a
// profile (a WAD's own gameplay and engine lines, a session's frozen profile).
//
// Integers are accepted where a number is expected; any other type mismatch fails, naming the
// key and its line. Keys the format does not know are ignored.
#pragma once

#include <toml++/toml.h>

#include <map>
#include <string>

#include "base/error.h"
#include "codec/toml.h"
#include "profiles/profile.h"

namespace wadwick::profiles {

// `where` is the dotted name of the table in the file ("" for the root, "snapshot.profile"),
// used to name keys in error messages.
base::Result<Profile> DecodeProfile(const toml::table& table, const std::string& where = "");
base::Result<Gameplay> DecodeGameplay(const toml::table& table,
                                      const std::string& where = "gameplay");
base::Result<std::map<std::string, EngineOverride>> DecodeEngineOverrides(
    const toml::table& table, const std::string& where = "engine_overrides");

// Writers filling a given table with the fields in declaration order: what is unset is left
// out, except that a profile always holds schema_version and name and always has its video,
// mouse, audio and gameplay tables (possibly empty).
void EncodeProfile(const Profile& profile, codec::TomlTable& table);
void EncodeGameplay(const Gameplay& gameplay, codec::TomlTable& table);
// One sub-table per engine id in byte order, its `raw` left out when empty.
void EncodeEngineOverrides(const std::map<std::string, EngineOverride>& overrides,
                           codec::TomlTable& table);

}  // namespace wadwick::profiles
