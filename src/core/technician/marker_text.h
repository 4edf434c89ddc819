#pragma once
// Small readers of the tools' answers and the actions' parameters: a marker
// line's "key=value" token, and a text with one character taken out.

#include <optional>
#include <string>
#include <string_view>

namespace tovali {

// The value of the first white-space-separated token of `line` that starts
// with `key` followed by "=" (exact, case-sensitive). Empty when the token
// is just "key="; none when no token matches.
std::optional<std::string> read_marker_value(std::string_view line, std::string_view key);

// `text` without any occurrence of `c`.
std::string strip_char(std::string_view text, char c);

}  // namespace tovali
