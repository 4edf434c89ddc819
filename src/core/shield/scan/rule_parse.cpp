// The parser: rule text, comments stripped, cut into blocks, each block's
// meta, strings and condition read strictly; the first fault ends the parse.
#include "core/shield/scan/rule_engine.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <ostream>

#include "util/text.h"

namespace tovali {
namespace {

// Turns rule text into PatternRule values that a matcher can evaluate without looking up names.
// Comments are stripped first, then the text is split into named blocks, and each block body is
// read line by line under its current section. The condition is collected as text, tokenized, and
// turned into a tree by recursive descent over a shared ConditionTokens cursor. It is parsed after
// the whole body has been read, because its references are checked against the declared strings.
// References then become slot numbers. Errors travel upward as Result values, so one bad rule
// rejects the entire set.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Unsigned number with an optional leading plus sign, nothing else.
template <class T>
bool parse_unsigned(std::string_view s, int base, T& out) {
  // std::from_chars does not accept a leading plus, so it is removed here. A lone "+" becomes
  // empty and is refused.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    // The cast matters: std::isxdigit is undefined for negative char values, which bytes above
    // 0x7F can have.
    bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  // A value too large for T comes back from from_chars as an error code, so overflow is a parse
  // failure and never a wrapped number.
  return ec == std::errc() && p == s.data() + s.size();
}

std::string unescape_literal(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\' && i + 1 < raw.size()) {
      char n = raw[++i];
      out += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n;
    } else {
      out += c;
    }
  }
  return out;
}

ConditionExpr leaf(ConditionExpr::Kind k, std::uint64_t v = 0) {
  ConditionExpr e;
  e.kind = k;
  e.value = v;
  return e;
}

ConditionExpr node(ConditionExpr::Kind k, ConditionExpr a) {
  ConditionExpr e;
  e.kind = k;
  e.children.push_back(std::move(a));
  return e;
}

ConditionExpr node(ConditionExpr::Kind k, ConditionExpr a, ConditionExpr b) {
  // The one-child overload places the left operand first, so children[0] is the left side and
  // children[1] the right.
  ConditionExpr e = node(k, std::move(a));
  e.children.push_back(std::move(b));
  return e;
}

// Walks the tree depth first, left to right, and keeps repeats: "$a and $a" yields $a twice.
void collect_refs(const ConditionExpr& e, std::vector<std::string>& out) {
  if (e.kind == ConditionExpr::Kind::StringRef) out.push_back(e.id);
  for (const auto& c : e.children) collect_refs(c, out);
}

void assign_slots(ConditionExpr& e, const std::vector<std::string>& ids) {
  if (e.kind == ConditionExpr::Kind::StringRef) {
    auto it = std::find(ids.begin(), ids.end(), e.id);
    // The slot is the position in ids, or -1 when the id is not listed. Conditions built by
    // parse_rule have already had their references checked, so there each one finds a slot.
    e.slot = it == ids.end() ? -1 : static_cast<int>(it - ids.begin());
  }
  for (auto& c : e.children) assign_slots(c, ids);
}

// Follows double-quoted text with backslash escapes, one character at a
// time: true when `text[i]` opens, closes or lies inside a string (an
// escape moves `i` past the escaped character).
bool quoted_at(std::string_view text, std::size_t& i, bool& in_string) {
  const char c = text[i];
  if (in_string) {
    // The caller's own increment then steps beyond the escaped character. After a final backslash
    // the index can end one past the size, so callers must test it with < or >=, not for equality.
    if (c == '\\') ++i;
    else if (c == '"') in_string = false;
    return true;
  }
  if (c != '"') return false;
  in_string = true;
  return true;
}

}  // namespace

std::string strip_rule_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (std::string_view line : split_lines(text)) {
    bool in_string = false;
    std::size_t cut = line.size();
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (quoted_at(line, i, in_string)) continue;
      if (line[i] == '/' && i + 1 < line.size() && line[i + 1] == '/') {
        cut = i;
        break;
      }
    }
    out.append(line.substr(0, cut));
    // Every line gets its newline back, even one that was only a comment, so neighbouring lines
    // never join and the section reader still sees separate lines.
    out += '\n';
  }
  return out;
}

