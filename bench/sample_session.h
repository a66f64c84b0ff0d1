// The session the session-store benchmarks write many times over: a played WAD with the built-in
// profile and a launch of its own, as a recorded play leaves it.
#pragma once

#include "profiles/profiles.h"
#include "sessions/sessions.h"

namespace wadwick::bench {

inline sessions::Session SampleSession() {
  sessions::Session s;
  s.schema_version = sessions::kCurrentSchemaVersion;
  s.play_count = 3;
  s.iwad_name = "DOOM2";
  s.engine_id = "dsda-doom";
  s.engine_version = "0.28.1";
  s.snapshot.profile = profiles::Builtin().value();
  s.snapshot.profile.name = "default";
  s.snapshot.wad.launch = {"dsda-doom", "", "DOOM2", 9, {"-fast"}, ""};
  return s;
}

}  // namespace wadwick::bench
