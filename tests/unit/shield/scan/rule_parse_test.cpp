/*
 * Pins down how rule text becomes PatternRule objects, from comment stripping and block finding to
 * strings, numbers and condition trees. Many tests wrap fragments with rule_text and pass them to
 * build_rules_from_text, then compare either the exact error message or the fields of the parsed
 * rule. The built-in text is checked twice, once as parsed rules and once as raw lines in a fixed
 * layout. The last tests call build_embedded_rules, which turns a parse error into one line on a
 * stream and an empty set, and the tokenizer and number parsers on their own.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "core/shield/scan/builtin_rules.h"
#include "core/shield/scan/rule_engine.h"

namespace tovali {
namespace {

using K = ConditionExpr::Kind;

// A one-rule text named r with the given strings and condition lines.
std::string rule_text(const std::string& strings, const std::string& condition, const std::string& meta = "") {
  // A section with an empty argument is left out together with its heading, which is how rows
  // produce a rule with no strings or no condition. The condition is indented here, while strings
  // and meta lines must bring their own indentation.
  std::string t = "rule r\n{\n";
  if (!meta.empty()) t += "    meta:\n" + meta + "\n";
  if (!strings.empty()) t += "    strings:\n" + strings + "\n";
  if (!condition.empty()) t += "    condition:\n        " + condition + "\n";
  return t + "}\n";
}

// Text that parses yields a marker string, so an unexpected success shows up as a readable
// mismatch and error() is never asked of a good result.
std::string error_of(const std::string& text) {
  auto r = build_rules_from_text(text);
  if (r) return "<parsed>";
  return r.error().message;
}

TEST(RuleParse, ErrorTexts) {
  // A valid strings section, so that the error in a row comes from its meta or condition part.
  const std::string A = "        $a = \"abc\"";
  struct Row {
    std::string text, error;
  };
  std::vector<Row> rows = {
      {"", "No rules found"},
      {"// only a comment\n", "No rules found"},
      {"rule abc", "Rule missing opening brace"},  // comment stripping ends the text with LF
      {"rule ", "Rule name not terminated"},
      {"rule {\n}", "Empty rule name"},
      {"rule a : tag strings", "Rule missing opening brace"},
      {"rule a {\n strings:\n $a = \"x\"\n condition:\n $a\n", "Rule a missing closing brace"},
      {"rule a {\n meta:\n description = \"}\n", "Rule a missing closing brace"},
      {rule_text(A, "$a", "        score = -5"), "Rule r: bad score"},
      {rule_text(A, "$a", "        score = 5.0"), "Rule r: bad score"},
      {rule_text(A, "$a", "        score ="), "Rule r: bad score"},
      {rule_text(A, "$a", "        score = 4294967296"), "Rule r: bad score"},
      {rule_text("        $a \"abc\"", "$a"), "Rule r: bad string line $a \"abc\""},
      {rule_text("        a = \"abc\"", "$a"), "Rule r: string id must start with $"},
      {rule_text("        = \"abc\"", "$a"), "Rule r: string id must start with $"},
      // The block scan balances braces and quotes across lines, so the
      // unterminated forms need a partner on a later line.
      {rule_text("        $a = { 4D 5A\n        $b = }", "$a"), "Rule r: unterminated hex string"},
      {rule_text("        $a = { 4D } x", "$a"), "Rule r: unterminated hex string"},
      {rule_text("        $a = {4D5A}", "$a"), "Rule r: bad hex byte 4D5A"},
      {rule_text("        $a = { 4D ?? }", "$a"), "Rule r: bad hex byte ??"},
      {rule_text("        $a = { 4D 100 }", "$a"), "Rule r: bad hex byte 100"},
      {rule_text("        $a = { 4D [2] 5A }", "$a"), "Rule r: bad hex byte [2]"},
      {rule_text("        $a = { }", "$a"), "Rule r: empty hex string"},
      {rule_text("        $a = \"abc\n        $b = \"", "$a"), "Rule r: unterminated string"},
      {rule_text("        $a = \"abc\\\"\n        $b = \"", "$a"), "Rule r: unterminated string"},
      {rule_text("        $a = \"abc", "$a"), "Rule r missing closing brace"},
      {rule_text("        $a = \"abc\" wide", "$a"), "Rule r: unsupported string modifier wide (subset matcher)"},
      {rule_text("        $a = \"abc\" nocase ascii", "$a"),
       "Rule r: unsupported string modifier ascii (subset matcher)"},
      {rule_text("        $a = /ab+c/", "$a"), "Rule r: unsupported string form (subset matcher): $a = /ab+c/"},
      {rule_text("        $a =", "$a"), "Rule r: unsupported string form (subset matcher): $a ="},
      {"rule r {\n  $a = \"x\"\n}", "Rule r: content outside meta/strings/condition: $a = \"x\""},
      {"rule r {\n/* block */\n strings:\n $a = \"x\"\n condition:\n $a\n}",
       "Rule r: content outside meta/strings/condition: /* block */"},
      {rule_text("", "any of them", "        score = 1"), "Rule r: no strings"},
      {rule_text(A, ""), "Rule r: no condition"},
      {rule_text(A, "uint16(0)==0x5A4D"), "Rule r: expected ==, got Some(\"==0x5A4D\")"},
      {rule_text(A, "uint16 0"), "Rule r: expected (, got Some(\"0\")"},
      {rule_text(A, "uint32(1) == 5"), "Rule r: expected 0, got Some(\"1\")"},
      {rule_text(A, "uint16(0) =="), "Rule r: missing comparison value"},
      {rule_text(A, "uint16(0) == zz"), "Rule r: bad integer zz"},
      {rule_text(A, "uint16(0) == 0xZZ"), "Rule r: bad hex value 0xZZ"},
      {rule_text(A, "uint16(0) == 0x"), "Rule r: bad hex value 0x"},
      {rule_text(A, "uint16(0) == -1"), "Rule r: bad integer -1"},
      {rule_text(A, "$a $b"), "Rule r: trailing condition tokens: [\"$b\"]"},
      {rule_text(A, "$a ) \\q"), "Rule r: trailing condition tokens: [\")\", \"\\\\q\"]"},
      {rule_text(A, "filesize"), "Rule r: missing filesize operator"},
      {rule_text(A, "filesize <"), "Rule r: missing filesize value"},
      {rule_text(A, "filesize <= 5MB"), "Rule r: unsupported filesize operator <="},
      {rule_text(A, "filesize == 5MB"), "Rule r: unsupported filesize operator =="},
      {rule_text(A, "filesize ?? 5q"), "Rule r: bad filesize 5q"},
      {rule_text(A, "filesize < 5GB"), "Rule r: bad filesize 5GB"},
      {rule_text(A, "filesize < 5B"), "Rule r: bad filesize 5B"},
      {rule_text(A, "filesize < MB"), "Rule r: bad filesize MB"},
      {rule_text(A, "filesize < 99999999999999999999"), "Rule r: bad filesize 99999999999999999999"},
      {rule_text(A, "filesize < 18014398509481984kb"), "Rule r: bad filesize 18014398509481984kb"},
      {rule_text(A, "filesize < 17592186044416MB"), "Rule r: bad filesize 17592186044416MB"},
      {rule_text(A, "filesize<5MB"), "Rule r: unsupported condition token filesize<5MB (subset matcher)"},
      {rule_text(A, "any of"), "Rule r: expected them, got None"},
      {rule_text(A, "all them"), "Rule r: expected of, got Some(\"them\")"},
      {rule_text(A, "2 of"), "Rule r: expected them, got None"},
      {rule_text(A, "$a and"), "Rule r: unexpected end of condition"},
      {rule_text(A, "not"), "Rule r: unexpected end of condition"},
      {rule_text(A, "($a"), "Rule r: expected ), got None"},
      {rule_text(A, "()"), "Rule r: unsupported condition token ) (subset matcher)"},
      {rule_text(A, "true"), "Rule r: unsupported condition token true (subset matcher)"},
      {rule_text(A, "$a or or"), "Rule r: unsupported condition token or (subset matcher)"},
      {rule_text(A, "99999999999999999999 of them"), "Rule r: bad count"},
      {rule_text(A, "$a and $b"), "Rule r: condition references unknown $b"},
      {rule_text(A, "$"), "Rule r: condition references unknown $"},
      // The first error in text order wins; later rules are not looked at.
      {rule_text(A, "$a") + "rule s {\n}\n" + rule_text(A, "$zz"), "Rule s: no strings"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(error_of(row.text), row.error);
  }
}

