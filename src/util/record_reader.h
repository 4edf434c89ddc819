#pragma once
// Reads one record of a state file. A record is a JSON object (keys matched
// exactly, unknown keys skipped; duplicates were already refused by the
// parser) or a JSON array listing the field values in declaration order
// (missing trailing values count as missing keys, surplus values are
// refused). Declare the fields in order, then call finish().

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

  explicit RecordReader(const Json& value, std::string_view record_name);

  void u64(std::string_view key, std::uint64_t& out, Presence p = Presence::Required);
  void u32(std::string_view key, std::uint32_t& out, Presence p = Presence::Required);
  void text(std::string_view key, std::string& out, Presence p = Presence::Required);
  void boolean(std::string_view key, bool& out, Presence p = Presence::Required);
  void text_list(std::string_view key, std::vector<std::string>& out, Presence p = Presence::Required);
  // Missing or null both give none.
  void optional_text(std::string_view key, std::optional<std::string>& out);

  Result<void> finish();

 private:
  const Json* next(std::string_view key);
  void missing(std::string_view key, Presence p);
  template <class T, class Conv>
  void read(std::string_view key, T& out, Presence p, Conv conv);

  const Json& value_;
  std::string name_;
  std::size_t index_ = 0;
  std::optional<std::string> error_;
};

// Reads a JSON array of records with `read_one` for each element; one bad
// element rejects the whole list.
template <class T, class F>
Result<std::vector<T>> read_record_list(std::string_view text, F read_one) {
  auto parsed = parse_json(text);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_array()) return fail("invalid type: " + describe_json_value(*parsed) + ", expected a sequence");
  std::vector<T> out;
  out.reserve(parsed->size());
  for (const auto& element : *parsed) {
    auto r = read_one(element);
    if (!r.ok()) return r.error();
    out.push_back(std::move(r).value());
  }
  return out;
}

}  // namespace tovali
