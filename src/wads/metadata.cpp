/*
 * Reads, writes and edits a WAD's per-WAD TOML record (Metadata). Parse turns text into a Metadata
 * through Decode, which reads the top-level keys and then the optional source, launch, gameplay
 * and engine_overrides tables; Load reads a file and hands its text to Parse. Encode writes a
 * record back, leaving out keys that are not set, and Save writes that text atomically after
 * making its folder. SetField and Edit change a record's text in place rather than encoding it
 * again, and Edit does so under LockToChange. ApplyOverrides lays a record's gameplay and engine
 * overrides over a profile.
 */
#include <fmt/format.h>

#include "base/path.h"
#include "codec/toml.h"
#include "fsutil/fsutil.h"
#include "profiles/format.h"
#include "profiles/profiles.h"
#include "wads/commit.h"
#include "wads/library.h"
#include "wads/wads.h"

namespace wadwick::wads {

namespace {

using base::Fail;
using base::Status;

Status Decode(const toml::table& doc, Metadata& m) {
  codec::TomlReader r(doc);
  // Every Read in the list runs as the list is built, before any result is checked, so the error
  // returned is that of the first failing key in this order.
  for (auto st :
       {r.Read("schema_version", m.schema_version), r.Read("name", m.name),
        r.Read("title", m.title), r.Read("authors", m.authors), r.Read("author", m.author),
        r.Read("year", m.year), r.Read("description", m.description), r.Read("files", m.files),
        r.Read("warp", m.warp)}) {
    if (!st) return st;
  }

  // A failed result means the table is there but cannot be read; an empty optional means it is
  // absent, which leaves m.source as it was.
  auto source = r.Table("source");
  if (!source) return Fail(source.error());
  if (*source) {
    const codec::TomlReader& s = **source;
    for (auto st : {s.Read("kind", m.source.kind), s.Read("url", m.source.url),
                    s.Read("sha256", m.source.sha256)}) {
      if (!st) return st;
    }
  }

  auto launch = r.Table("launch");
  if (!launch) return Fail(launch.error());
  if (*launch) {
    if (auto st = DecodeLaunch(**launch, m.launch); !st) return st;
  }

  auto gameplay = r.Table("gameplay");
  if (!gameplay) return Fail(gameplay.error());
  if (*gameplay) {
    // A gameplay table that is present, even an empty one, sets m.gameplay, so an empty table
    // stays distinct from a missing one.
    auto g = profiles::DecodeGameplay((*gameplay)->table(), "gameplay");
    if (!g) return Fail(g.error());
    m.gameplay = std::move(*g);
  }

  auto overrides = r.Table("engine_overrides");
  if (!overrides) return Fail(overrides.error());
  if (*overrides) {
    auto o = profiles::DecodeEngineOverrides((*overrides)->table(), "engine_overrides");
    if (!o) return Fail(o.error());
    m.engine_overrides = std::move(*o);
  }
  return {};
}

}  // namespace

// Follows Decode's pattern for the launch table: the file's "statusbar" key fills status_bar, and
// the first failing key is the one reported.
base::Status DecodeLaunch(const codec::TomlReader& l, LaunchSpec& ls) {
  for (auto st : {l.Read("engine", ls.engine), l.Read("engine_version", ls.engine_version),
                  l.Read("iwad", ls.iwad), l.Read("complevel", ls.complevel),
                  l.Read("extra_args", ls.extra_args), l.Read("statusbar", ls.status_bar)}) {
    if (!st) return st;
  }
  return {};
}

// Mirrors DecodeLaunch's keys: engine and iwad are always written, and the rest only when set.
void EncodeLaunch(const LaunchSpec& launch, codec::TomlTable& t) {
  t.String("engine", launch.engine)
      .StringIfSet("engine_version", launch.engine_version)
      .String("iwad", launch.iwad)
      .IntegerIfSet("complevel", launch.complevel)
      .StringsIfSet("extra_args", launch.extra_args)
      .StringIfSet("statusbar", launch.status_bar);
}

// Each failure is prefixed "wads.Load <source>: ", the same prefix Load uses for a read failure,
// so the messages read alike whether the text came from disk or not.
base::Result<Metadata> Parse(std::string_view text, const std::string& source) {
  auto doc = codec::ParseToml(text);
  if (!doc) return Fail(base::Errorf("wads.Load {}: {}", source, doc.error()));
  Metadata m;
  // A zero here means the text had no schema_version key, which is told apart from a real version
  // below.
  m.schema_version = 0;
  if (auto st = Decode(*doc, m); !st) {
    return Fail(base::Errorf("wads.Load {}: {}", source, st.error()));
  }
  // With kCurrentSchemaVersion at 1, "schema_version = 2" fails as "schema_version 2 is newer than
  // supported 1".
  if (m.schema_version > kCurrentSchemaVersion) {
    return Fail(
        base::Error::New(fmt::format("wads.Load {}: schema_version {} is newer than supported {}",
                                     source, m.schema_version, kCurrentSchemaVersion)));
  }
  // A record without a version is taken as the current one.
  if (m.schema_version == 0) m.schema_version = kCurrentSchemaVersion;
  return m;
}

base::Result<Metadata> Load(base::FileSystem& fs, const std::string& path) {
  auto raw = fs.ReadFile(path);
  // The read error is wrapped rather than replaced, so a missing file still tests as not-exist
  // through the prefix.
  if (!raw) return Fail(base::Errorf("wads.Load {}: {}", path, raw.error()));
  return Parse(*raw, path);
}

// The source and launch tables and the files list are always written, even when files is empty;
// gameplay only when set, and engine overrides one table per id in sorted order.
base::Result<std::string> Encode(const Metadata& m) {
  codec::TomlTable doc;
  doc.Integer("schema_version", m.schema_version)
      .String("name", m.name)
      .StringIfSet("title", m.title)
      .StringsIfSet("authors", m.authors)
      .StringIfSet("author", m.author)
      .StringIfSet("year", m.year)
      .StringIfSet("description", m.description);
  doc.Table("source")
      .String("kind", m.source.kind)
      .StringIfSet("url", m.source.url)
      .StringIfSet("sha256", m.source.sha256);
  EncodeLaunch(m.launch, doc.Table("launch"));
  doc.Strings("files", m.files);
  doc.StringIfSet("warp", m.warp);
  if (m.gameplay) profiles::EncodeGameplay(*m.gameplay, doc.Table("gameplay"));
  for (const auto& id : codec::SortedKeys(m.engine_overrides)) {
    doc.Table("engine_overrides").Table(id).String("raw", m.engine_overrides.at(id).raw);
  }
  return codec::EncodeToml(doc);
}

Status Save(base::FileSystem& fs, const std::string& path, const Metadata& metadata) {
  // The folder is made before encoding, so it can be left behind even when encoding then fails.
  if (auto st = fs.MkdirAll(base::Dir(path), 0755); !st) return st;
  auto text = Encode(metadata);
  if (!text) return Fail(base::Errorf("wads.Save {}: {}", path, text.error()));
  // Written atomically, so a failed write or rename leaves the earlier file as it was.
  return fsutil::WriteFileAtomic(fs, path, *text, 0644);
}

base::Result<std::string> SetField(std::string_view text, const std::string& source, Field field,
                                   const std::string& value) {
  // The text is parsed first, so a text that is not a valid per-WAD file fails here with Parse's
  // error and is never edited.
  auto before = Parse(text, source);
  if (!before) return Fail(before.error());
  Metadata want = *before;
  std::vector<std::string> table;
  std::string_view key;
  if (field == Field::kWarp) {
    want.warp = value;
    key = "warp";
  } else {
    want.launch.status_bar = value;
    table = {"launch"};
    key = "statusbar";
  }
  // When the value is already the one asked for, the text comes back untouched, spacing and
  // quoting included.
  if (want == *before) return std::string(text);

  // An empty value is left out, as Save leaves it out; where the key cannot go alone (inside
  // an inline table) it keeps its line with the empty text, which reads the same.
  auto edited = codec::SetTomlKey(
      text, table, key,
      value.empty() ? std::nullopt : std::optional(codec::TomlValue::String(value)));
  if (!edited && value.empty()) {
    edited = codec::SetTomlKey(text, table, key, codec::TomlValue::String(value));
  }
  // Either attempt failing is reported with the prefix "wads: <source>: ".
  if (!edited) return Fail(base::Errorf("wads: {}: {}", source, edited.error()));
  return edited;
}

Status Edit(base::FileSystem& fs, const platform::Paths& paths, const std::string& name,
            const std::function<base::Result<std::string>(const std::string&)>& change) {
  // A commit of the WAD cut short is finished or undone first: undone later, it would put the
  // per-WAD file it replaced back over this change.
  auto locked = LockToChange(fs, paths, name);
  if (!locked) return Fail(locked.error());
  // An empty wad_file means there is no per-WAD file; the not-exist error names the path of the
  // known spelling.
  if (locked->wad_file.empty()) {
    return Fail(
        base::Errorf("wads.Load {}: {}", paths.WADFile(locked->spelling), base::ErrNotExist()));
  }
  const std::string& path = locked->wad_file;
  auto raw = fs.ReadFile(path);
  if (!raw) return Fail(base::Errorf("wads.Load {}: {}", path, raw.error()));
  auto changed = change(*raw);
  if (!changed) return Fail(changed.error());
  // When the change leaves the text as it was, nothing is written.
  if (*changed == *raw) return {};
  return fsutil::WriteFileAtomic(fs, path, *changed, 0644);
}

// Works on a copy, so the profile passed in is unchanged. For a profile with dsda-doom and gzdoom
// overrides and a record with only dsda-doom, the result takes the record's dsda-doom text and
// keeps the profile's gzdoom one.
profiles::Profile Metadata::ApplyOverrides(const profiles::Profile& profile) const {
  profiles::Profile out = profile;
  if (gameplay) out.gameplay = profiles::MergeGameplay(out.gameplay, *gameplay);
  if (!engine_overrides.empty()) {
    // The file's entry replaces the profile's whole raw text for that engine id, built-in
    // lines included; other engines keep theirs.
    std::map<std::string, profiles::EngineOverride> merged = out.engine_overrides;
    for (const auto& [id, o] : engine_overrides) merged[id] = o;
    out.engine_overrides = std::move(merged);
  }
  return out;
}

}  // namespace wadwick::wads
