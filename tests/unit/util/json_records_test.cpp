// The direct writer and the plain-shape reader of long record lists, held
// to the JSON tree's writer and the strict reader byte for byte and record
// for record.
#include "util/json_records.h"

#include <gtest/gtest.h>

#include "util/record_reader.h"
#include "util/text.h"

namespace tovali {
namespace {

// Holds one member of each kind that the field table has to handle, including one that may be
// absent from the text. The defaulted comparison covers every member, so comparing rows also
// checks the fields a test left at their defaults.
struct Row {
  std::string name;
  std::uint64_t big = 0;
  std::uint32_t small = 0;
  std::optional<std::string> note;
  std::optional<std::uint64_t> when;
  std::vector<std::string> tags;
  std::vector<std::uint32_t> codes;
  bool on = false;
  std::uint32_t level = 7;  // Defaulted
  bool operator==(const Row&) const = default;
};

// The same table drives both writers and both readers, so a difference between them cannot come
// from differing field lists. The order of the entries matters to the case that gives a record as
// an array: its values follow name, big, small, note, when, tags, codes, on. The static is built
// on the first call and lives on, which keeps the returned reference valid.
const RecordFields<Row>& row_fields() {
  static const RecordFields<Row> f{"Row",
                                   {
                                       {"name", &Row::name},
                                       {"big", &Row::big},
                                       {"small", &Row::small},
                                       {"note", &Row::note},
                                       {"when", &Row::when},
                                       {"tags", &Row::tags},
                                       {"codes", &Row::codes},
                                       {"on", &Row::on},
                                       {"level", &Row::level, RecordReader::Presence::Defaulted},
                                   }};
  return f;
}

// The reference for reading: each element reaches the table as a Json value, and the plain
// reader's rows are compared with what comes back.
Result<std::vector<Row>> strict(std::string_view text) {
  return read_record_list<Row>(text, [](const Json& v) { return row_fields().read(v); });
}

// The reference for writing: the whole list becomes one Json array before it is printed, so the
// layout and escapes are the tree writer's own.
std::string tree_text(const std::vector<Row>& rows) {
  Json arr = Json::array();
  for (const auto& r : rows) arr.push_back(row_fields().to_json(r));
  return to_pretty_json(arr);
}

// Puts the list's brackets, commas and outer indent around records that are written without a
// tree. Two rows give "[", a line feed, the first record with a comma, the second without one,
// then "]".
std::string direct_text(const std::vector<Row>& rows) {
  // Without this case an empty list would come out as "[", a line feed and "]", while the tree
  // writer prints "[]".
  if (rows.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out += "  ";
    append_pretty_record(out, row_fields(), rows[i], 1);
    // Testing i + 1 leaves the comma off the last record: with two rows, i = 0 adds a comma and i
    // = 1 only the line feed.
    out += i + 1 < rows.size() ? ",\n" : "\n";
  }
  return out + "]";
}

// Texts a JSON string may hold, the awkward ones above all.
std::vector<std::string> awkward_texts() {
  std::vector<std::string> texts = {"", "plain", "quote \" and \\ backslash", "slash /", "\xC3\xA9t\xC3\xA9",
                                    "\xE2\x80\xA8 line separator", "\xF0\x9F\x98\x80 emoji", "\x7F delete",
                                    // Not UTF-8: a stray byte, a cut sequence, an overlong form, a surrogate.
                                    "a\xFFz", "cut \xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                    "mixed \xC3\xA9 and \xFF and \n"};
  // Covers the control bytes 0x00 to 0x1F. Building the byte with a length of 1 keeps the zero
  // byte, so that text is 9 bytes long and does not end after "ctl ".
  for (int c = 0; c < 0x20; ++c) texts.push_back("ctl " + std::string(1, static_cast<char>(c)) + " end");
  // Long enough that the word-at-a-time scan meets each kind in every lane.
  for (char c : {'"', '\\', '\n', '\x01', '\x1F'})
    for (int at = 0; at < 9; ++at) texts.push_back(std::string(static_cast<std::size_t>(at), 'x') + c + "yyyyyyyyyyyy");
  // The two-byte character starts at offset 17, so a scan taking eight bytes at a time from the
  // start meets it in its third word, after two plain ones.
  texts.push_back(std::string(17, 'x') + "\xC3\xA9" + std::string(9, 'y'));
  return texts;
}

// A lone string is a whole JSON value, so the compact writer's output is just the quoted text, and
// the comparison covers quotes, escapes and the handling of bytes that are not UTF-8.
TEST(JsonRecords, StringsAreWrittenAsTheTreeWritesThem) {
  for (const auto& text : awkward_texts()) {
    // The printed form makes control and stray bytes readable in a failure message.
    SCOPED_TRACE(testing::PrintToString(text));
    std::string out;
    append_json_string(out, text);
    EXPECT_EQ(out, to_compact_json(Json(text)));
  }
}

TEST(JsonRecords, RecordsAreWrittenAsTheTreeWritesThem) {
  std::vector<Row> rows;
  for (const auto& text : awkward_texts())
    rows.push_back({.name = text, .big = 18446744073709551615ULL, .note = text, .tags = {text, "b"}});
  rows.push_back({});  // every list empty, every optional none
  // A when of 0 is a value and must not be written as if it were none; 4294967295 is the top of
  // the 32-bit range, both alone and in a list.
  rows.push_back({.name = "n", .small = 4294967295U, .when = 0, .tags = {}, .codes = {0, 1, 4294967295U}, .on = true});
  EXPECT_EQ(direct_text(rows), tree_text(rows));
  EXPECT_EQ(direct_text({}), tree_text({}));
  // With a single record the first is also the last, so no comma may appear.
  EXPECT_EQ(direct_text({rows.back()}), tree_text({rows.back()}));
}

TEST(JsonRecords, ThePlainReaderTakesWhatTheWriterWrites) {
  std::vector<Row> rows;
  for (const auto& text : awkward_texts()) {
    // The strict reader refuses what is not UTF-8; the writer's U+FFFD is.
    std::string shown = utf8_lossy(text);
    // A row holding the raw bytes could not survive the round trip: "a\xFFz" is written with
    // U+FFFD in the middle and would read back as a different string.
    rows.push_back({.name = shown, .big = 42, .note = shown, .when = 9, .tags = {shown}, .codes = {3}, .on = true});
  }
  rows.push_back({});
  const std::string text = direct_text(rows);
  auto plain = read_plain_record_list(text, row_fields());
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, rows);
  EXPECT_EQ(*plain, strict(text).value());
}

// No value from the plain reader means only that it gives no answer, not that the text is bad. The
// table therefore mixes texts the strict reader accepts with texts it refuses.
TEST(JsonRecords, ThePlainReaderLeavesEverythingElseToTheStrictReader) {
  // Leaves out note, when and level so that a case can append them without repeating a key. The
  // appended part brings its own leading comma, which is how a lone "," makes the trailing comma
  // case.
  const std::string base = R"("name": "n", "big": 1, "small": 2, "tags": [], "codes": [], "on": false)";
  auto one = [&](const std::string& extra) { return "[{" + base + extra + "}]"; };
  struct Case {
    const char* name;
    std::string text;
    bool plain;  // the fast path answers
  };
  // The number limits are tried on both sides: 18446744073709551615 and 4294967295 are taken, one
  // more of either is not. The text cut to 30 characters ends inside the key "small", after its
  // first four letters.
  std::vector<Case> cases = {
      {"empty list", "[]", true},
      {"white space of every kind",
       " \t\r\n[ \n{ \"name\" :\t\"n\" , \"big\":1,\"small\":2,\"tags\":[ ] ,\"codes\":[ 1 , 2 ],"
       "\"on\":true } ] \n",
       true},
      {"escapes", one(R"(, "note": "\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\\u0000")"), true},
      {"escaped key", R"([{"n\u0061me": "n", "big": 1, "small": 2, "tags": [], "codes": [], "on": false}])", true},
      {"nulls for the optional ones", one(R"(, "note": null, "when": null)"), true},
      {"a defaulted field given", one(R"(, "level": 3)"), true},
      {"largest numbers", R"([{"name": "n", "big": 18446744073709551615, "small": 4294967295, "tags": [], "codes": [],
          "on": false}])",
       true},
      {"zero", one(R"(, "when": 0)"), true},
      // Left to the strict reader: it accepts these...
      {"unknown key", one(R"(, "extra": {"deep": [1, 2.5, null]})"), false},
      {"record as an array", R"([["n", 1, 2, null, null, [], [], false]])", false},
      // ...and refuses these.
      {"key twice", one(R"(, "big": 2)"), false},
      {"fraction", one(R"(, "when": 1.0)"), false},
      {"exponent", one(R"(, "when": 1e3)"), false},
      {"negative", one(R"(, "when": -1)"), false},
      {"minus zero", one(R"(, "when": -0)"), false},
      {"leading zero", one(R"(, "when": 01)"), false},
      {"past u64", one(R"(, "when": 18446744073709551616)"), false},
      {"past u32", R"([{"name": "n", "big": 1, "small": 4294967296, "tags": [], "codes": [], "on": false}])", false},
      {"required field missing", R"([{"name": "n", "big": 1, "small": 2, "tags": [], "codes": []}])", false},
      {"null where required", one(R"(, "level": null)"), false},
      {"wrong kind", one(R"(, "note": 5)"), false},
      {"lone high surrogate", one(R"(, "note": "\ud83d")"), false},
      {"lone low surrogate", one(R"(, "note": "\ude00")"), false},
      {"high surrogate then a plain escape", one(R"(, "note": "\ud83d\n")"), false},
      {"bad escape", one(R"(, "note": "\x")"), false},
      {"short hex", one(R"(, "note": "\u12")"), false},
      {"raw control byte", one(", \"note\": \"a\tb\""), false},
      {"not UTF-8 in a string", one(", \"note\": \"\xC3\""), false},
      {"trailing comma", one(","), false},
      {"cut short", one("").substr(0, 30), false},
      {"trailing text", one("") + " x", false},
      {"two lists", "[] []", false},
      {"byte-order mark", "\xEF\xBB\xBF[]", false},
      {"not a list", "{}", false},
      {"nothing", "", false},
      {"literal cut", one(R"(, "note": nul)"), false},
      {"literal run on", one(R"(, "note": nullx)"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plain = read_plain_record_list(c.text, row_fields());
    auto checked = strict(c.text);
    EXPECT_EQ(plain.has_value(), c.plain);
    // Whatever the fast path takes, the strict reader takes the same way.
    if (plain) {
      // Stops the test before the next line reads rows from a result that holds an error.
      ASSERT_TRUE(checked.ok()) << checked.error().message;
      EXPECT_EQ(*plain, *checked);
    }
  }
}

}  // namespace
}  // namespace tovali