Result<std::vector<RuleBlock>> find_rule_blocks(std::string_view text) {
  std::vector<RuleBlock> blocks;
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = text.find("rule ", pos);
    if (at == std::string_view::npos) break;
    std::size_t i = at + 5;
    while (i < text.size()) {
      std::size_t w = unicode_white_space_at(text, i);
      if (!w) break;
      i += w;
    }
    std::size_t name_start = i;
    for (;;) {
      if (i >= text.size()) return fail("Rule name not terminated");
      if (!is_name_char(text[i])) break;
      ++i;
    }
    if (i == name_start) return fail("Empty rule name");
    std::string name(text.substr(name_start, i - name_start));
    // Anything between the name and the first opening brace is skipped.
    std::size_t brace = text.find('{', i);
    if (brace == std::string_view::npos) return fail("Rule missing opening brace");
    std::size_t j = brace + 1;
    // Depth starts at 1 for the brace just passed. A hex string such as { 4D 5A } raises it to 2
    // and brings it back to 1, so its closing brace does not end the rule.
    int depth = 1;
    bool in_string = false;
    for (;;) {
      // This test also catches an unclosed quote, since braces inside it are not counted and the
      // scan runs to the end of the text.
      if (j >= text.size()) return fail("Rule " + name + " missing closing brace");
      const char c = text[j];
      if (quoted_at(text, j, in_string)) {
        // inside a string: no brace counts
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        // Tested before decrementing, so j stays on the closing brace and the body is cut without
        // either outer brace.
        if (depth == 1) break;
        --depth;
      }
      ++j;
    }
    // Name and body are copied into the block, because the text may be a temporary that is gone
    // before the blocks are parsed.
    blocks.push_back({std::move(name), std::string(text.substr(brace + 1, j - brace - 1))});
    // The search resumes after the closing brace, so the word "rule " inside a body does not start
    // another block.
    pos = j + 1;
  }
  if (blocks.empty()) return fail("No rules found");
  return blocks;
}

Result<std::vector<PatternRule>> parse_rule_blocks(const std::vector<RuleBlock>& blocks) {
  std::vector<PatternRule> rules;
  rules.reserve(blocks.size());
  for (const auto& b : blocks) {
    TOVALI_TRY_ASSIGN(PatternRule r, parse_rule(b.name, b.body));
    rules.push_back(std::move(r));
  }
  return rules;
}

namespace {

// `key = value` under meta:; other keys and lines without "=" are ignored.
Result<void> parse_meta_line(const std::string& line, PatternRule& rule) {
  // Only the first equals sign splits the line, so a description may contain more of them.
  std::size_t eq = line.find('=');
  if (eq == std::string::npos) return ok();
  std::string key = trim_unicode(std::string_view(line).substr(0, eq));
  std::string value = trim_unicode(std::string_view(line).substr(eq + 1));
  if (key == "description") {
    std::string_view v = value;
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    rule.description = std::string(v);
  } else if (key == "score") {
    std::uint32_t s = 0;
    if (!parse_unsigned(value, 10, s)) return fail("bad score");
    // Scores are capped, so 250 is stored as 100. Text that is not a number, or does not fit 32
    // bits, fails the rule instead.
    rule.score = std::min<std::uint32_t>(s, 100);
  }
  return ok();
}

// `{ 4D 5A ... }`
Result<std::string> parse_hex_string(const std::string& value) {
  // The caller has already seen the opening brace. The size test keeps the substr below from
  // underflowing when the value is a single character.
  if (value.size() < 2 || value.back() != '}') return fail("unterminated hex string");
  std::string bytes;
  for (std::string_view piece : split_unicode_white_space(std::string_view(value).substr(1, value.size() - 2))) {
    unsigned int b = 0;
    if (!parse_unsigned(piece, 16, b) || b > 255) return fail("bad hex byte " + std::string(piece));
    bytes += static_cast<char>(b);
  }
  if (bytes.empty()) return fail("empty hex string");
  return bytes;
}

// `"text"` with the only modifier this matcher knows, nocase.
Result<void> parse_text_string(const std::string& value, PatternString& ps) {
  std::size_t close = std::string::npos;
  // Starts after the opening quote and jumps over escaped characters to find the real closing one.
  // For "a\"b" the quote at index 3 is skipped and close is 5, so the four raw characters between
  // become the three bytes a"b.
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (value[i] == '\\') ++i;
    else if (value[i] == '"') {
      close = i;
      break;
    }
  }
  if (close == std::string::npos) return fail("unterminated string");
  for (std::string_view piece : split_unicode_white_space(std::string_view(value).substr(close + 1))) {
    if (piece != "nocase") return fail("unsupported string modifier " + std::string(piece) + " (subset matcher)");
    ps.nocase = true;
  }
  ps.bytes = unescape_literal(std::string_view(value).substr(1, close - 1));
  return ok();
}