// Parses the text directly, not through pattern_rules(), so that a failure prints the parser's
// message instead of showing only an empty set.
TEST(RuleParse, BuiltinTextParsesIntoTheTenRules) {
  auto r = build_rules_from_text(BUILTIN_RULES());
  ASSERT_TRUE(r.ok()) << r;
  struct Row {
    std::string name;
    std::uint32_t score;
    std::size_t strings;
  };
  // The order is part of the expectation, because matches are reported in rule order and the
  // checks below pick rules by index.
  std::vector<Row> want = {
      {"Tovali_EICAR_Test_File", 100, 1},    {"Tovali_Encoded_PowerShell", 45, 3},
      {"Tovali_Download_And_Run", 45, 4},    {"Tovali_Ransomware_Shadow_Delete", 55, 3},
      {"Tovali_Persistence_Run_Key", 30, 2}, {"Tovali_Macro_AutoOpen_Shell", 50, 3},
      {"Tovali_Script_Obfuscation", 30, 4},  {"Tovali_PE_With_Payment_Lure_Text", 35, 3},
      {"Tovali_HTML_Smuggling", 40, 3},      {"Tovali_Enable_Macros_Lure", 35, 3},
  };
  // Has to stop the test on a mismatch, since the loop indexes the parsed rules by the positions
  // of this table.
  ASSERT_EQ(r->size(), want.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ((*r)[i].name, want[i].name);
    EXPECT_EQ((*r)[i].score, want[i].score);
    EXPECT_EQ((*r)[i].strings.size(), want[i].strings);
    EXPECT_FALSE((*r)[i].description.empty());
    total += (*r)[i].strings.size();
  }
  EXPECT_EQ(total, 29u);
  EXPECT_EQ(pattern_rules().size(), 10u);
  // Equal addresses mean both calls return the same object, so callers share one set instead of
  // getting a new one per call.
  EXPECT_EQ(&pattern_rules(), &pattern_rules());

  const auto& rules = *r;
  EXPECT_FALSE(rules[0].strings[0].nocase);
  EXPECT_EQ(rules[0].strings[0].bytes.size(), 34u);
  EXPECT_TRUE(rules[1].strings[0].nocase);
  // The rule text must spell this with two backslashes: a backslash before a letter without
  // special meaning is dropped, so a single one would leave "CurrentVersionRun".
  EXPECT_EQ(rules[4].strings[0].bytes, "CurrentVersion\\Run");  // one backslash
  EXPECT_EQ(rules[3].description, "Ransomware-style backup/shadow-copy deletion command");
  EXPECT_EQ(rules[8].description, "HTML smuggling pattern (builds a download in the browser)");

  // $auto and ($shell or $create)
  const ConditionExpr& c6 = rules[5].condition;
  // Fatal checks on the kind come before the children are indexed, as another kind of node may
  // have none.
  ASSERT_EQ(c6.kind, K::And);
  EXPECT_EQ(c6.children[0].id, "$auto");
  ASSERT_EQ(c6.children[1].kind, K::Or);
  EXPECT_EQ(collect_condition_refs(c6), (std::vector<std::string>{"$auto", "$shell", "$create"}));
  // any of them and filesize < 5MB
  const ConditionExpr& c10 = rules[9].condition;
  ASSERT_EQ(c10.kind, K::And);
  EXPECT_EQ(c10.children[0].kind, K::AnyOfThem);
  EXPECT_EQ(c10.children[1].kind, K::FilesizeLess);
  // Units are binary: 5 * 1024 * 1024 = 5242880.
  EXPECT_EQ(c10.children[1].value, 5242880u);
  EXPECT_EQ(rules[7].condition.children[0].kind, K::Uint16Equals);
  // The header is read little-endian, so 0x5A4D stands for the bytes 4D 5A, the letters MZ at the
  // start of the file.
  EXPECT_EQ(rules[7].condition.children[0].value, 0x5A4Du);
  EXPECT_EQ(rules[6].condition.kind, K::CountOfThem);
  EXPECT_EQ(rules[6].condition.value, 2u);
}

