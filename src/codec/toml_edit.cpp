// Setting one key of a TOML text in place (SetTomlKey): the parser's source positions say
// where the key and its value stand, so every other byte of the text stays as it was.
#include <fmt/format.h>

#include <algorithm>

#include "base/strfmt.h"
#include "codec/toml.h"

namespace wadwick::codec {

namespace {

using base::Fail;

// Byte offsets of the parser's positions (1-based lines, columns counted in code points).
class Positions {
 public:
  explicit Positions(std::string_view text) : text_(text) {
    // The parser skips a byte order mark without counting it.
    starts_.push_back(text.starts_with("\xEF\xBB\xBF") ? 3 : 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') starts_.push_back(i + 1);
    }
  }

  std::size_t Offset(const ::toml::source_position& at) const {
    if (at.line == 0 || at.line > starts_.size()) return text_.size();
    std::size_t i = starts_[at.line - 1];
    for (::toml::source_index col = 1; col < at.column && i < text_.size() && text_[i] != '\n';
         ++col) {
      ++i;  // past the lead byte, then past the continuation bytes of its code point
      while (i < text_.size() && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
  }

  // The start of the line holding `offset`.
  std::size_t LineStart(std::size_t offset) const {
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    return it == starts_.begin() ? 0 : *(it - 1);
  }

  // Just past the line feed ending the line that holds `offset` (npos on the last line when it
  // has none).
  std::size_t NextLine(std::size_t offset) const {
    std::size_t nl = text_.find('\n', offset);
    return nl == std::string_view::npos ? nl : nl + 1;
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

bool IsBlank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

// A table written with a header line of its own ("[launch]"), as opposed to one made by dotted
// keys ("launch.engine = ...") or an inline one. The parser places a header table at its
// header; a table that only the header of a sub-table names ("[launch.sub]") counts as one,
// since key/value lines of its own cannot be added to it in place either.
bool IsHeaderTable(const ::toml::node& node, std::string_view text, const Positions& pos) {
  const ::toml::table* t = node.as_table();
  if (t == nullptr || t->is_inline()) return false;
  std::size_t at = pos.Offset(node.source().begin);
  return at < text.size() && text[at] == '[';
}

bool IsArrayOfHeaderTables(const ::toml::node& node) {
  const ::toml::array* a = node.as_array();
  if (a == nullptr || a->empty() || !a->is_array_of_tables()) return false;
  return !a->front().as_table()->is_inline();
}

// The end of the last key/value of `table` that lies on its own lines (its dotted keys
// included), or npos when it has none.
std::size_t LastValueEnd(const ::toml::table& table, std::string_view text, const Positions& pos) {
  std::size_t last = std::string_view::npos;
  for (auto&& [key, node] : table) {
    if (IsHeaderTable(node, text, pos) || IsArrayOfHeaderTables(node)) continue;
    std::size_t end;
    if (const ::toml::table* dotted = node.as_table(); dotted && !dotted->is_inline()) {
      end = LastValueEnd(*dotted, text, pos);
      if (end == std::string_view::npos) continue;
    } else {
      end = pos.Offset(node.source().end);
    }
    if (last == std::string_view::npos || end > last) last = end;
  }
  return last;
}

std::string DottedName(const std::vector<std::string>& table) {
  std::string out;
  for (const auto& part : table) {
    if (!out.empty()) out += '.';
    out += TomlKey(part);
  }
  return out;
}

}  // namespace

base::Result<std::string> SetTomlKey(std::string_view text, const std::vector<std::string>& table,
                                     std::string_view key, const std::optional<TomlValue>& value) {
  const std::string where =
      table.empty() ? std::string("the top-level table") : "table [" + DottedName(table) + "]";
  auto cannot = [&](std::string_view why) {
    return Fail(base::Errorf("toml: cannot {} {} of {} in place: {}", value ? "set" : "remove",
                             TomlKey(key), where, why));
  };
  auto doc = ParseToml(text);
  if (!doc) return Fail(doc.error());
  const Positions pos(text);
  const std::string newline = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const std::string line = value ? TomlKey(key) + " = " + value->Text() : std::string();

  // The table holding the key; null when it (or a table above it) is missing.
  const ::toml::table* holder = &*doc;
  for (const auto& part : table) {
    const ::toml::node* next = holder->get(part);
    if (next == nullptr) {
      holder = nullptr;
      break;
    }
    holder = next->as_table();
    if (holder == nullptr) return cannot(fmt::format("{} is not a table", TomlKey(part)));
  }

  std::string out(text);
  auto found = holder ? holder->find(key) : ::toml::table::const_iterator{};
  if (holder && found != holder->end()) {
    const ::toml::node& node = found->second;
    if (IsHeaderTable(node, text, pos) || IsArrayOfHeaderTables(node)) {
      return cannot("it holds tables");
    }
    const std::size_t begin = pos.Offset(node.source().begin);
    const std::size_t end = pos.Offset(node.source().end);
    if (value) {
      out.replace(begin, end - begin, value->Text());
    } else {
      // Only a key that starts its own line goes with its line; one inside an inline table or
      // after a dotted prefix cannot go without rewriting what is around it.
      const std::size_t key_begin = pos.Offset(found->first.source().begin);
      const std::size_t line_begin = pos.LineStart(key_begin);
      if (!IsBlank(text.substr(line_begin, key_begin - line_begin))) {
        return cannot("it shares its line with other keys");
      }
      const std::size_t next = pos.NextLine(end);
      std::string_view rest =
          text.substr(end, next == std::string_view::npos ? text.npos : next - end);
      std::size_t kept = rest.find_first_not_of(" \t\r\n");
      if (kept == std::string_view::npos) {
        // Nothing but the key on its line: the whole line goes.
        out.erase(line_begin, (next == std::string_view::npos ? text.size() : next) - line_begin);
      } else {
        // A comment after the value is the user's: it stays, on a line of its own.
        out.erase(line_begin, end + kept - line_begin);
      }
    }
  } else if (value) {
    if (holder == nullptr) {
      if (!out.empty() && !out.ends_with('\n')) out += newline;
      if (!out.empty()) out += newline;
      out += "[" + DottedName(table) + "]" + newline + line + newline;
    } else if (holder->is_inline()) {
      return cannot("it is an inline table");
    } else {
      std::size_t after = LastValueEnd(*holder, text, pos);
      std::size_t at;
      if (after != std::string_view::npos) {
        at = pos.NextLine(after);
      } else if (table.empty()) {
        at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
      } else {
        if (!IsHeaderTable(*holder, text, pos)) return cannot("it has no header line");
        at = pos.NextLine(pos.Offset(holder->source().begin));
      }
      if (at == std::string_view::npos) {
        out += newline + line + newline;
      } else {
        out.insert(at, line + newline);
      }
    }
  }

  // The text must now read as the old document with just this key changed: a layout that the
  // edit misjudged is refused rather than written.
  auto expected = *doc;
  ::toml::table* t = &expected;
  for (const auto& part : table) {
    t = t->insert(part, ::toml::table{}).first->second.as_table();
  }
  if (value) {
    auto parsed = ParseToml("v = " + value->Text());
    if (!parsed) return Fail(parsed.error());
    t->insert_or_assign(key, *parsed->get("v"));
  } else {
    t->erase(key);
  }
  auto reread = ParseToml(out);
  if (!reread || *reread != expected) return cannot("the text around it is laid out unusually");
  return out;
}

}  // namespace wadwick::codec
