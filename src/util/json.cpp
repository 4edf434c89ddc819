/*
 * Turns JSON text into a tree under stricter rules than nlohmann's own, prints trees back, and
 * reads typed values out of them with worded reasons on a mismatch. The parser sends events to a
 * builder that grows the tree in place and keeps a stack of open containers. When a rule is broken
 * the builder stores its message and returns false, which ends the parse, and parse_json turns
 * that message into the failed Result. The json_to_ readers work on a finished tree and share
 * describe_json_value for their wording.
 */
#include "util/json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_set>
#include <vector>

#include "util/text.h"

namespace tovali {
namespace {

// Objects with more keys than this get a hash set for the duplicate check, so
// a hostile object with many keys stays linear.
constexpr std::size_t kLinearKeyCheckLimit = 16;

class StrictDomBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  StrictDomBuilder(Json& root, std::size_t max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool b) { return put(Json(b)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& s) { return put(Json(std::move(s))); }
  // The parser's event interface demands this handler, though JSON text has no binary values to
  // trigger it.
  bool binary(binary_t&) {
    error_ = "binary values are not JSON";
    return false;
  }

  bool start_object(std::size_t) { return open(Json::object()); }
  // Checks the key against the members already placed in the innermost open object, then parks it
  // until the value's event arrives and place() joins the two.
  bool key(string_t& k) {
    Frame& f = stack_.back();
    auto& members = static_cast<Json::object_t::Container&>(f.node->get_ref<Json::object_t&>());
    bool dup = false;
    if (members.size() < kLinearKeyCheckLimit) {
      for (const auto& m : members)
        if (m.first == k) {
          dup = true;
          break;
        }
    } else {
      // An empty set means the object has just reached the limit: the first 16 keys are compared
      // one by one, and the 17th loads those 16 into the set before it is looked up. From then on
      // a key costs one hash lookup.
      if (f.keys.empty())
        for (const auto& m : members) f.keys.insert(m.first);
      // insert() copies `k` and reports whether it was new, so this must come before the move into
      // pending_key.
      dup = !f.keys.insert(k).second;
    }
    if (dup) {
      error_ = "duplicate key \"" + k + "\"";
      return false;
    }
    f.pending_key = std::move(k);
    f.has_key = true;
    return true;
  }
  // Undoes what open() did: the enclosing container becomes the top of the stack again and its
  // depth level is given back.
  bool end_object() {
    stack_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() {
    stack_.pop_back();
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix.
    if (auto pos = error_.find("] "); error_.rfind("[json.exception", 0) == 0 && pos != std::string::npos)
      error_ = error_.substr(pos + 2);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // One open container. `node` points into its parent's storage, which stays put because the
  // parent gains no element until this frame is popped.
  struct Frame {
    Json* node;
    std::string pending_key;
    bool has_key;
    std::unordered_set<std::string> keys;
  };

  // Counts the container about to open, so with a max_depth of 128 the 128th level passes and the
  // 129th is refused.
  bool enter() {
    if (++depth_ > max_depth_) {
      error_ = "recursion limit exceeded (nesting deeper than " + std::to_string(max_depth_) + ")";
      return false;
    }
    return true;
  }

  bool put(Json v) { return place(std::move(v)) != nullptr; }

  // An object or array: placed like any value, then filled until its end.
  bool open(Json container) {
    // Depth is checked before anything is placed, so a refused container does not reach the tree.
    if (!enter()) return false;
    Json* node = place(std::move(container));
    if (!node) return false;
    stack_.push_back(Frame{node, {}, false, {}});
    return true;
  }

  // Puts a value where the parse stands: as the root when nothing is open, at the end of an open
  // array, or under the pending key of an open object. The returned pointer lets open() fill the
  // container where it lies.
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& f = stack_.back();
    if (f.node->is_array()) {
      auto& arr = f.node->get_ref<Json::array_t&>();
      arr.push_back(std::move(v));
      return &arr.back();
    }
    // The duplicate check in key() already ran, so append directly instead
    // of paying ordered_map's linear lookup on every insert.
    auto& members = static_cast<Json::object_t::Container&>(f.node->get_ref<Json::object_t&>());
    members.emplace_back(std::move(f.pending_key), std::move(v));
    f.has_key = false;
    if (!f.keys.empty()) f.keys.insert(members.back().first);
    return &members.back().second;
  }

  Json& root_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  std::vector<Frame> stack_;
  std::string error_;
};

// Whole numbers below 1e16 keep a ".0" so they still read as floats: 1500000 gives "1500000.0",
// where %g would give "1.5e+06". Others get the fewest digits that read back equal, so 0.1 gives
// "0.1" and not "0.10000000000000001".
std::string format_float(double d) {
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", d);
    return buf;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  // Shortest form that round-trips.
  for (int prec = 1; prec <= 17; ++prec) {
    char tmp[40];
    std::snprintf(tmp, sizeof tmp, "%.*g", prec, d);
    if (std::strtod(tmp, nullptr) == d) return tmp;
  }
  // Seventeen digits bring back any finite double, so only NaN, which equals nothing, gets this
  // far.
  return buf;
}

Error invalid_type(const Json& v, std::string_view expected) {
  return fail("invalid type: " + describe_json_value(v) + ", expected " + std::string(expected));
}

}  // namespace

Result<Json> parse_json(std::string_view text, JsonParseOptions options) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    return fail("byte-order mark is not allowed at line 1 column 1");
  }
  Json root;
  StrictDomBuilder builder(root, options.max_depth);
  bool ok = false;
  try {
    // The last two arguments make trailing text after the value an error and refuse comments.
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!ok) return fail(builder.error().empty() ? "malformed JSON" : builder.error());
  return root;
}