// `$id = {hex}` or `$id = "text" [nocase]` under strings:.
Result<PatternString> parse_string_line(const std::string& line) {
  std::size_t eq = line.find('=');
  if (eq == std::string::npos) return fail("bad string line " + line);
  std::string id = trim_unicode(std::string_view(line).substr(0, eq));
  if (id.empty() || id.front() != '$') return fail("string id must start with $");
  std::string value = trim_unicode(std::string_view(line).substr(eq + 1));
  PatternString ps;
  // The id keeps its dollar sign, so it compares directly with condition tokens.
  ps.id = id;
  if (!value.empty() && value.front() == '{') {
    TOVALI_TRY_ASSIGN(ps.bytes, parse_hex_string(value));
    ps.hex = true;
  } else if (!value.empty() && value.front() == '"') {
    TOVALI_TRY(parse_text_string(value, ps));
  } else {
    return fail("unsupported string form (subset matcher): " + line);
  }
  return ps;
}

// The condition, whole, over strings the rule declares.
Result<void> parse_rule_condition(const std::string& condition, PatternRule& rule) {
  ConditionTokens t{tokenize_condition(condition), 0};
  TOVALI_TRY_ASSIGN(ConditionExpr cond, parse_or_expr(t));
  // parse_or_expr stops at the first token it cannot attach. For "$a $b" it returns $a alone, and
  // the leftover $b is reported here rather than ignored.
  if (t.pos < t.tokens.size()) {
    std::string list = "[";
    for (std::size_t i = t.pos; i < t.tokens.size(); ++i) {
      if (i > t.pos) list += ", ";
      list += debug_quoted(t.tokens[i]);
    }
    return fail("trailing condition tokens: " + list + "]");
  }
  rule.condition = std::move(cond);
  for (const auto& ref : collect_condition_refs(rule.condition)) {
    bool known =
        std::any_of(rule.strings.begin(), rule.strings.end(), [&](const PatternString& s) { return s.id == ref; });
    if (!known) return fail("condition references unknown " + ref);
  }
  return ok();
}

// One slot per distinct id; a repeated id stands for its last string.
void index_rule_ids(PatternRule& rule) {
  // ids and id_string run in parallel. Strings $a, $b, $a give ids [$a, $b] and id_string [2, 1]:
  // the third string takes over slot 0 without moving $b.
  for (std::size_t i = 0; i < rule.strings.size(); ++i) {
    auto it = std::find(rule.ids.begin(), rule.ids.end(), rule.strings[i].id);
    if (it == rule.ids.end()) {
      rule.ids.push_back(rule.strings[i].id);
      rule.id_string.push_back(i);
    } else {
      rule.id_string[static_cast<std::size_t>(it - rule.ids.begin())] = i;
    }
  }
  assign_slots(rule.condition, rule.ids);
}

}  // namespace

// A section header counts only when it is alone on its trimmed line. Sections may come in any
// order, since the checks that depend on several of them wait until the loop ends.
Result<PatternRule> parse_rule(std::string_view name_view, std::string_view body) {
  const std::string name(name_view);
  auto err = [&](std::string_view msg) { return fail("Rule " + name + ": " + std::string(msg)); };
  PatternRule rule;
  rule.name = name;
  enum class Section { None, Meta, Strings, Condition } section = Section::None;
  std::string condition;

  for (std::string_view raw : split_lines(body)) {
    std::string line = trim_unicode(raw);
    if (line.empty()) continue;
    if (line == "meta:") {
      section = Section::Meta;
      continue;
    }
    if (line == "strings:") {
      section = Section::Strings;
      continue;
    }
    if (line == "condition:") {
      section = Section::Condition;
      continue;
    }
    switch (section) {
      case Section::Condition:
        // The joining space keeps the last word of one line from merging with the first word of
        // the next.
        if (!condition.empty()) condition += ' ';
        condition += line;
        break;
      case Section::Meta:
        if (auto r = parse_meta_line(line, rule); !r) return err(r.error().message);
        break;
      case Section::Strings: {
        auto ps = parse_string_line(line);
        if (!ps) return err(ps.error().message);
        rule.strings.push_back(std::move(ps).value());
        break;
      }
      case Section::None: return err("content outside meta/strings/condition: " + line);
    }
  }
  if (rule.strings.empty()) return err("no strings");
  if (condition.empty()) return err("no condition");
  if (auto r = parse_rule_condition(condition, rule); !r) return err(r.error().message);
  // Must follow parse_rule_condition, which puts the tree into the rule; the slots are written
  // into that tree.
  index_rule_ids(rule);
  return rule;
}

