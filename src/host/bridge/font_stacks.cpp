#include "host/bridge/font_stacks.h"

#include <array>
#include <optional>
#include <vector>

#include "util/text.h"

namespace tovali::bridge {

namespace {

constexpr std::array<std::string_view, 11> kGenericFamilies = {"serif",    "sans-serif", "monospace",    "cursive",
                                                               "fantasy",  "system-ui",  "emoji",        "math",
                                                               "fangsong", "ui-serif",   "ui-sans-serif"};

bool is_generic(std::string_view name) {
  for (auto g : kGenericFamilies)
    if (name == g) return true;
  return name.starts_with("ui-");
}

// A family the engine may read as a keyword rather than a font name.
bool is_keyword(std::string_view name) { return is_generic(name) || name.starts_with("-"); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

struct Family {
  std::string_view text;  // as written
  std::string name;       // unquoted
  bool quoted = false;
};

bool plain_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ' ';
}

// One entry of a family list, or nothing when it is anything else
// (escapes, functions, var(), !important).
std::optional<Family> parse_family(std::string_view item) {
  item = trim(item);
  if (item.empty()) return std::nullopt;
  Family f{item, {}, false};
  if (item.front() == '"' || item.front() == '\'') {
    if (item.size() < 2 || item.back() != item.front()) return std::nullopt;
    std::string_view inner = item.substr(1, item.size() - 2);
    for (char c : inner)
      if (c == '"' || c == '\'' || c == '\\') return std::nullopt;
    f.name = std::string(inner);
    f.quoted = true;
    return f;
  }
  for (char c : item)
    if (!plain_ident_char(c)) return std::nullopt;
  f.name = std::string(item);
  return f;
}

// The value with its absent families left out, or nothing to keep it.
std::optional<std::string> trimmed_value(std::string_view value, const FamilyPresent& present,
                                         const KeywordRead& keyword_read) {
  std::vector<Family> families;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = value.find(',', start);
    auto f =
        parse_family(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!f) return std::nullopt;
    families.push_back(std::move(*f));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // A custom property is a font stack only when it reads as one: names
  // ending with a generic family.
  if (families.size() < 2 || families.back().quoted || !is_generic(families.back().name)) return std::nullopt;
  std::string out;
  bool dropped = false;
  for (std::size_t i = 0; i < families.size(); ++i) {
    const Family& f = families[i];
    bool keep =
        i + 1 == families.size() || (!f.quoted && is_keyword(f.name) && keyword_read(f.name)) || present(f.name);
    if (!keep) {
      dropped = true;
      continue;
    }
    if (!out.empty()) out += ", ";
    out += f.text;
  }
  if (!dropped) return std::nullopt;
  return out;
}

}  // namespace

bool every_keyword_read(std::string_view) { return true; }

std::string trim_font_stacks(std::string_view css, const FamilyPresent& present, const KeywordRead& keyword_read) {
  std::string out;
  out.reserve(css.size());
  std::size_t i = 0;
  while (i < css.size()) {
    // Comments pass through untouched.
    if (css.compare(i, 2, "/*") == 0) {
      std::size_t end = css.find("*/", i + 2);
      end = end == std::string_view::npos ? css.size() : end + 2;
      out.append(css.substr(i, end - i));
      i = end;
      continue;
    }
    // A declaration starts after "{" or ";": its name, a colon, a value
    // up to ";" or "}".
    char c = css[i];
    out += c;
    ++i;
    if (c != '{' && c != ';') continue;
    std::size_t colon = css.find_first_of(":;{}", i);
    if (colon == std::string_view::npos || css[colon] != ':') continue;
    std::string property = ascii_lower(trim(css.substr(i, colon - i)));
    if (property != "font-family" && !property.starts_with("--")) continue;
    std::size_t end = css.find_first_of(";{}", colon + 1);
    if (end == std::string_view::npos) continue;
    std::string_view raw = css.substr(colon + 1, end - colon - 1);
    if (raw.find("/*") != std::string_view::npos) continue;
    auto value = trimmed_value(trim(raw), present, keyword_read);
    if (!value) continue;
    // Keep the white space around the value as written.
    std::size_t lead = raw.find_first_not_of(" \t\r\n");
    std::size_t tail = raw.find_last_not_of(" \t\r\n");
    out.append(css.substr(i, colon + 1 - i));
    out.append(raw.substr(0, lead));
    out += *value;
    out.append(raw.substr(tail + 1));
    i = end;
  }
  return out;
}

}  // namespace tovali::bridge