TEST(RuleParse, BuiltinTextLayout) {
  const std::string& t = BUILTIN_RULES();
  // CR LF everywhere.
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Fatal, because the split below looks only for CR LF and would otherwise join lines and shift
    // the later checks.
    if (t[i] == '\n') {
      ASSERT_TRUE(i > 0 && t[i - 1] == '\r') << "bare LF at " << i;
    }
  }
  std::vector<std::string> lines;
  // Each step jumps past a terminator that find has located, so the text has to end in CR LF for
  // the split to finish.
  for (std::size_t start = 0; start < t.size();) {
    std::size_t end = t.find("\r\n", start);
    lines.push_back(t.substr(start, end - start));
    start = end + 2;
  }
  // The header is exactly eleven comment lines; the check after the loop makes sure that a twelfth
  // does not follow.
  for (int i = 0; i < 11; ++i)
    EXPECT_EQ(lines[static_cast<std::size_t>(i)].rfind("// ", 0), 0u) << lines[static_cast<std::size_t>(i)];
  EXPECT_NE(lines[11].rfind("//", 0), 0u);
  // Every rule in the fixed layout; rules separated by one empty line.
  std::size_t rules = 0;
  // Looking back two lines from a rule is possible because the header stands before the first one.
  // Requiring an empty line directly above and a non-empty one above that means exactly one
  // separator.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("rule ", 0) != 0) continue;
    ++rules;
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(lines[i - 1], "");
    EXPECT_NE(lines[i - 2], "");
    EXPECT_EQ(lines[i + 1], "{");
    EXPECT_EQ(lines[i + 2], "    meta:");
    EXPECT_EQ(lines[i + 3].rfind("        description = \"", 0), 0u);
    EXPECT_EQ(lines[i + 4].rfind("        score = ", 0), 0u);
    EXPECT_EQ(lines[i + 5], "    strings:");
    // Walks over the string lines, whose number varies. With three strings k stops at i + 9, which
    // must be the condition heading; the condition itself is a single line at i + 10 and the
    // closing brace follows at i + 11.
    std::size_t k = i + 6;
    while (lines[k].rfind("        $", 0) == 0) ++k;
    EXPECT_GT(k, i + 6);
    EXPECT_EQ(lines[k], "    condition:");
    EXPECT_EQ(lines[k + 1].rfind("        ", 0), 0u);
    EXPECT_EQ(lines[k + 2], "}");
  }
  EXPECT_EQ(rules, 10u);
  EXPECT_TRUE(t.ends_with("}\r\n"));
}

