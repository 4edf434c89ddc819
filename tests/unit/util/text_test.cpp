// The white-space and line splitters the rule parser reads its text with.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/text.h"

namespace tovali {
namespace {

using Pieces = std::vector<std::string_view>;

TEST(TextSplit, WhiteSpaceAtCountsTheWholeCharacter) {
  struct Row {
    std::string text;
    std::size_t at;
    std::size_t want;
  };
  const std::vector<Row> rows = {
      {" ", 0, 1},
      {"\t", 0, 1},
      {"\n", 0, 1},
      {"\v", 0, 1},
      {"\f", 0, 1},
      {"\r", 0, 1},
      {"a b", 0, 0},
      {"a b", 1, 1},
      {"\x1c", 0, 0},            // a separator below 0x80, not white space
      {"\xC2\xA0", 0, 2},        // no-break space
      {"\xC2\x85", 0, 2},        // next line
      {"x\xE2\x80\x83y", 1, 3},  // em space in the middle
      {"\xE3\x80\x80", 0, 3},    // ideographic space
      {"\xE2\x80\x8B", 0, 0},    // zero-width space has no White_Space property
      {"\xEF\xBB\xBF", 0, 0},    // byte-order mark
      {"\xC3\xA9", 0, 0},        // é
      {"\xC2", 0, 0},            // a lead byte cut off at the end
      {"\xE2\x80", 0, 0},        // a three-byte space cut short
      {"\xA0", 0, 0},            // a lone continuation byte
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(debug_quoted(row.text) + " at " + std::to_string(row.at));
    EXPECT_EQ(unicode_white_space_at(row.text, row.at), row.want);
  }
}

TEST(TextSplit, WhiteSpaceRunsSeparateThePieces) {
  struct Row {
    std::string text;
    Pieces want;
  };
  const std::vector<Row> rows = {
      {"", {}},
      {" \t\r\n ", {}},
      {"one", {"one"}},
      {"  4D  5A ", {"4D", "5A"}},
      {"a\xC2\xA0"
       "b\xE2\x80\x83\xE3\x80\x80"
       "c",
       {"a", "b", "c"}},
      {"caf\xC3\xA9 nocase", {"caf\xC3\xA9", "nocase"}},
      {"a\xE2\x80\x8B"
       "b",
       {"a\xE2\x80\x8B"
        "b"}},                      // zero-width space joins
      {"x\xC2 y", {"x\xC2", "y"}},  // a malformed byte stays in its piece
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(debug_quoted(row.text));
    EXPECT_EQ(split_unicode_white_space(row.text), row.want);
  }
}

TEST(TextSplit, LinesEndAtLineFeedsAndDropTheirCarriageReturn) {
  struct Row {
    std::string text;
    Pieces want;
  };
  const std::vector<Row> rows = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"\n", {""}},
      {"\r\n", {""}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\n\n", {"a", ""}},
      {"a\r\r\nb", {"a\r", "b"}},  // only the CR right before the LF
      {"a\rb", {"a\rb"}},
      {"a\r", {"a\r"}},  // no LF after it: kept
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(debug_quoted(row.text));
    EXPECT_EQ(split_lines(row.text), row.want);
  }
}

}  // namespace
}  // namespace tovali
