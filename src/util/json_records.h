#pragma once
// Long record lists without a JSON tree: a writer that prints one record
// exactly as to_pretty_json prints it inside a list, and a reader for the
// plain shape that writer produces.
//
// The reader is a fast path, never a second set of rules: it accepts only
// a list of objects whose keys are the record's own, each once, with
// values of the field's exact kind (strings, unsigned integers without
// fraction or exponent, lists of those, null for an optional field).
// Anything else (an unknown key, the array form of a record, a number with
// a fraction, a broken file) makes it answer "not plain" without an error,
// and the caller reads the text with the strict reader, which then gives
// the answer and the reason. So what the fast path accepts is exactly what
// the strict reader accepts for that text, with the same records.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "util/json.h"
#include "util/record_fields.h"

namespace tovali {

// Appends `s` as a JSON string, byte for byte as to_compact_json(Json(s))
// writes it (invalid UTF-8 included).
void append_json_string(std::string& out, std::string_view s);

namespace json_records_detail {

inline void append_number(std::string& out, std::uint64_t v) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

inline void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

template <class List>
void append_list(std::string& out, const List& list, int level) {
  if (list.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < list.size(); ++i) {
    indent(out, level + 1);
    if constexpr (std::is_same_v<typename List::value_type, std::string>) append_json_string(out, list[i]);
    else append_number(out, list[i]);
    out += i + 1 < list.size() ? ",\n" : "\n";
  }
  indent(out, level);
  out += ']';
}

// A JSON text cursor for the plain shape. Every method returns false when
// the text is not plain at that point (the caller gives up the fast path).
class PlainCursor {
 public:
  explicit PlainCursor(std::string_view text) : s_(text) {}
  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  // Skips white space, then takes `c` if it is next.
  bool take(char c) {
    skip_ws();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool at_end() {
    skip_ws();
    return i_ == s_.size();
  }
  std::size_t pos() const { return i_; }
  bool null() {
    skip_ws();
    if (s_.substr(i_, 4) != "null") return false;
    i_ += 4;
    return true;
  }
  bool string(std::string& out);
  bool u64(std::uint64_t& out);
  bool u32(std::uint32_t& out);
  bool boolean(bool& out);
  // Reads into the elements `out` already has before it adds any, so a
  // record read again and again reuses their memory.
  template <class T, class One>
  bool list(std::vector<T>& out, One one) {
    if (!take('[')) return false;
    std::size_t n = 0;
    if (!take(']')) {
      do {
        if (n == out.size()) out.emplace_back();
        if (!one(out[n])) return false;
        ++n;
      } while (take(','));
      if (!take(']')) return false;
    }
    out.resize(n);
    return true;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace json_records_detail

// Appends `r` as to_pretty_json prints it as an element of a list nested
// `level` deep (1 for the elements of a top-level list), without the
// leading indent. A field named `left_out_when_none` is not written when
// it holds none. Fields of a nested record list or of any JSON value are
// written through the JSON tree.
template <class R>
void append_pretty_record(std::string& out, const RecordFields<R>& fields, const R& r, int level,
                          std::string_view left_out_when_none = {}) {
  using namespace json_records_detail;
  out += "{\n";
  bool first = true;
  for (const auto& f : fields.fields()) {
    bool none = false;
    std::visit(
        [&](const auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, std::optional<std::string> R::*> ||
                        std::is_same_v<M, std::optional<std::uint64_t> R::*>)
            none = !(r.*m).has_value();
        },
        f.member);
    if (none && !left_out_when_none.empty() && f.key == left_out_when_none) continue;
    if (!first) out += ",\n";
    first = false;
    indent(out, level + 1);
    append_json_string(out, f.key);
    out += ": ";
    std::visit(
        [&](const auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, std::uint64_t R::*> || std::is_same_v<M, std::uint32_t R::*>) {
            append_number(out, r.*m);
          } else if constexpr (std::is_same_v<M, std::string R::*>) {
            append_json_string(out, r.*m);
          } else if constexpr (std::is_same_v<M, std::optional<std::string> R::*>) {
            if (r.*m) append_json_string(out, *(r.*m));
            else out += "null";
          } else if constexpr (std::is_same_v<M, std::optional<std::uint64_t> R::*>) {
            if (r.*m) append_number(out, *(r.*m));
            else out += "null";
          } else if constexpr (std::is_same_v<M, std::vector<std::string> R::*> ||
                               std::is_same_v<M, std::vector<std::uint32_t> R::*>) {
            append_list(out, r.*m, level + 1);
          } else if constexpr (std::is_same_v<M, bool R::*>) {
            out += r.*m ? "true" : "false";
          } else {
            // Nested values: printed whole, then shifted to this depth.
            Json one = Json::object();
            if constexpr (std::is_same_v<M, Json R::*>) one = r.*m;
            else one = m.write(r);
            std::string text = to_pretty_json(one);
            for (char c : text) {
              out += c;
              if (c == '\n') indent(out, level + 1);
            }
          }
        },
        f.member);
  }
  if (first) {
    out.resize(out.size() - 2);
    out += "{}";
    return;
  }
  out += '\n';
  json_records_detail::indent(out, level);
  out += '}';
}

namespace json_records_detail {

// The fields a plain record must hold: its required ones that are not
// optional values.
template <class R>
std::uint64_t plain_required(const RecordFields<R>& fields) {
  const auto& list = fields.fields();
  std::uint64_t required = 0;
  for (std::size_t k = 0; k < list.size(); ++k) {
    bool optional = std::visit(
        [](const auto& m) {
          using M = std::decay_t<decltype(m)>;
          return std::is_same_v<M, std::optional<std::string> R::*> ||
                 std::is_same_v<M, std::optional<std::uint64_t> R::*>;
        },
        list[k].member);
    if (!optional && list[k].presence == RecordReader::Presence::Required) required |= std::uint64_t{1} << k;
  }
  return required;
}

// Reads one plain record at `in` into `r`, reusing the memory `r` holds; a
// field the text leaves out takes its value in `fresh` (a record made with
// R{}), so `r` ends as a fresh record read from the text would. False when
// the text is not plain there.
template <class R>
bool read_plain_record(PlainCursor& in, const RecordFields<R>& fields, std::uint64_t required, const R& fresh,
                       std::string& key, R& r) {
  const auto& list = fields.fields();
  if (!in.take('{')) return false;
  std::uint64_t seen = 0;
  if (!in.take('}')) {
    do {
      if (!in.string(key) || !in.take(':')) return false;
      std::size_t k = 0;
      while (k < list.size() && list[k].key != key) ++k;
      if (k == list.size() || (seen & (std::uint64_t{1} << k))) return false;
      seen |= std::uint64_t{1} << k;
      bool good = std::visit(
          [&](const auto& m) -> bool {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, std::uint64_t R::*>) return in.u64(r.*m);
            else if constexpr (std::is_same_v<M, std::uint32_t R::*>) return in.u32(r.*m);
            else if constexpr (std::is_same_v<M, std::string R::*>) return in.string(r.*m);
            else if constexpr (std::is_same_v<M, bool R::*>) return in.boolean(r.*m);
            else if constexpr (std::is_same_v<M, std::optional<std::string> R::*>) {
              if (in.null()) {
                (r.*m).reset();
                return true;
              }
              if (!(r.*m)) (r.*m).emplace();
              return in.string(*(r.*m));
            } else if constexpr (std::is_same_v<M, std::optional<std::uint64_t> R::*>) {
              if (in.null()) {
                (r.*m).reset();
                return true;
              }
              std::uint64_t v = 0;
              if (!in.u64(v)) return false;
              r.*m = v;
              return true;
            } else if constexpr (std::is_same_v<M, std::vector<std::string> R::*>) {
              return in.list(r.*m, [&](std::string& v) { return in.string(v); });
            } else if constexpr (std::is_same_v<M, std::vector<std::uint32_t> R::*>) {
              return in.list(r.*m, [&](std::uint32_t& v) { return in.u32(v); });
            } else {
              return false;  // nested values: the strict reader's
            }
          },
          list[k].member);
      if (!good) return false;
    } while (in.take(','));
    if (!in.take('}')) return false;
  }
  if ((seen & required) != required) return false;
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (seen & (std::uint64_t{1} << k)) continue;
    std::visit(
        [&](const auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_member_object_pointer_v<M>) r.*m = fresh.*m;
        },
        list[k].member);
  }
  return true;
}

}  // namespace json_records_detail

