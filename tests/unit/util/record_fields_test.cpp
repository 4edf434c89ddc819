// The shared record reader's optional numbers, number lists and nested
// record lists, through a small record of its own.
#include "util/record_fields.h"

#include <gtest/gtest.h>

namespace tovali {
namespace {

struct Item {
  std::string name;
  std::uint32_t n = 0;
  bool operator==(const Item&) const = default;
};

struct Box {
  std::optional<std::uint64_t> cores;
  std::vector<std::uint32_t> rates;
  std::vector<Item> items;
  bool operator==(const Box&) const = default;
};

// Item takes the object form only, so `["a",1]` is refused as a sequence. `name` carries no
// presence flag and must be there, while `n` may be absent and then keeps its initialiser:
// `{"name":"a"}` reads as {"a", 0}.
const RecordFields<Item>& item_fields() {
  static const RecordFields<Item> f{
      "Item", {{"name", &Item::name}, {"n", &Item::n, RecordReader::Presence::Defaulted}}, RecordReader::Form::Object};
  return f;
}

// The order of this table is part of the format: the array form fills fields by position, so
// `[7,[1],[{"name":"c"}]]` puts 7 in `cores`, and the JSON text written at the end of the test
// lists its keys in the same order.
const RecordFields<Box>& box_fields() {
  constexpr auto D = RecordReader::Presence::Defaulted;
  // `cores` needs no flag because an optional may be absent or null, both reading as nullopt.
  // Defaulted covers absence alone: `{}` leaves `rates` empty, but `"rates":null` is an error.
  static const RecordFields<Box> f{"Box",
                                   {
                                       {"cores", &Box::cores},
                                       {"rates", &Box::rates, D},
                                       {"items", record_list(&Box::items, item_fields()), D},
                                   }};
  return f;
}

TEST(RecordFields, OptionalNumbersNumberListsAndNestedRecords) {
  struct Row {
    std::string json;
    std::string error;  // empty: reads as `want`
    Box want;
  };
  // Number lists name just the field, while record lists add the element's index, counted from 0,
  // after the inner message. 4294967296 is 2^32, one past the largest u32.
  const std::vector<Row> rows = {
      {"{}", "", {}},
      {R"({"cores":8})", "", {.cores = 8}},
      {R"({"cores":null})", "", {}},
      {R"({"cores":"8"})", "invalid type: string \"8\", expected u64 (field `cores`)", {}},
      {R"({"cores":-1})", "invalid value: integer `-1`, expected u64 (field `cores`)", {}},
      {R"({"rates":[60,144]})", "", {.rates = {60, 144}}},
      {R"({"rates":[60,"x"]})", "invalid type: string \"x\", expected u32 (field `rates`)", {}},
      {R"({"rates":[4294967296]})", "invalid value: integer `4294967296`, expected u32 (field `rates`)", {}},
      {R"({"rates":null})", "invalid type: null, expected a sequence (field `rates`)", {}},
      {R"({"items":[{"name":"a"},{"name":"b","n":2}]})", "", {.items = {{"a", 0}, {"b", 2}}}},
      {R"({"items":[{"name":"a"},{"n":1}]})", "missing field `name` (element 1 of field `items`)", {}},
      {R"({"items":[{"name":"a","n":-1}]})",
       "invalid value: integer `-1`, expected u32 (field `n`) (element 0 of field `items`)",
       {}},
      {R"({"items":[["a",1]]})", "invalid type: sequence, expected struct Item (element 0 of field `items`)", {}},
      {R"({"items":[null]})", "invalid type: null, expected struct Item (element 0 of field `items`)", {}},
      {R"({"items":{}})", "invalid type: map, expected a sequence (field `items`)", {}},
      {R"([7,[1],[{"name":"c"}]])", "", {.cores = 7, .rates = {1}, .items = {{"c", 0}}}},  // the array form
      {R"([null,[],[],1])", "invalid length 4, expected struct Box with 3 elements", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    auto v = parse_json(row.json);
    // Each row has to be well-formed JSON, so that an expected error can come only from the record
    // reader.
    ASSERT_TRUE(v.ok());
    auto r = box_fields().read(*v);
    if (row.error.empty()) {
      ASSERT_TRUE(r.ok()) << r;
      EXPECT_EQ(*r, row.want);
      // Writing the record and reading it again must give an equal one, which also covers records
      // that came in through the array form.
      auto back = box_fields().read(box_fields().to_json(*r));
      ASSERT_TRUE(back.ok()) << back;
      EXPECT_EQ(*back, *r);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, row.error);
    }
  }
  // An empty optional is written as null rather than left out.
  EXPECT_EQ(to_compact_json(box_fields().to_json(Box{.rates = {60}, .items = {{"a", 1}}})),
            R"({"cores":null,"rates":[60],"items":[{"name":"a","n":1}]})");
}

}  // namespace
}  // namespace tovali
