#pragma once
// Strict JSON for every state file and every page call.
//
// nlohmann-json does the lexing; the rules it does not enforce by default are
// ours: a key given twice is an error (nlohmann keeps the last), a byte-order
// mark is an error (nlohmann skips it), nesting deeper than max_depth is an
// error, and writing never throws (invalid UTF-8 in a string becomes U+FFFD).
// Numbers keep their JSON kind: unsigned, negative integer or float.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace tovali {

// Objects keep the order their keys were inserted in, so records are written
// in their declared field order.
using Json = nlohmann::ordered_json;

struct JsonParseOptions {
  std::size_t max_depth = 128;
};

// Parses exactly one JSON value followed by nothing but white space.
Result<Json> parse_json(std::string_view text, JsonParseOptions options = {});

// Two-space indent, "key": value, [] and {} for empty containers.
std::string to_pretty_json(const Json& value);
// No white space at all.
std::string to_compact_json(const Json& value);

// The decoder's words for what a value is, as used in type-mismatch reasons:
// `string "abc"`, `integer `-1``, `floating point `1.5``, `boolean `true``,
// `null`, `sequence`, `map`.
std::string describe_json_value(const Json& value);

// Typed readers used by command arguments and record files. Each returns the
// decoder's reason on a mismatch, for example
// "invalid type: string \"true\", expected a boolean".
Result<bool> json_to_bool(const Json& v);
Result<std::string> json_to_string(const Json& v);
Result<std::uint32_t> json_to_u32(const Json& v);
Result<std::uint64_t> json_to_u64(const Json& v);
Result<std::vector<std::string>> json_to_string_list(const Json& v);
Result<std::vector<std::uint32_t>> json_to_u32_list(const Json& v);

// An array whose every element `conv` (const Json& -> Result<T>) accepts;
// the first refusal is the reason.
template <class T, class Conv>
Result<std::vector<T>> json_to_list(const Json& v, Conv conv) {
  if (!v.is_array()) return fail("invalid type: " + describe_json_value(v) + ", expected a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    TOVALI_TRY_ASSIGN(auto one, conv(e));
    out.push_back(std::move(one));
  }
  return out;
}

// A missing text is written as null.
inline Json json_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
inline Json json_or_null(const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// Returns a copy whose object keys (at every level) are in byte order, for
// bodies assembled from names at run time.
Json sorted_keys(const Json& value);

}  // namespace tovali
