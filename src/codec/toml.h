// TOML for the program's own files: toml++ reads, and a small emitter of our own writes, because
// the files must come out in a fixed, readable layout that toml++'s writer cannot give (it sorts
// keys and quotes strings its own way).
//
// Writing a record
// ----------------
// Build a TomlTable for the document, add the record's fields in declaration order, then call
// EncodeToml. Each table writes its key/value lines first, in the order added, then its
// sub-tables and arrays of tables, in the order added, each headed by its full dotted name
// ("[engine_overrides.dsda-doom]", "[[entry]]") with one blank line before it; the first of
// them gets the blank line only when the table has key/value lines above it. A table with
// nothing in it is written as its header alone, so it reads back as a present, empty table.
//
//   codec::TomlTable doc;
//   doc.Integer("schema_version", 1).String("name", p.name);
//   doc.StringsIfSet("extends", p.extends);            // left out when empty
//   codec::TomlTable& video = doc.Table("video");
//   video.BoolIfSet("fullscreen", p.video.fullscreen);  // std::optional<bool>
//   video.FloatIfSet("gamma", p.video.gamma);           // written as 1.0, never as 1
//   doc.StringMap("keys", p.keys);                      // sub-table, keys sorted byte-wise
//   for (const auto& id : codec::SortedKeys(p.engine_overrides)) {
//     doc.Table("engine_overrides").Table(id).String("raw", p.engine_overrides.at(id).raw);
//   }
//   auto text = codec::EncodeToml(doc);  // fails on keys that would be written alike
//
// A record that is nested inside another file (a profile inside a session's snapshot) is best
// written by a function that fills a given table: `void EncodeProfile(const Profile&,
// codec::TomlTable&)` serves the profile file (with the document) and the session (with
// `doc.Table("snapshot").Table("profile")`) alike.
//
// Values: strings go in single quotes ('text') unless they hold a newline, a carriage return,
// an apostrophe or a control character other than tab; then they go in double quotes with
// escapes (\n, \r, \t, \", \\, \b, \f, \uXXXX). Invalid UTF-8 is written as U+FFFD, since TOML
// must be valid UTF-8. Integers are decimal; floats always carry a "." or an exponent (10.0,
// 0.5, 1e+21, nan, inf, -inf); date-times are UTC offset date-times
// (2024-05-01T12:30:00Z, 2024-05-01T12:30:00.25Z). Keys made only of A-Z, a-z, 0-9, "_" and
// "-" are written bare, any other key is quoted by the string rules.
//
// Each key is added once per table: adding a key/value again replaces its earlier value in its
// place, Table(key) again returns the same sub-table. An array of tables exists once its first
// element is appended; to write an empty list of records, add an empty array value instead.
//
// Reading a record
// ----------------
// ParseToml turns text into a toml++ table (or an error with line and column), and TomlReader
// reads typed fields from it: an absent key leaves the field as it is (so defaults survive),
// a key the record does not know is simply never asked for, and a value of the wrong type is
// an error naming the dotted key.
//
//   auto doc = codec::ParseToml(raw);
//   if (!doc) return base::Fail(base::Errorf("profiles.Load {}: {}", path, doc.error()));
//   codec::TomlReader r(*doc);
//   if (auto st = r.Read("name", p.name); !st) return ...;
//   auto video = r.Table("video");          // Result<std::optional<TomlReader>>
//   if (video && *video) (*video)->Read("gamma", p.video.gamma);  // std::optional<double>
#pragma once

#include <toml++/toml.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wadwick::codec {

using TomlTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// One value of a key/value line, rendered when it is made.
class TomlValue {
 public:
  static TomlValue String(std::string_view text);
  static TomlValue Integer(std::int64_t value);
  static TomlValue Float(double value);
  static TomlValue Bool(bool value);
  static TomlValue DateTime(TomlTime time);
  static TomlValue Array(const std::vector<TomlValue>& items);
  static TomlValue Strings(const std::vector<std::string>& items);

  // The value as it appears after "key = ".
  const std::string& Text() const { return text_; }

