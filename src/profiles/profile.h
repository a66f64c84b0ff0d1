// The settings profile record: a named, layered set of play settings that the engine adapters
// render into engine configuration files.
//
// Every number and switch is optional, because "unset" must stay distinct from zero or false: an
// unset value is not written into the engine's configuration, so the engine keeps its own. An
// empty text, list or map counts as unset too.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wadwick::profiles {

// The profile file format version this build writes.
inline constexpr std::int64_t kCurrentSchemaVersion = 1;

struct Video {
  std::string resolution;  // "1920x1080"; empty: the launcher may ask the display probe
  std::optional<bool> fullscreen;
  std::optional<bool> vsync;
  std::optional<std::int64_t> fov;  // degrees
  std::optional<double> gamma;
  std::optional<bool> texture_filtering;
  std::optional<std::int64_t> ui_scale;

  bool operator==(const Video&) const = default;
};

struct Mouse {
  std::optional<double> sensitivity;
  std::optional<bool> invert_y;
  std::optional<double> acceleration;
  std::optional<bool> movement;  // vertical mouse motion moves forward and back

  bool operator==(const Mouse&) const = default;
};

struct Audio {
  std::optional<std::int64_t> music_volume;
  std::optional<std::int64_t> sfx_volume;
  // Loudness factor (0.0 to 1.0) of the plasma-rifle sound; unset: no quieter sound is made.
  std::optional<double> quiet_plasma;

  bool operator==(const Audio&) const = default;
};

struct Gameplay {
  std::string crosshair;  // a word for off, a shape number, or any other text for on
  std::optional<bool> autoaim;
  std::optional<bool> autorun;
  std::optional<bool> freelook;
  std::optional<bool> jump;
  std::optional<bool> crouch;
  std::optional<bool> pistol_start;
  std::string weapon_switch;  // carried and compared; no engine renders it
  std::string hud_style;      // carried and compared; no engine renders it
  std::optional<bool> autosave_on_level_start;
  std::string death_use_action;  // "default", "nothing" or "reload"

  bool operator==(const Gameplay&) const = default;
};

struct HUD {
  std::string stat_totals;  // "smart", "always" or "off"

  bool operator==(const HUD&) const = default;
};

struct Rewind {
  std::optional<std::int64_t> interval_seconds;  // 1 to 600

  bool operator==(const Rewind&) const = default;
};

// Raw configuration lines for one engine, appended to its configuration as they stand.
struct EngineOverride {
  std::string raw;

  bool operator==(const EngineOverride&) const = default;
};

struct Profile {
  std::int64_t schema_version = 0;  // 0: absent from the file
  std::string name;
  std::vector<std::string> extends;     // parents, merged in order (later ones win)
  std::vector<std::string> applies_to;  // carried through merges; nothing depends on it
  Video video;
  Mouse mouse;
  Audio audio;
  Gameplay gameplay;
  HUD hud;
  Rewind rewind;
  std::map<std::string, std::string> keys;                 // action name -> key name
  std::map<std::string, EngineOverride> engine_overrides;  // exact engine id -> raw lines

  bool operator==(const Profile&) const = default;
};

// The 29 action names of the key vocabulary, in their documented order. The `keys` map is not
// checked against it: each engine maps the names it knows.
const std::vector<std::string>& CanonicalKeyActions();

}  // namespace wadwick::profiles
