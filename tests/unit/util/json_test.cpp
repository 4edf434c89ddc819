/*
 * Runs tables of small texts through the strict JSON parser, the typed readers and the writers.
 * Parsing gives either a Json tree or an error message; a tree then goes to a reader that wants
 * one type, or back to text through a writer. Error wording is part of what is checked, by
 * substring for the parser and in full for the typed readers. The tests share no state, so they
 * can run in any order.
 */
#include "util/json.h"

#include <gtest/gtest.h>

namespace tovali {
namespace {

// For accepted texts error_part stays empty and is not looked at.
struct ParseRow {
  const char* name;
  std::string text;
  bool ok;
  const char* error_part;  // substring the error must contain
};

TEST(StrictJson, AcceptsAndRejects) {
  std::vector<ParseRow> rows = {
      {"object", R"({"a":1,"b":[true,null]})", true, ""},
      {"trailing white space", "{} \n\t", true, ""},
      {"duplicate key", R"({"a":1,"a":2})", false, "duplicate key \"a\""},
      {"nested duplicate key", R"([{"x":{"k":1,"k":1}}])", false, "duplicate key \"k\""},
      {"duplicate in large object",
       [] {
         // Writes k0 to k39, each followed by a comma, then k7 again, so the repeat lies far from
         // its first use and among many other keys.
         std::string s = "{";
         for (int i = 0; i < 40; ++i) s += "\"k" + std::to_string(i) + "\":0,";
         return s + "\"k7\":1}";
       }(),
       false, "duplicate key \"k7\""},
      {"byte-order mark", "\xEF\xBB\xBF{}", false, "byte-order mark"},
      {"trailing content", "{} x", false, "syntax error"},
      {"empty", "", false, "unexpected end of input"},
      {"invalid UTF-8 in string", "[\"\xC3\x28\"]", false, "UTF-8"},
      {"lone surrogate", R"(["\ud800"])", false, "surrogate"},
      {"comment", "{} // x", false, "syntax error"},
      {"depth 128", std::string(128, '[') + std::string(128, ']'), true, ""},
      {"depth 129", std::string(129, '[') + std::string(129, ']'), false, "recursion limit"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = parse_json(row.text);
    EXPECT_EQ(r.ok(), row.ok) << r;
    // The second condition keeps error() from being called when a text that should fail was
    // parsed; the line above has already recorded that failure.
    if (!row.ok && !r.ok()) {
      EXPECT_NE(r.error().message.find(row.error_part), std::string::npos) << r.error().message;
    }
  }
}

TEST(StrictJson, DeepNestingDoesNotOverflowTheStack) {
  // None of the million brackets is closed, yet the error must be the depth limit and not the end
  // of input: the parser has to stop on the way down.
  std::string deep(1'000'000, '[');
  auto r = parse_json(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("recursion limit"), std::string::npos);
}

TEST(StrictJson, NumbersKeepTheirKind) {
  // 18446744073709551615 is the largest 64-bit unsigned value, and one more turns into floating
  // point. 1e2 is whole in value, but its exponent makes it floating point too.
  auto r = parse_json(R"([18446744073709551615, -1, 12.5, 0, 18446744073709551616, 1e2])");
  ASSERT_TRUE(r.ok());
  const Json& a = *r;
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_EQ(a[0].get<std::uint64_t>(), 18446744073709551615ull);
  // is_number_integer is also true of unsigned numbers, so the second test is what shows that -1
  // is kept as signed.
  EXPECT_TRUE(a[1].is_number_integer() && !a[1].is_number_unsigned());
  EXPECT_TRUE(a[2].is_number_float());
  EXPECT_TRUE(a[3].is_number_unsigned());
  EXPECT_TRUE(a[4].is_number_float());
  EXPECT_TRUE(a[5].is_number_float());
}

TEST(StrictJson, TypedReadersNameTheExpectedType) {
  struct Row {
    std::string json;
    // An empty string means that this reader is not checked for the row.
    std::string u32, boolean, text, list;  // expected reason, or "ok"
  };
  // A number of the right kind but out of range is an invalid value, as -1 and 4294967296 are for
  // u32; 12.5 is an invalid type. For a list with a bad element, the error names the element.
  std::vector<Row> rows = {
      {"5", "ok", "invalid type: integer `5`, expected a boolean", "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a sequence"},
      {"-1", "invalid value: integer `-1`, expected u32", "", "", ""},
      {"12.5", "invalid type: floating point `12.5`, expected u32", "", "", ""},
      {"4294967295", "ok", "", "", ""},
      {"4294967296", "invalid value: integer `4294967296`, expected u32", "", "", ""},
      {"\"true\"", "", "invalid type: string \"true\", expected a boolean", "ok", ""},
      {"null", "invalid type: null, expected u32", "invalid type: null, expected a boolean",
       "invalid type: null, expected a string", "invalid type: null, expected a sequence"},
      {"[\"a\",1]", "invalid type: sequence, expected u32", "", "", "invalid type: integer `1`, expected a string"},
      {"{}", "", "invalid type: map, expected a boolean", "", ""},
  };
  // Takes any result type, since each reader returns its own. A failed ASSERT leaves only this
  // lambda, so the row's other readers are still checked.
  auto check = [](const auto& r, const std::string& want) {
    if (want.empty()) return;
    if (want == "ok") {
      EXPECT_TRUE(r.ok()) << r;
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, want);
    }
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    auto v = parse_json(row.json);
    ASSERT_TRUE(v.ok());
    check(json_to_u32(*v), row.u32);
    check(json_to_bool(*v), row.boolean);
    check(json_to_string(*v), row.text);
    check(json_to_string_list(*v), row.list);
  }
}

TEST(StrictJson, WritersKeepDeclaredOrderAndNeverThrow) {
  Json obj = Json::object();
  obj["zeta"] = 1;
  obj["alpha"] = Json::array();
  obj["mid"] = Json::object();
  // The literal is split because a hex escape takes every hex digit that follows, and "b" is one.
  obj["bad"] = std::string(
      "a\xFF"
      "b");
  EXPECT_EQ(to_compact_json(obj),
            "{\"zeta\":1,\"alpha\":[],\"mid\":{},\"bad\":\"a\xEF\xBF\xBD"
            "b\"}");
  EXPECT_EQ(to_pretty_json(obj),
            "{\n  \"zeta\": 1,\n  \"alpha\": [],\n  \"mid\": {},\n  \"bad\": \"a\xEF\xBF\xBD"
            "b\"\n}");
  // Sorting gives alpha, bad, mid, zeta, whereas the two checks above expect the order of
  // insertion.
  EXPECT_EQ(to_compact_json(sorted_keys(obj)),
            "{\"alpha\":[],\"bad\":\"a\xEF\xBF\xBD"
            "b\",\"mid\":{},\"zeta\":1}");
}

TEST(StrictJson, ParsedObjectsKeepFileOrder) {
  // The keys are out of alphabetical order on purpose: a tree that sorted them would write "a"
  // first.
  auto r = parse_json(R"({"b":1,"a":2})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(to_compact_json(*r), R"({"b":1,"a":2})");
}

}  // namespace
}  // namespace tovali
