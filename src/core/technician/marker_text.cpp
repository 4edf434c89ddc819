/*
 * Reads UTF-8 text without changing it: one function walks the tokens of a line to find a value,
 * the other copies every byte but the one to drop.
 */
#include "core/technician/marker_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "util/text.h"

namespace tovali {

std::optional<std::string> read_marker_value(std::string_view line, std::string_view key) {
  const auto* p = reinterpret_cast<const uint8_t*>(line.data());
  const auto len = static_cast<int32_t>(line.size());
  // `i` must be below `len`. `next` moves past ill-formed bytes too, so the scan always gets on.
  auto space_at = [&](int32_t i, int32_t& next) {
    UChar32 c;
    next = i;
    U8_NEXT(p, next, len, c);
    return is_unicode_white_space(c);
  };
  int32_t i = 0;
  while (i < len) {
    int32_t next;
    if (space_at(i, next)) {
      i = next;
      continue;
    }
    int32_t start = i;
    while (i < len && !space_at(i, next)) i = next;
    std::string_view token = line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    // The size test comes first so that token[key.size()] exists. For the key "port", "port="
    // gives "" and "ports=1" is no match.
    if (token.size() > key.size() && token.substr(0, key.size()) == key && token[key.size()] == '=')
      return std::string(token.substr(key.size() + 1));
  }
  return std::nullopt;
}

std::string strip_char(std::string_view text, char c) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text)
    if (ch != c) out += ch;
  return out;
}

}  // namespace tovali