 private:
  explicit TomlValue(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// One table of a document (the document itself is the root table).
class TomlTable {
 public:
  TomlTable() = default;
  TomlTable(const TomlTable&) = delete;
  TomlTable& operator=(const TomlTable&) = delete;
  TomlTable(TomlTable&&) = default;
  TomlTable& operator=(TomlTable&&) = default;

  // Key/value lines, in the order added. Each returns *this for chaining.
  TomlTable& Add(std::string_view key, TomlValue value);
  TomlTable& String(std::string_view key, std::string_view value);
  TomlTable& Integer(std::string_view key, std::int64_t value);
  TomlTable& Float(std::string_view key, double value);
  TomlTable& Bool(std::string_view key, bool value);
  TomlTable& DateTime(std::string_view key, TomlTime time);
  TomlTable& Strings(std::string_view key, const std::vector<std::string>& items);

  // The same, leaving the key out when the value is empty (texts, lists) or unset (optionals).
  TomlTable& StringIfSet(std::string_view key, std::string_view value);
  TomlTable& StringsIfSet(std::string_view key, const std::vector<std::string>& items);
  TomlTable& IntegerIfSet(std::string_view key, const std::optional<std::int64_t>& value);
  TomlTable& IntegerIfSet(std::string_view key, const std::optional<int>& value);
  TomlTable& FloatIfSet(std::string_view key, const std::optional<double>& value);
  TomlTable& BoolIfSet(std::string_view key, const std::optional<bool>& value);

  // A sub-table, written after this table's key/value lines; the same one when asked again.
  TomlTable& Table(std::string_view key);
  // A new element of the array of tables `key` ("[[key]]"), written in the order appended.
  TomlTable& AppendTable(std::string_view key);

  // A sub-table `key` holding the map's entries as string values, keys sorted byte-wise; left
  // out when the map is empty.
  template <typename Map>
  TomlTable& StringMap(std::string_view key, const Map& map);

  bool empty() const { return entries_.empty(); }

 private:
  friend base::Result<std::string> EncodeToml(const TomlTable& root);
  enum class Kind { kValue, kTable, kArray };
  struct Entry {
    std::string key;
    Kind kind = Kind::kValue;
    std::string value;                               // kValue
    std::vector<std::unique_ptr<TomlTable>> tables;  // kTable: one; kArray: the elements
  };
  Entry& Slot(std::string_view key, Kind kind);
  base::Status Write(std::string& out, const std::string& path) const;

  std::vector<Entry> entries_;
};

// The document as TOML text. Fails only when two keys of one table would be written alike
// (they differ only in bytes that are not valid UTF-8, which are written as U+FFFD): such a
// document could not be read back.
base::Result<std::string> EncodeToml(const TomlTable& root);

// A bare key when it can be one, else the key quoted by the string rules.
std::string TomlKey(std::string_view key);

// The keys of any map-like container (std::map, std::unordered_map, ...), sorted byte-wise.
template <typename Map>
std::vector<std::string> SortedKeys(const Map& map) {
  std::vector<std::string> keys;
  keys.reserve(map.size());
  for (const auto& kv : map) keys.emplace_back(kv.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

template <typename Map>
TomlTable& TomlTable::StringMap(std::string_view key, const Map& map) {
  if (map.empty()) return *this;
  TomlTable& sub = Table(key);
  for (const auto& k : SortedKeys(map)) sub.String(k, map.find(k)->second);
  return *this;
}

// Sets one key of a TOML text in place, for files that the user may edit too: only the key's
// own line changes, and every other byte (comments, blank lines, keys this program does not
// know) stays as it was. `table` is the dotted path of the key's table (empty for the
// top-level table); `value` is the new value, or none to remove the key.
// - A present key gets the new value in place of its old one; what follows it on its line (a
//   comment) stays. A removed key goes with its line; a comment after it stays on that line.
// - A missing key is added as a line of its own after the last key/value line of its table
//   (right after the table's header when it has none); a missing table is added at the end of
//   the text, with its header. Added lines end as the text's lines do (CR LF or LF).
// - Removing a missing key changes nothing.
// Fails ("toml: cannot set|remove <key> of <table> in place: <why>") when the text does not
// parse, a table on the path is no table, or the key stands where it cannot be changed alone
// (removing a key of an inline table, adding one to it, a key that holds tables); and whenever
// the result would not read back as the old document with only that key changed.
base::Result<std::string> SetTomlKey(std::string_view text, const std::vector<std::string>& table,
                                     std::string_view key, const std::optional<TomlValue>& value);

// Parses a document. Errors read "line L, column C: <what is wrong>".
base::Result<::toml::table> ParseToml(std::string_view text);

// Typed reads from one parsed table (which must outlive the reader). Every Read leaves `out`
// untouched when the key is absent and fails with "<dotted key>: expected <type>, got <type>" on a
// value of another type.
class TomlReader {
 public:
  explicit TomlReader(const ::toml::table& table, std::string path = {});

  bool Has(std::string_view key) const;

  base::Status Read(std::string_view key, std::string& out) const;
  base::Status Read(std::string_view key, std::int64_t& out) const;
  base::Status Read(std::string_view key, int& out) const;     // fails outside int's range
  base::Status Read(std::string_view key, double& out) const;  // an integer is taken too
  base::Status Read(std::string_view key, bool& out) const;
  // A date-time, made UTC; one outside the time type's range (the nanoseconds of a 64-bit
  // count: 1677-09-21T00:12:44Z to 2262-04-11T23:47:16Z) is an error.
  base::Status Read(std::string_view key, TomlTime& out) const;
  base::Status Read(std::string_view key, std::vector<std::string>& out) const;
  // A table of string values.
  base::Status Read(std::string_view key, std::map<std::string, std::string>& out) const;
  // Present values set the optional; absent keys leave it as it is.
  template <typename T>
  base::Status Read(std::string_view key, std::optional<T>& out) const {
    if (!Has(key)) return {};
    T value{};
    if (auto st = Read(key, value); !st) return st;
    out = std::move(value);
    return {};
  }

  // The sub-table `key`; empty when absent; an error when `key` holds no table.
  base::Result<std::optional<TomlReader>> Table(std::string_view key) const;
  // Calls `fn` for every entry of the sub-table `key` whose value is a table (a map of
  // records), in key order; an entry that is no table is an error. Absent: no calls.
  base::Status ForEachTable(
      std::string_view key,
      const std::function<base::Status(const std::string&, const TomlReader&)>& fn) const;
  // Calls `fn` for every element of the array of tables `key`, in order.
  base::Status ForEachArrayTable(std::string_view key,
                                 const std::function<base::Status(const TomlReader&)>& fn) const;

  const ::toml::table& table() const { return *table_; }

 private:
  std::string PathOf(std::string_view key) const;
  base::Error TypeError(std::string_view key, std::string_view want, const ::toml::node& got) const;

  const ::toml::table* table_;
  std::string path_;
};

}  // namespace wadwick::codec