// Each row overrides one thing and leaves the rest at its default: a score of 25, an empty
// description and case-sensitive matching.
TEST(RuleParse, MetaStringsAndValues) {
  struct Row {
    std::string strings, condition, meta;
    std::string bytes;  // first string's pattern
    bool nocase;
    std::uint32_t score;
    std::string description;
  };
  // Hex bytes are judged by value, not by digit count: "+4d", "005A" and "0" give 4D, 5A and 00.
  // In quoted strings an unknown escape loses its backslash, so \w becomes w, and // does not
  // start a comment. A score above 100 is lowered to 100, so 250 becomes 100. The second
  // description replaces the first, and repeated quotes around it are stripped. Unknown meta keys
  // and lines without an equals sign are ignored.
  std::vector<Row> rows = {
      {"        $a = { 4D 5A }", "$a", "", "MZ", false, 25, ""},
      {"        $a = { +4d 005A\t0 }", "$a", "", std::string("MZ\0", 3), false, 25, ""},
      {"        $a = \"a\\nb\\r\\t\\\"q\\\\z\\w\"", "$a", "", "a\nb\r\t\"q\\zw", false, 25, ""},
      {"        $a = \"x\"nocase", "$a", "", "x", true, 25, ""},
      {"        $a = \"http://x\" nocase // trailing comment", "$a", "", "http://x", true, 25, ""},
      {"        $a = \"x\"", "$a", "        score = 250", "x", false, 100, ""},
      {"        $a = \"x\"", "$a",
       "        score = +7\n        description = \"one\"\n        description = \"\"two {x}\"\"", "x", false, 7,
       "two {x}"},
      {"        $a = \"x\"", "$a", "        author = me\n        no equals here", "x", false, 25, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.strings + " / " + row.meta);
    auto r = build_rules_from_text(rule_text(row.strings, row.condition, row.meta));
    ASSERT_TRUE(r.ok()) << r;
    ASSERT_EQ(r->size(), 1u);
    const PatternRule& rule = (*r)[0];
    EXPECT_EQ(rule.strings[0].bytes, row.bytes);
    EXPECT_EQ(rule.strings[0].nocase, row.nocase);
    EXPECT_EQ(rule.score, row.score);
    EXPECT_EQ(rule.description, row.description);
  }
}

