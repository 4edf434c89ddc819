#pragma once
// Reads one record of a state file. A record is a JSON object (keys matched
// exactly, unknown keys skipped; duplicates were already refused by the
// parser) or, unless the reader is made for objects only, a JSON array
// listing the field values in declaration order (missing trailing values
// count as missing keys, surplus values are refused). Declare the fields in
// order, then call finish().

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace tovali {

class RecordReader {
 public:
  enum class Presence {
    Required,   // must be present and not null
    Defaulted,  // may be missing (keeps the default); null is a type error
  };
  enum class Form {
    ObjectOrArray,
    Object,  // the array form is refused like any other non-object
  };

  RecordReader(const Json& value, std::string_view record_name, Form form = Form::ObjectOrArray);

  void u64(std::string_view key, std::uint64_t& out, Presence p = Presence::Required);
  void u32(std::string_view key, std::uint32_t& out, Presence p = Presence::Required);
  void text(std::string_view key, std::string& out, Presence p = Presence::Required);
  void boolean(std::string_view key, bool& out, Presence p = Presence::Required);
  void text_list(std::string_view key, std::vector<std::string>& out, Presence p = Presence::Required);
  void u32_list(std::string_view key, std::vector<std::uint32_t>& out, Presence p = Presence::Required);
  // Any JSON value, null included, kept as it is.
  void any(std::string_view key, Json& out, Presence p = Presence::Required);
  // Missing or null both give none.
  void optional_text(std::string_view key, std::optional<std::string>& out);
  void optional_u64(std::string_view key, std::optional<std::uint64_t>& out);
  // A JSON array of nested records, each read by `read_one` (const Json& ->
  // Result<T>); the first bad element rejects the field, naming its index.
  template <class T, class F>
  void record_list(std::string_view key, std::vector<T>& out, Presence p, F read_one);

  Result<void> finish();

 private:
  const Json* next(std::string_view key);
  void missing(std::string_view key, Presence p);
  void fault(std::string why) { error_ = std::move(why); }
  template <class T, class Conv>
  void store(std::string_view key, const Json& v, T& out, Conv conv);
  template <class T, class Conv>
  void read(std::string_view key, T& out, Presence p, Conv conv);
  template <class T, class Conv>
  void read_optional(std::string_view key, std::optional<T>& out, Conv conv);

  const Json& value_;
  std::string name_;
  std::size_t index_ = 0;
  std::optional<std::string> error_;
};

template <class T, class F>
void RecordReader::record_list(std::string_view key, std::vector<T>& out, Presence p, F read_one) {
  const Json* v = next(key);
  if (error_) return;
  if (!v) return missing(key, p);
  const std::string field = "field `" + std::string(key) + "`";
  if (!v->is_array())
    return fault("invalid type: " + describe_json_value(*v) + ", expected a sequence (" + field + ")");
  std::vector<T> list;
  list.reserve(v->size());
  for (std::size_t i = 0; i < v->size(); ++i) {
    auto r = read_one((*v)[i]);
    if (!r.ok()) return fault(r.error().message + " (element " + std::to_string(i) + " of " + field + ")");
    list.push_back(std::move(r).value());
  }
  out = std::move(list);
}

// Reads a JSON array of records with `read_one` for each element; one bad
// element rejects the whole list.
template <class T, class F>
Result<std::vector<T>> read_record_list(std::string_view text, F read_one) {
  TOVALI_TRY_ASSIGN(const Json parsed, parse_json(text));
  return json_to_list<T>(parsed, read_one);
}

}  // namespace tovali
