// A set-up library on disk as a user's grows it: what first-run setup writes, one installed
// engine, two IWADs, cataloged WADs with metadata as an idgames fetch leaves it (each with its
// per-WAD file and state.json entry), and sessions that each hold a whole resolved profile, as
// recorded ones do. Shared by the benchmarks that read or change such a library.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/fs.h"
#include "base/path.h"
#include "initflow/initflow.h"
#include "platform/platform.h"
#include "sample_session.h"
#include "sessions/sessions.h"
#include "state/state.h"
#include "wads/wads.h"

namespace wadwick::bench {

[[noreturn]] inline void DieWriting(const std::string& what) {
  std::fprintf(stderr, "sample library: %s\n", what.c_str());
  std::exit(1);
}

inline void CheckWritten(const base::Status& st, const char* what) {
  if (!st) DieWriting(std::string(what) + ": " + st.error().Message());
}

// The per-user roots below `dir`, as XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME there.
inline platform::Paths PathsUnder(const std::string& dir) {
  return {base::Join(dir, "data", "wadwick"), base::Join(dir, "config", "wadwick"),
          base::Join(dir, "cache", "wadwick")};
}

inline std::string SampleWADName(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "megawad-%04d", i);
  return buf;
}

inline void WriteSampleLibrary(const platform::Paths& paths, int wad_count, int session_count) {
  base::FileSystem& fs = base::OSFileSystem();
  CheckWritten(initflow::Run(fs, paths), "first-run setup");

  const std::string engine_dir = paths.EngineVersionDir("dsda-doom", "0.28.1");
  CheckWritten(fs.MkdirAll(engine_dir, 0755), "engine folder");
  auto st = state::Update(fs, paths.StateFile(), [&](state::State& s) {
    s.AddInstall("dsda-doom", {"0.28.1", "2026-01-02T03:04:05Z", engine_dir});
    s.SetCurrent("dsda-doom", "0.28.1");
    s.AddIWAD({"DOOM2", "DOOM2.WAD", std::string(64, 'a')});
    s.AddIWAD({"FREEDOOM2", "freedoom2.wad", std::string(64, 'b')});
    s.wads.reserve(static_cast<std::size_t>(wad_count));
    for (int i = 0; i < wad_count; ++i) {
      const std::string name = SampleWADName(i);
      s.wads.push_back({name, paths.WADDataDir(name), std::string(64, "0123456789abcdef"[i % 16])});
    }
    return base::Status();
  });
  if (!st) DieWriting("state.json: " + st.error().Message());

  for (int i = 0; i < wad_count; ++i) {
    wads::Metadata md;
    md.schema_version = wads::kCurrentSchemaVersion;
    md.name = SampleWADName(i);
    md.title = (i % 10 == 0 ? "Doom Megawad " : "Some Title ") + std::to_string(i);
    if (i % 3 == 0) {
      md.authors = {"Author A", "Author B"};
    } else {
      md.author = "An Author";
    }
    md.year = std::to_string(1994 + i % 30);
    md.description = "Thirty-two maps of tech bases and hell, made over many years by a team.";
    md.source = {"idgames", "idgames://levels/doom2/megawads/" + md.name + ".zip",
                 std::string(64, 'c')};
    md.launch.engine = "dsda-doom";
    md.launch.iwad = "DOOM2";
    if (i % 2 == 0) md.launch.complevel = 9;
    md.files = {md.name + ".wad", md.name + ".deh", md.name + ".txt"};
    if (i % 7 == 0) md.warp = "1";
    CheckWritten(wads::Save(fs, paths.WADFile(md.name), md), "per-WAD file");
    CheckWritten(fs.MkdirAll(paths.WADDataDir(md.name), 0755), "WAD folder");
  }

  sessions::Session s = SampleSession();
  for (int i = 0; i < session_count; ++i) {
    s.wad_name = SampleWADName(i % wad_count);
    s.id = s.wad_name;
    s.display_name = "Some Title " + std::to_string(i);
    s.snapshot.wad.files = {s.wad_name + ".wad", s.wad_name + ".deh"};
    s.created_at = sessions::Time(std::chrono::hours(24 * 365 * 55 + i));
    s.last_played_at = s.created_at + std::chrono::minutes(i % 97);
    CheckWritten(sessions::Save(fs, paths.SessionFile(s.id), s), "session file");
  }
}

}  // namespace wadwick::bench