TEST(RuleParse, ConditionValues) {
  struct Row {
    std::string condition;
    K kind;
    std::uint64_t value;
  };
  // Header values wider than the field are cut to its low bits, not rejected: 0x12345 becomes
  // 0x2345 for uint16, and 0x100000041 becomes 0x41 for uint32. Sizes are treated more strictly,
  // and 17592186044415MB is the largest whole number of MB that still fits in 64 bits. A plus sign
  // is accepted, also after the 0X prefix.
  std::vector<Row> rows = {
      {"filesize < 5mb", K::FilesizeLess, 5242880},
      {"filesize < 5MB", K::FilesizeLess, 5242880},
      {"filesize > 3Kb", K::FilesizeGreater, 3072},
      {"filesize > +12", K::FilesizeGreater, 12},
      {"filesize < 17592186044415MB", K::FilesizeLess, 17592186044415ull * 1048576ull},
      {"uint16(0) == 0x5a4d", K::Uint16Equals, 0x5A4D},
      {"uint16 ( 0 ) == 0x12345", K::Uint16Equals, 0x2345},
      {"uint32(0) == 0X+100000041", K::Uint32Equals, 0x41},
      {"uint32(0) == +1179403647", K::Uint32Equals, 1179403647},
      {"0 of them", K::CountOfThem, 0},
      {"all of them", K::AllOfThem, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.condition);
    auto r = build_rules_from_text(rule_text("        $a = \"x\"", row.condition));
    ASSERT_TRUE(r.ok()) << r;
    EXPECT_EQ((*r)[0].condition.kind, row.kind);
    EXPECT_EQ((*r)[0].condition.value, row.value);
  }
}

// "not" binds tighter than "and", which binds tighter than "or". Parentheses shape the tree but
// leave no node of their own.
TEST(RuleParse, PrecedenceAndRefs) {
  auto r = build_rules_from_text(
      rule_text("        $a = \"a\"\n        $b = \"b\"\n        $c = \"c\"", "$a or not $b and $c or ($a)"));
  ASSERT_TRUE(r.ok()) << r;
  // ((a or ((not b) and c)) or a)
  const ConditionExpr& c = (*r)[0].condition;
  ASSERT_EQ(c.kind, K::Or);
  // A chain of "or" groups to the left, so the first two operands sit together in the left child.
  ASSERT_EQ(c.children[0].kind, K::Or);
  EXPECT_EQ(c.children[0].children[0].id, "$a");
  ASSERT_EQ(c.children[0].children[1].kind, K::And);
  EXPECT_EQ(c.children[0].children[1].children[0].kind, K::Not);
  EXPECT_EQ(c.children[1].id, "$a");
  // References come out in text order with repeats kept; $a is used twice and listed twice.
  EXPECT_EQ(collect_condition_refs(c), (std::vector<std::string>{"$a", "$b", "$c", "$a"}));
}

