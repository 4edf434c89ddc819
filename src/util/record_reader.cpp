/*
 * Pulls a record's fields out of a JSON value one call at a time, by key from an object or by
 * position from an array. The typed readers go through next() to find the value and store() to
 * convert it. The first error is kept and turns later field calls into no-ops, so callers check
 * only finish(), which must come last. For the array form, the order of the calls decides which
 * element each field gets.
 */
#include "util/record_reader.h"

namespace tovali {

// Keeps a reference to `value`, not a copy, so the JSON must outlive the reader.
RecordReader::RecordReader(const Json& value, std::string_view record_name, Form form)
    : value_(value), name_(record_name) {
  if (!value.is_object() && (form == Form::Object || !value.is_array()))
    error_ = "invalid type: " + describe_json_value(value) + ", expected struct " + name_;
}

const Json* RecordReader::next(std::string_view key) {
  // Advances even for an absent key or after an error, so index_ is the count of declared fields
  // that finish() relies on. With [7, 8], a third field gets position 2 and counts as missing.
  std::size_t pos = index_++;
  if (error_) return nullptr;
  if (value_.is_array()) return pos < value_.size() ? &value_[pos] : nullptr;
  auto it = value_.find(std::string(key));
  return it == value_.end() ? nullptr : &*it;
}

void RecordReader::missing(std::string_view key, Presence p) {
  if (!error_ && p == Presence::Required) error_ = "missing field `" + std::string(key) + "`";
}

template <class T, class Conv>
void RecordReader::store(std::string_view key, const Json& v, T& out, Conv conv) {
  auto r = conv(v);
  if (!r.ok()) return fault(r.error().message + " (field `" + std::string(key) + "`)");
  // Assigned only after a successful conversion, so a bad value leaves `out` as it was.
  out = std::move(r).value();
}

template <class T, class Conv>
void RecordReader::read(std::string_view key, T& out, Presence p, Conv conv) {
  const Json* v = next(key);
  if (error_) return;
  if (!v) return missing(key, p);
  store(key, *v, out, conv);
}

template <class T, class Conv>
void RecordReader::read_optional(std::string_view key, std::optional<T>& out, Conv conv) {
  const Json* v = next(key);
  // Null is caught before the converter sees it; like a missing key, it leaves `out` untouched.
  if (error_ || !v || v->is_null()) return;
  store(key, *v, out, conv);
}

void RecordReader::u64(std::string_view key, std::uint64_t& out, Presence p) { read(key, out, p, json_to_u64); }
void RecordReader::u32(std::string_view key, std::uint32_t& out, Presence p) { read(key, out, p, json_to_u32); }
void RecordReader::text(std::string_view key, std::string& out, Presence p) { read(key, out, p, json_to_string); }
void RecordReader::boolean(std::string_view key, bool& out, Presence p) { read(key, out, p, json_to_bool); }
void RecordReader::text_list(std::string_view key, std::vector<std::string>& out, Presence p) {
  read(key, out, p, json_to_string_list);
}
void RecordReader::u32_list(std::string_view key, std::vector<std::uint32_t>& out, Presence p) {
  read(key, out, p, json_to_u32_list);
}

void RecordReader::any(std::string_view key, Json& out, Presence p) {
  read(key, out, p, [](const Json& v) { return Result<Json>(v); });
}

void RecordReader::optional_text(std::string_view key, std::optional<std::string>& out) {
  read_optional(key, out, json_to_string);
}
void RecordReader::optional_u64(std::string_view key, std::optional<std::uint64_t>& out) {
  read_optional(key, out, json_to_u64);
}

Result<void> RecordReader::finish() {
  // Five elements for three declared fields give "invalid length 5 ... with 3 elements".
  if (!error_ && value_.is_array() && value_.size() > index_)
    error_ = "invalid length " + std::to_string(value_.size()) + ", expected struct " + name_ + " with " +
             std::to_string(index_) + " elements";
  if (error_) return fail(*error_);
  return ok();
}

}  // namespace tovali