std::string to_pretty_json(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string to_compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

Result<bool> json_to_bool(const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

Result<std::string> json_to_string(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<std::uint64_t> json_to_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // A Json made from a signed int holds the signed kind even when it is not negative, so 5 built
  // in code is accepted here. A float such as 5.0 is a type mismatch.
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    return fail("invalid value: " + describe_json_value(v) + ", expected u64");
  }
  return invalid_type(v, "u64");
}

Result<std::uint32_t> json_to_u32(const Json& v) {
  if (v.is_number_unsigned() || v.is_number_integer()) {
    // is_number_integer() is true for unsigned values too. One of 2^63 or more turns negative here
    // and is refused, as the range check would do anyway.
    bool neg = v.is_number_integer() && v.get<std::int64_t>() < 0;
    if (!neg) {
      auto u = v.is_number_unsigned() ? v.get<std::uint64_t>() : static_cast<std::uint64_t>(v.get<std::int64_t>());
      if (u <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(u);
    }
    return fail("invalid value: " + describe_json_value(v) + ", expected u32");
  }
  return invalid_type(v, "u32");
}

Result<std::vector<std::string>> json_to_string_list(const Json& v) {
  return json_to_list<std::string>(v, json_to_string);
}
Result<std::vector<std::uint32_t>> json_to_u32_list(const Json& v) {
  return json_to_list<std::uint32_t>(v, json_to_u32);
}

// Recurses through arrays, whose element order stays, and objects: {"b":1,"a":{"d":2,"c":3}}
// becomes {"a":{"c":3,"d":2},"b":1}.
Json sorted_keys(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& e : value) out.push_back(sorted_keys(e));
    return out;
  }
  if (!value.is_object()) return value;
  // Pointers avoid copying the keys; they stay valid because `value` is not changed here.
  std::vector<const std::string*> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
  std::sort(keys.begin(), keys.end(), [](auto a, auto b) { return *a < *b; });
  Json out = Json::object();
  // Insertion order is output order, so adding in sorted order is enough. Both lookups scan the
  // object's members, so the cost grows with the square of the key count.
  for (auto k : keys) out[*k] = sorted_keys(value.at(*k));
  return out;
}

}  // namespace tovali