TEST(RuleParse, CommentsAndBlocks) {
  // A line holding only a comment stays as an empty line, CR is dropped, and the last line gains
  // an LF. Blanks in front of a comment are kept, and // within quotes is left alone.
  EXPECT_EQ(strip_rule_comments("a // x\r\n// all\r\n\"q // in\" // out\nb"), "a \n\n\"q // in\" \nb\n");
  // The escaped quote does not close the string, so the first // is still inside it and only the
  // second starts a comment.
  EXPECT_EQ(strip_rule_comments("\"a\\\" // still in\" // gone"), "\"a\\\" // still in\" \n");

  // Text ahead of the first rule is skipped, a no-break space counts as white space before the
  // name, and the tag after the colon is dropped. The quoted brace does not count towards the
  // balance, while the inner pair does. The second rule is found even though it touches the
  // closing brace of the first.
  auto blocks = find_rule_blocks("x rule  \u00A0first : tag { a \"}\" { b } }rule second{}");
  ASSERT_TRUE(blocks.ok()) << blocks;
  ASSERT_EQ(blocks->size(), 2u);
  EXPECT_EQ((*blocks)[0].name, "first");
  EXPECT_EQ((*blocks)[0].body, " a \"}\" { b } ");
  EXPECT_EQ((*blocks)[1].name, "second");
  EXPECT_EQ((*blocks)[1].body, "");

  // The same text gives "Rule missing opening brace" through build_rules_from_text, because
  // stripping adds an LF that ends the name. Here nothing follows the name.
  EXPECT_EQ(find_rule_blocks("rule abc").error().message, "Rule name not terminated");

  // A brace in a quoted description does not end the block.
  auto r = build_rules_from_text(rule_text("        $a = \"x\"", "$a", "        description = \"uses } and {\""));
  ASSERT_TRUE(r.ok()) << r;
  EXPECT_EQ((*r)[0].description, "uses } and {");
}

TEST(RuleParse, EmbeddedFailureReportsOneLineAndEmptiesTheSet) {
  std::string text = BUILTIN_RULES();
  // The last brace in the text closes the last rule, so removing it makes that rule the one named
  // in the message while the nine before it stay well formed.
  std::size_t last = text.rfind('}');
  text.erase(last, 1);
  std::ostringstream err;
  auto rules = build_embedded_rules(text, err);
  EXPECT_TRUE(rules.empty());
  EXPECT_EQ(
      err.str(),
      "Tovali: embedded YARA-style rules failed to parse: Rule Tovali_Enable_Macros_Lure missing closing brace\n");

  // Success must write nothing, so output on the stream can be taken as a sign of failure.
  std::ostringstream quiet;
  EXPECT_EQ(build_embedded_rules(BUILTIN_RULES(), quiet).size(), 10u);
  EXPECT_EQ(quiet.str(), "");

  // One bad rule empties the whole set.
  std::ostringstream err2;
  // The bad rule comes after ten good ones, which are dropped as well: the result is the full set
  // or nothing.
  EXPECT_TRUE(build_embedded_rules(BUILTIN_RULES() + rule_text("        $a = \"x\"", "$a", "        score = 5.0"), err2)
                  .empty());
  EXPECT_EQ(err2.str(), "Tovali: embedded YARA-style rules failed to parse: Rule r: bad score\n");
}

TEST(RuleParse, TokenizerAndNumbers) {
  // Only white space and parentheses split tokens. An operator written against its value stays
  // glued to it, hence "==0x5A4D" as one token and the matching row in the error table.
  EXPECT_EQ(tokenize_condition("uint16(0)==0x5A4D and\t(not $a)"),
            (std::vector<std::string>{"uint16", "(", "0", ")", "==0x5A4D", "and", "(", "not", "$a", ")"}));
  EXPECT_EQ(*parse_rule_number("0x5A4D"), 0x5A4Du);
  EXPECT_EQ(*parse_rule_number("+42"), 42u);
  // The largest 64-bit value is accepted; the next two checks go one past it, in decimal and in
  // hex, and must fail instead of wrapping to 0. These helpers report without the "Rule r: "
  // prefix seen in messages for whole rules.
  EXPECT_EQ(*parse_rule_number("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(parse_rule_number("18446744073709551616").error().message, "bad integer 18446744073709551616");
  EXPECT_EQ(parse_rule_number("0x10000000000000000").error().message, "bad hex value 0x10000000000000000");
  EXPECT_EQ(parse_filesize_value("").error().message, "bad filesize ");
  EXPECT_EQ(*parse_filesize_value("0kb"), 0u);
}

}  // namespace
}  // namespace tovali
