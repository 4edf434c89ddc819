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
// start value); an optional text is always "missing or null: none" and is
// written as null.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json.h"
#include "util/record_reader.h"
#include "util/result.h"

namespace tovali {

template <class R>
struct RecordField {
  using Member = std::variant<std::uint64_t R::*, std::uint32_t R::*, std::string R::*, std::optional<std::string> R::*,
                              std::vector<std::string> R::*, bool R::*>;
  std::string_view key;
  Member member;
  RecordReader::Presence presence = RecordReader::Presence::Required;
};

template <class R>
class RecordFields {
 public:
  RecordFields(std::string_view record_name, std::initializer_list<RecordField<R>> fields)
      : name_(record_name), fields_(fields) {}

  const std::vector<RecordField<R>>& fields() const { return fields_; }

  Json to_json(const R& r) const {
    Json j = Json::object();
    for (const auto& f : fields_) {
      std::string key(f.key);
      std::visit(
          [&](auto m) {
            if constexpr (std::is_same_v<decltype(m), std::optional<std::string> R::*>) {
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
    RecordReader rd(v, name_);
    for (const auto& f : fields_) {
      std::visit(
          [&](auto m) {
            using M = decltype(m);
            if constexpr (std::is_same_v<M, std::uint64_t R::*>) rd.u64(f.key, start.*m, f.presence);
            else if constexpr (std::is_same_v<M, std::uint32_t R::*>) rd.u32(f.key, start.*m, f.presence);
            else if constexpr (std::is_same_v<M, std::string R::*>) rd.text(f.key, start.*m, f.presence);
            else if constexpr (std::is_same_v<M, std::optional<std::string> R::*>) rd.optional_text(f.key, start.*m);
            else if constexpr (std::is_same_v<M, std::vector<std::string> R::*>) rd.text_list(f.key, start.*m, f.presence);
            else rd.boolean(f.key, start.*m, f.presence);
          },
          f.member);
    }
    TOVALI_TRY(rd.finish());
    return start;
  }

 private:
  std::string name_;
  std::vector<RecordField<R>> fields_;
};

}  // namespace tovali