Result<std::vector<PatternRule>> build_rules_from_text(std::string_view text) {
  TOVALI_TRY_ASSIGN(const auto blocks, find_rule_blocks(strip_rule_comments(text)));
  return parse_rule_blocks(blocks);
}

// On failure the reason goes to err and the result is empty, so the caller carries on with no
// rules.
std::vector<PatternRule> build_embedded_rules(std::string_view text, std::ostream& err) {
  auto r = build_rules_from_text(text);
  if (r) return std::move(r).value();
  err << "Tovali: embedded YARA-style rules failed to parse: " << r.error().message << "\n";
  err.flush();
  return {};
}

// Only white space and parentheses separate tokens. "uint16(0) == 5" splits fully, but
// "filesize<5MB" stays one token and is later refused, so operators need spaces around them.
std::vector<std::string> tokenize_condition(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  std::size_t i = 0;
  auto flush = [&] {
    if (!cur.empty()) out.push_back(std::move(cur));
    // A moved-from string has an unspecified value, so it is cleared before being filled again.
    cur.clear();
  };
  while (i < text.size()) {
    std::size_t w = unicode_white_space_at(text, i);
    if (w) {
      flush();
      i += w;
    } else if (text[i] == '(' || text[i] == ')') {
      flush();
      out.emplace_back(1, text[i]);
      ++i;
    } else {
      cur += text[i++];
    }
  }
  flush();
  return out;
}

// The pointer refers into t.tokens and stays valid while that vector is unchanged; the parser only
// advances pos. At the end it returns null and leaves pos alone.
const std::string* next_token(ConditionTokens& t) {
  if (t.pos >= t.tokens.size()) return nullptr;
  return &t.tokens[t.pos++];
}

// The token is consumed even on a mismatch. That is harmless to callers that give up at the first
// error.
Result<void> expect_token(ConditionTokens& t, std::string_view expected) {
  const std::string* tok = next_token(t);
  if (tok && *tok == expected) return ok();
  return fail("expected " + std::string(expected) + ", got " +
              (tok ? "Some(" + debug_quoted(*tok) + ")" : std::string("None")));
}

// Hex needs its 0x prefix: 0x10 is 16, 10 is ten, and a bare 0x is refused because no digits
// remain.
Result<std::uint64_t> parse_rule_number(std::string_view token) {
  std::uint64_t v = 0;
  if (token.size() >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    if (!parse_unsigned(token.substr(2), 16, v)) return fail("bad hex value " + std::string(token));
    return v;
  }
  if (!parse_unsigned(token, 10, v)) return fail("bad integer " + std::string(token));
  return v;
}

// Units are binary and case does not matter: "5mb" gives 5 * 1048576 = 5242880. Without a suffix
// the number is in bytes.
Result<std::uint64_t> parse_filesize_value(std::string_view token) {
  std::string upper(token);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::string_view num = upper;
  std::uint64_t mult = 1;
  if (num.ends_with("MB")) {
    mult = 1048576;
    num.remove_suffix(2);
  } else if (num.ends_with("KB")) {
    mult = 1024;
    num.remove_suffix(2);
  }
  std::uint64_t v = 0;
  // A product past 64 bits is refused rather than wrapped.
  if (!parse_unsigned(num, 10, v) || v > std::numeric_limits<std::uint64_t>::max() / mult)
    return fail("bad filesize " + std::string(token));
  return v * mult;
}

