#pragma once
// The built-in pattern rule engine: a strict parser for a small subset of the
// YARA rule language, and a matcher that finds every string of every rule in
// one pass (see pattern_set.h) and then evaluates the conditions.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/shield/scan/pattern_set.h"
#include "util/result.h"

namespace tovali {

struct PatternString {
  std::string id;       // as written, starting with '$'
  std::string bytes;    // unescaped literal (UTF-8) or the hex bytes
  bool nocase = false;  // text strings only
  bool hex = false;

  bool operator==(const PatternString&) const = default;
};

struct ConditionExpr {
  enum class Kind {
    StringRef,
    AnyOfThem,
    AllOfThem,
    CountOfThem,
    Uint16Equals,
    Uint32Equals,
    FilesizeLess,
    FilesizeGreater,
    Not,
    And,
    Or
  };
  Kind kind = Kind::AnyOfThem;
  std::string id;                       // StringRef
  std::uint64_t value = 0;              // CountOfThem, Uint16/32Equals, Filesize*
  std::vector<ConditionExpr> children;  // Not: one; And/Or: two
  int slot = -1;                        // StringRef: index into PatternRule::ids, set by parse_rule

  bool operator==(const ConditionExpr&) const = default;
};

struct PatternRule {
  std::string name;
  std::string description;
  std::vector<PatternString> strings;
  ConditionExpr condition;
  std::uint32_t score = 25;
  // Distinct string ids in order of first appearance; for each, the index in
  // `strings` of its last definition (a repeated id takes the later string).
  std::vector<std::string> ids;
  std::vector<std::size_t> id_string;
};

struct RuleMatch {
  std::string name;
  std::string description;
  std::uint32_t score = 0;

  bool operator==(const RuleMatch&) const = default;
};

struct RuleBlock {
  std::string name;
  std::string body;
};

// --- Parsing -----------------------------------------------------------------

// Removes // comments (outside double-quoted strings); every line, cut or
// not, is followed by one LF.
std::string strip_rule_comments(std::string_view text);
// Cuts comment-free rule text into (name, body) blocks.
[[nodiscard]] Result<std::vector<RuleBlock>> find_rule_blocks(std::string_view text);
[[nodiscard]] Result<std::vector<PatternRule>> parse_rule_blocks(const std::vector<RuleBlock>& blocks);
[[nodiscard]] Result<PatternRule> parse_rule(std::string_view name, std::string_view body);
// Strip, cut and parse any rule text; the first error ends the parse.
[[nodiscard]] Result<std::vector<PatternRule>> build_rules_from_text(std::string_view text);
// As build_rules_from_text; on an error writes the one-line report to `err`
// and yields no rules.
std::vector<PatternRule> build_embedded_rules(std::string_view text, std::ostream& err);

// Condition parsing over a token list with a read position.
struct ConditionTokens {
  std::vector<std::string> tokens;
  std::size_t pos = 0;
};
std::vector<std::string> tokenize_condition(std::string_view text);
[[nodiscard]] Result<ConditionExpr> parse_or_expr(ConditionTokens& t);
[[nodiscard]] Result<ConditionExpr> parse_and_expr(ConditionTokens& t);
[[nodiscard]] Result<ConditionExpr> parse_primary(ConditionTokens& t);
const std::string* next_token(ConditionTokens& t);
[[nodiscard]] Result<void> expect_token(ConditionTokens& t, std::string_view expected);
[[nodiscard]] Result<std::uint64_t> parse_rule_number(std::string_view token);
[[nodiscard]] Result<std::uint64_t> parse_filesize_value(std::string_view token);
// The $id texts a condition names, left to right.
std::vector<std::string> collect_condition_refs(const ConditionExpr& cond);

// --- Matching ----------------------------------------------------------------

// `found` maps string ids to whether they occur; data.size() is filesize.
bool eval_condition(const ConditionExpr& cond, const std::map<std::string, bool>& found, std::string_view data);

// A rule list compiled for matching. Its strings can live in a PatternSet of
// its own or be added to a caller's set (the scanner shares one pass with
// its phrase lists).
class RuleMatcher {
 public:
  RuleMatcher() = default;
  // Compiles the rules' strings into a pattern set of the matcher's own.
  explicit RuleMatcher(std::vector<PatternRule> rules);
  // Adds the rules' strings to `set` (not yet compiled); the caller compiles
  // the set and later hands its scan results to match_found().
  RuleMatcher(std::vector<PatternRule> rules, PatternSet& set);

  const std::vector<PatternRule>& rules() const { return rules_; }
  std::vector<RuleMatch> match(std::string_view data) const;
  // `first_end` from a scan of exactly `data` by the shared set.
  std::vector<RuleMatch> match_found(std::span<const std::uint64_t> first_end, std::string_view data) const;

 private:
  void attach(PatternSet& set);
  std::vector<PatternRule> rules_;
  std::vector<std::vector<std::size_t>> slot_pattern_;  // per rule, per id slot: pattern index
  std::shared_ptr<PatternSet> own_;
};

// The reference matcher: one plain substring search per string, exactly as
// the rules are defined. Kept for tests and benchmarks as the oracle.
std::vector<RuleMatch> match_rules_naive(const std::vector<PatternRule>& rules, std::string_view data);

// The process-wide built-in rules, parsed on first use (thread-safe).
const std::vector<PatternRule>& pattern_rules();
const RuleMatcher& builtin_rule_matcher();
std::vector<RuleMatch> match_pattern_rules(std::string_view data);

}  // namespace tovali