// Walks a part of a plain list: `each(const R&, begin, end)` for each
// record in order, with where its text begins and ends in `part`. The
// list is cut at commas between records: the first part starts with the
// list's "[", a later one with the comma before its first record, and the
// last ends with the "]". A cut anywhere else fails the part it ends or
// starts, so the parts accept exactly what the whole list would. The
// record is one object reused from record to record. False when the
// strict reader must decide (records already handed out are then to be
// dropped).
template <class R, class Each>
bool for_each_plain_record_in(std::string_view part, bool first, bool last, const RecordFields<R>& fields,
                              Each&& each) {
  using namespace json_records_detail;
  if (fields.fields().size() > 64) return false;
  const std::uint64_t required = plain_required(fields);
  PlainCursor in(part);
  if (first) {
    if (!in.take('[')) return false;
    if (in.take(']')) return last && in.at_end();
  } else if (!in.take(',')) {
    return false;
  }
  const R fresh{};
  R r{};
  std::string key;
  // A nested list is not plain, so the record always leaves it empty.
  bool nested = false;
  for (const auto& f : fields.fields()) nested = nested || std::holds_alternative<RecordListMember<R>>(f.member);
  do {
    in.skip_ws();
    const std::size_t begin = in.pos();
    if (nested) r = fresh;
    if (!read_plain_record(in, fields, required, fresh, key, r)) return false;
    each(static_cast<const R&>(r), begin, in.pos());
  } while (in.take(','));
  return last ? in.take(']') && in.at_end() : in.at_end();
}

// The whole list as one part.
template <class R, class Each>
bool for_each_plain_record(std::string_view text, const RecordFields<R>& fields, Each&& each) {
  return for_each_plain_record_in(text, true, true, fields, std::forward<Each>(each));
}

// One plain record alone (an element's text); none when not plain.
template <class R>
std::optional<R> read_plain_record_text(std::string_view text, const RecordFields<R>& fields) {
  using namespace json_records_detail;
  if (fields.fields().size() > 64) return std::nullopt;
  PlainCursor in(text);
  const R fresh{};
  R r{};
  std::string key;
  if (!read_plain_record(in, fields, plain_required(fields), fresh, key, r) || !in.at_end()) return std::nullopt;
  return r;
}

// The plain-shape reader described at the top: the records, or none when
// the strict reader must decide.
template <class R>
std::optional<std::vector<R>> read_plain_record_list(std::string_view text, const RecordFields<R>& fields) {
  std::vector<R> out;
  if (!for_each_plain_record(text, fields, [&](const R& r, std::size_t, std::size_t) { out.push_back(r); }))
    return std::nullopt;
  return out;
}

}  // namespace tovali