namespace {

// `a OP b OP c`, leaning left, of operands each read by `operand`.
Result<ConditionExpr> parse_chain(ConditionTokens& t, std::string_view op, ConditionExpr::Kind kind,
                                  Result<ConditionExpr> (*operand)(ConditionTokens&)) {
  TOVALI_TRY_ASSIGN(ConditionExpr e, operand(t));
  while (t.pos < t.tokens.size() && t.tokens[t.pos] == op) {
    ++t.pos;
    TOVALI_TRY_ASSIGN(ConditionExpr right, operand(t));
    e = node(kind, std::move(e), std::move(right));
  }
  return e;
}

}  // namespace

// Its operands are whole "and" chains, so "and" binds tighter: "$a or $b and $c" becomes Or($a,
// And($b, $c)).
Result<ConditionExpr> parse_or_expr(ConditionTokens& t) {
  return parse_chain(t, "or", ConditionExpr::Kind::Or, parse_and_expr);
}

// Its operands come from parse_primary, which handles "not" itself, so "not $a and $b" becomes
// And(Not($a), $b).
Result<ConditionExpr> parse_and_expr(ConditionTokens& t) {
  return parse_chain(t, "and", ConditionExpr::Kind::And, parse_primary);
}

Result<ConditionExpr> parse_primary(ConditionTokens& t) {
  using K = ConditionExpr::Kind;
  if (t.pos < t.tokens.size() && t.tokens[t.pos] == "not") {
    ++t.pos;
    TOVALI_TRY_ASSIGN(ConditionExpr inner, parse_primary(t));
    return node(K::Not, std::move(inner));
  }
  const std::string* tok = next_token(t);
  if (!tok) return fail("unexpected end of condition");
  const std::string& s = *tok;
  if (s == "(") {
    // Restarting at the lowest precedence allows a full expression inside parentheses. It stops at
    // the closing one, which is neither "or" nor "and", and leaves it for expect_token.
    TOVALI_TRY_ASSIGN(ConditionExpr inner, parse_or_expr(t));
    TOVALI_TRY(expect_token(t, ")"));
    return inner;
  }
  if (s == "any" || s == "all") {
    TOVALI_TRY(expect_token(t, "of"));
    TOVALI_TRY(expect_token(t, "them"));
    return leaf(s == "any" ? K::AnyOfThem : K::AllOfThem);
  }
  if (s == "uint16" || s == "uint32") {
    bool wide = s == "uint32";
    // Only a read at offset 0 compared with == is accepted; another offset or operator fails here.
    for (std::string_view want : {"(", "0", ")", "=="}) TOVALI_TRY(expect_token(t, want));
    const std::string* v = next_token(t);
    if (!v) return fail("missing comparison value");
    TOVALI_TRY_ASSIGN(const std::uint64_t n, parse_rule_number(*v));
    // The constant is cut to the width being compared, so uint16 keeps the low 16 bits: 0x15A4D
    // becomes 0x5A4D.
    std::uint64_t mask = wide ? 0xFFFFFFFFull : 0xFFFFull;
    return leaf(wide ? K::Uint32Equals : K::Uint16Equals, n & mask);
  }
  if (s == "filesize") {
    const std::string* op = next_token(t);
    if (!op) return fail("missing filesize operator");
    const std::string* v = next_token(t);
    if (!v) return fail("missing filesize value");
    TOVALI_TRY_ASSIGN(const std::uint64_t n, parse_filesize_value(*v));
    if (*op == "<") return leaf(K::FilesizeLess, n);
    if (*op == ">") return leaf(K::FilesizeGreater, n);
    return fail("unsupported filesize operator " + *op);
  }
  if (!s.empty() && s.front() == '$') {
    ConditionExpr e = leaf(K::StringRef);
    e.id = s;
    return e;
  }
  // Checked before parse_unsigned, which would accept a plus sign: "+2 of them" is an unsupported
  // token, while an all-digit number too big for 64 bits is a bad count.
  if (!all_digits(s)) return fail("unsupported condition token " + s + " (subset matcher)");
  std::uint64_t n = 0;
  if (!parse_unsigned(std::string_view(s), 10, n)) return fail("bad count");
  TOVALI_TRY(expect_token(t, "of"));
  TOVALI_TRY(expect_token(t, "them"));
  return leaf(K::CountOfThem, n);
}

std::vector<std::string> collect_condition_refs(const ConditionExpr& cond) {
  std::vector<std::string> out;
  collect_refs(cond, out);
  return out;
}

}  // namespace tovali
