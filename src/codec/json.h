// JSON for the program's own files, over nlohmann-json.
//
// Writing a record: build an nlohmann::ordered_json per record, adding fields in declaration
// order (ordered_json keeps insertion order); for a map, add its keys in byte order (iterating
// a std::map<std::string, ...> gives that order). Then EncodeJson lays it out: two-space (or
// any) indentation or one compact line, no newline after the last brace, "<", ">" and "&"
// written as \u003c, \u003e, \u0026 and U+2028, U+2029 as \u2028, \u2029 (so the text is safe
// to embed in HTML or JavaScript), and invalid UTF-8 written as U+FFFD instead of failing.
//
//   nlohmann::ordered_json j;
//   j["schema_version"] = s.schema_version;
//   j["engines"] = nlohmann::ordered_json::object();
//   for (const auto& [id, e] : s.engines) j["engines"][id] = EncodeEngine(e);
//   std::string text = codec::EncodeJson(j, 2);
//
// Reading a record: ParseJson, then a JsonReader over each object. A reader finds a key
// exactly, or else a key that differs only in letter case (Unicode simple case folding); it
// treats null like an absent key (the field keeps its value), so null is accepted for lists and
// maps; keys the record does not ask for are ignored; a value of another type is an error
// naming the key's path ("engines.gzdoom.versions[0].path: expected string, got number").
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wadwick::codec {

// `value` as text by the rules above; `indent` < 0 gives one compact line.
std::string EncodeJson(const nlohmann::ordered_json& value, int indent = -1);

// Parses one JSON value (nothing may follow it). Invalid UTF-8 is read as U+FFFD rather than
// refused. Errors carry nlohmann's description with line and column.
base::Result<nlohmann::json> ParseJson(std::string_view text);

// Typed reads from one JSON object (which must outlive the reader).
class JsonReader {
 public:
  // Fails when `value` is neither an object nor null (null reads as an empty object).
  static base::Result<JsonReader> Of(const nlohmann::json& value, std::string path = {});

  // The value under `key`: the exact key when present (even when null), else the first key in
  // byte order that equals it under case folding; nullptr when absent or null.
  const nlohmann::json* Find(std::string_view key) const;

  base::Status Read(std::string_view key, std::string& out) const;
  base::Status Read(std::string_view key, std::int64_t& out) const;
  base::Status Read(std::string_view key, int& out) const;
  base::Status Read(std::string_view key, double& out) const;
  base::Status Read(std::string_view key, bool& out) const;
  base::Status Read(std::string_view key, std::vector<std::string>& out) const;
  base::Status Read(std::string_view key, std::map<std::string, std::string>& out) const;
  // Present, non-null values set the optional.
  template <typename T>
  base::Status Read(std::string_view key, std::optional<T>& out) const {
    if (Find(key) == nullptr) return {};
    T value{};
    if (auto st = Read(key, value); !st) return st;
    out = std::move(value);
    return {};
  }

  // Calls `fn` for every element of the array under `key`, with the element's path for
  // messages. Returns false (and makes no call) when the key is absent or null.
  base::Result<bool> ForEachElement(
      std::string_view key,
      const std::function<base::Status(const nlohmann::json&, const std::string&)>& fn) const;
  // Calls `fn` for every entry of the object under `key` (a map; its keys are data and are
  // matched by nobody), in key order. Returns false when the key is absent or null.
  base::Result<bool> ForEachMember(
      std::string_view key,
      const std::function<base::Status(const std::string&, const nlohmann::json&,
                                       const std::string&)>& fn) const;

  const std::string& path() const { return path_; }

 private:
  JsonReader(const nlohmann::json* object, std::string path)
      : object_(object), path_(std::move(path)) {}
  std::string PathOf(std::string_view key) const;

  const nlohmann::json* object_;  // nullptr for a null value
  std::string path_;
};

// "<path>: expected <want>, got <type of value>".
base::Error JsonTypeError(const std::string& path, std::string_view want,
                          const nlohmann::json& value);

}  // namespace wadwick::codec
