#pragma once
// One field list per record type, used by both its writer and its reader,
// so a key can never be spelled two ways or fall out of one side:
//
//   const RecordFields<Alert> kAlertFields{"Alert", {
//       {"id", &Alert::id},
//       {"fileName", &Alert::file_name},
//       ...}};
//   Json j = kAlertFields.to_json(alert);          // keys in list order
//   Result<Alert> a = kAlertFields.read(value);    // object or array form
//
// A field is Required unless marked Defaulted (missing keeps the record's
// start value); an optional text or number is always "missing or null:
// none" and is written as null. A list of nested records names their own
// field list: {"displays", record_list(&Profile::displays, display_fields())}.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "util/json.h"
#include "util/record_reader.h"
#include "util/result.h"

namespace tovali {

template <class R>
class RecordFields;

// A member holding a list of nested records, with their writer and reader.
template <class R>
struct RecordListMember {
  std::function<Json(const R&)> write;
  std::function<void(RecordReader&, std::string_view key, R&, RecordReader::Presence)> read;
};

// `fields` must outlive the list that names it (field lists are statics).
template <class R, class T>
RecordListMember<R> record_list(std::vector<T> R::*member, const RecordFields<T>& fields) {
  const RecordFields<T>* f = &fields;
  return {
      [member, f](const R& r) {
        Json list = Json::array();
        for (const T& e : r.*member) list.push_back(f->to_json(e));
        return list;
      },
      [member, f](RecordReader& rd, std::string_view key, R& r, RecordReader::Presence p) {
        rd.record_list(key, r.*member, p, [f](const Json& v) { return f->read(v); });
      },
  };
}

template <class R>
struct RecordField {
  using Member = std::variant<std::uint64_t R::*, std::uint32_t R::*, std::string R::*, std::optional<std::string> R::*,
                              std::optional<std::uint64_t> R::*, std::vector<std::string> R::*,
                              std::vector<std::uint32_t> R::*, bool R::*, Json R::*, RecordListMember<R>>;
  std::string_view key;
  Member member;
  RecordReader::Presence presence = RecordReader::Presence::Required;
};

template <class R>
class RecordFields {
 public:
  // `form` Object refuses the array form of the record.
  RecordFields(std::string_view record_name, std::initializer_list<RecordField<R>> fields,
               RecordReader::Form form = RecordReader::Form::ObjectOrArray)
      : name_(record_name), fields_(fields), form_(form) {}

  const std::vector<RecordField<R>>& fields() const { return fields_; }

  Json to_json(const R& r) const {
    Json j = Json::object();
    for (const auto& f : fields_) {
      std::string key(f.key);
      std::visit(
          [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, RecordListMember<R>>) {
              j[key] = m.write(r);
            } else if constexpr (std::is_same_v<M, std::optional<std::string> R::*> ||
                                 std::is_same_v<M, std::optional<std::uint64_t> R::*>) {
              j[key] = json_or_null(r.*m);
            } else {
              j[key] = r.*m;
            }
          },
          f.member);
    }
    return j;
  }

  // `start` supplies the values of Defaulted fields that are missing.
  Result<R> read(const Json& v, R start = R{}) const {
    RecordReader rd(v, name_, form_);
    for (const auto& f : fields_) {
      std::visit(
          [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, std::uint64_t R::*>) rd.u64(f.key, start.*m, f.presence);
            else if constexpr (std::is_same_v<M, std::uint32_t R::*>) rd.u32(f.key, start.*m, f.presence);
            else if constexpr (std::is_same_v<M, std::string R::*>) rd.text(f.key, start.*m, f.presence);
            else if constexpr (std::is_same_v<M, std::optional<std::string> R::*>) rd.optional_text(f.key, start.*m);
            else if constexpr (std::is_same_v<M, std::optional<std::uint64_t> R::*>) rd.optional_u64(f.key, start.*m);
            else if constexpr (std::is_same_v<M, std::vector<std::string> R::*>)
              rd.text_list(f.key, start.*m, f.presence);
            else if constexpr (std::is_same_v<M, std::vector<std::uint32_t> R::*>)
              rd.u32_list(f.key, start.*m, f.presence);
            else if constexpr (std::is_same_v<M, Json R::*>) rd.any(f.key, start.*m, f.presence);
            else if constexpr (std::is_same_v<M, RecordListMember<R>>) m.read(rd, f.key, start, f.presence);
            else {
              static_assert(std::is_same_v<M, bool R::*>);
              rd.boolean(f.key, start.*m, f.presence);
            }
          },
          f.member);
    }
    TOVALI_TRY(rd.finish());
    return start;
  }

 private:
  std::string name_;
  std::vector<RecordField<R>> fields_;
  RecordReader::Form form_;
};

}  // namespace tovali
