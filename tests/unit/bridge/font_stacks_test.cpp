/*
 * Checks trim_font_stacks, which takes a style sheet as text and drops from its font lists the
 * families the machine does not have. One callback says which families exist and an optional
 * second one says which keywords the engine understands. Both are lambdas here, so the results do
 * not depend on the fonts installed where the tests run. Two of the tests also record the names
 * asked about and check those after the rows have run.
 */
#include "host/bridge/font_stacks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace tovali::bridge {
namespace {

// Where want equals css, the sheet must come back unchanged.
struct Row {
  const char* name;
  std::string css;
  std::string want;
};

TEST(FontStacks, KeepsInstalledFamiliesKeywordsAndTheGenericOne) {
  // The machine has "Noto Sans" and "Liberation Serif" only.
  const std::set<std::string> installed = {"Noto Sans", "Liberation Serif"};
  // Collects the questions of every row, so the loop at the end covers them all together.
  std::vector<std::string> asked;
  FamilyPresent present = [&](std::string_view f) {
    asked.emplace_back(f);
    return installed.count(std::string(f)) > 0;
  };
  // In the first row "IBM Plex Sans" and "Segoe UI" are not in the set and go with their commas,
  // while the keywords keep their places. A custom property counts as a font list only when it
  // ends in a generic family: --font does, --x ends in Menlo and stays whole. Where the text is
  // harder to read, as with escapes, comments inside a value or a missing end, the value is kept
  // as it is.
  const std::vector<Row> rows = {
      {"absent names go, keywords stay",
       ":root{--font: \"IBM Plex Sans\", system-ui, -apple-system, \"Segoe UI\", sans-serif;}",
       ":root{--font: system-ui, -apple-system, sans-serif;}"},
      {"an installed family stays in place", "a { font-family: \"Manrope\", \"Noto Sans\", sans-serif; }",
       "a { font-family: \"Noto Sans\", sans-serif; }"},
      {"unquoted names and ui- keywords", "b{font-family:Menlo, ui-monospace, SFMono-Regular, monospace}",
       "b{font-family:ui-monospace, monospace}"},
      {"upper-case property, single quotes", "p{FONT-FAMILY: 'Times New Roman', Times, serif;}",
       "p{FONT-FAMILY: serif;}"},
      {"nothing absent: unchanged", "p{font-family: \"Liberation Serif\", serif;}",
       "p{font-family: \"Liberation Serif\", serif;}"},
      {"no generic family at the end: not a stack", ":root{--x: \"IBM Plex Sans\", Menlo;}",
       ":root{--x: \"IBM Plex Sans\", Menlo;}"},
      {"one name only", "p{font-family: Menlo}", "p{font-family: Menlo}"},
      {"var() and other values untouched", "p{font-family: var(--font); --shadow: 0 1px 2px red, 0 8px 24px blue;}",
       "p{font-family: var(--font); --shadow: 0 1px 2px red, 0 8px 24px blue;}"},
      {"a shorthand is left alone", "button{font: 12px \"IBM Plex Sans\", sans-serif;}",
       "button{font: 12px \"IBM Plex Sans\", sans-serif;}"},
      {"important and escapes are left alone",
       "p{font-family: Menlo, monospace !important;} q{font-family: \"A\\\"B\", serif;}",
       "p{font-family: Menlo, monospace !important;} q{font-family: \"A\\\"B\", serif;}"},
      {"comments pass untouched", "/* font-family: Menlo, monospace; */p{color:red}",
       "/* font-family: Menlo, monospace; */p{color:red}"},
      {"a comment inside a value keeps it", "p{font-family: Menlo /* x */, monospace;}",
       "p{font-family: Menlo /* x */, monospace;}"},
      {"the last generic family is never asked about or dropped", "p{font-family: Menlo, serif}",
       "p{font-family: serif}"},
      {"unterminated input is copied", "p{font-family: Menlo, monospace", "p{font-family: Menlo, monospace"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(trim_font_stacks(row.css, present), row.want);
  }
  // Without a third argument these keywords count as understood, so they stay without a question
  // to the font callback.
  for (const auto& f : asked) {
    EXPECT_NE(f, "serif");
    EXPECT_NE(f, "system-ui");
    EXPECT_NE(f, "-apple-system");
  }
}

TEST(FontStacks, KeywordsTheEngineDoesNotReadAreFamilyNames) {
  // The engine reads system-ui as a name no font has; -apple-system is a
  // family this machine's font configuration stands in for.
  KeywordRead reads = [](std::string_view k) { return k != "system-ui" && k != "-apple-system"; };
  std::vector<std::string> asked;
  FamilyPresent present = [&](std::string_view f) {
    asked.emplace_back(f);
    return f == "-apple-system";
  };
  // In the second row both keywords are unread and treated as family names: the callback knows
  // -apple-system, so it stays, and system-ui goes. In the last row system-ui is just as unknown
  // but stands at the end, and dropping it after Menlo would leave the list empty.
  const std::vector<Row> rows = {
      {"an unread keyword goes, a read one stays", ":root{--font: system-ui, ui-monospace, sans-serif;}",
       ":root{--font: ui-monospace, sans-serif;}"},
      {"an unread keyword the fonts stand in for stays", "p{font-family: -apple-system, system-ui, serif}",
       "p{font-family: -apple-system, serif}"},
      {"an unread keyword last is never dropped", "p{font-family: Menlo, system-ui}", "p{font-family: system-ui}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(trim_font_stacks(row.css, present, reads), row.want);
  }
  // A keyword the engine reads is settled before the fonts are asked; one it does not read is
  // looked up like any family.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "ui-monospace"), 0);
  EXPECT_GT(std::count(asked.begin(), asked.end(), "system-ui"), 0);
}

// The line breaks and indentation are part of the comparison, so lists with nothing to drop must
// be copied and not written anew.
TEST(FontStacks, EverythingPresentLeavesTheSheetByteForByte) {
  const std::string css =
      ":root {\n  --display: \"Manrope\", \"IBM Plex Sans\", system-ui, sans-serif;\n}\n"
      ".brand { font-family: \"Times New Roman\", Times, serif; }\n";
  EXPECT_EQ(trim_font_stacks(css, [](std::string_view) { return true; }), css);
}

}  // namespace
}  // namespace tovali::bridge
