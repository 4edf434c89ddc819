// The matcher: the rules' strings are found in one pass (pattern_set.h),
// then each rule's condition is evaluated over which of them were found.
#include "core/shield/scan/rule_engine.h"

#include <algorithm>
#include <iostream>

#include "core/shield/scan/builtin_rules.h"
#include "util/text.h"

namespace tovali {
namespace {

// The caller makes sure that data holds at least n bytes. The first byte is the lowest: 0x34 0x12
// with n = 2 reads as 0x1234. The cast to unsigned char keeps bytes from 0x80 up from being
// sign-extended.
std::uint64_t read_le(std::string_view data, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{static_cast<unsigned char>(data[i])} << (8 * i);
  return v;
}

// One evaluator for both ways of knowing what was found. `Found` answers
// ref(node), count() (ids found) and total() (distinct ids).
template <class Found>
bool eval(const ConditionExpr& e, const Found& f, std::string_view data) {
  using K = ConditionExpr::Kind;
  // With no string ids, any-of is false but all-of is true, since 0 equals 0. The uint16 and
  // uint32 tests check the size first, so shorter data makes them false and nothing is read past
  // its end.
  switch (e.kind) {
    case K::StringRef: return f.ref(e);
    case K::AnyOfThem: return f.count() >= 1;
    case K::AllOfThem: return f.count() == f.total();
    case K::CountOfThem: return f.count() >= e.value;
    case K::Uint16Equals: return data.size() >= 2 && read_le(data, 2) == e.value;
    case K::Uint32Equals: return data.size() >= 4 && read_le(data, 4) == e.value;
    case K::FilesizeLess: return data.size() < e.value;
    case K::FilesizeGreater: return data.size() > e.value;
    case K::Not: return !eval(e.children[0], f, data);
    case K::And: return eval(e.children[0], f, data) && eval(e.children[1], f, data);
    case K::Or: return eval(e.children[0], f, data) || eval(e.children[1], f, data);
  }
  return false;
}

// The map has to hold an entry for each id, false for those not found, because total() is its size
// and all-of compares against that. An id missing from the map reads as not found.
struct MapFound {
  const std::map<std::string, bool>& m;
  bool ref(const ConditionExpr& e) const {
    auto it = m.find(e.id);
    return it != m.end() && it->second;
  }
  std::size_t count() const {
    return static_cast<std::size_t>(std::count_if(m.begin(), m.end(), [](const auto& kv) { return kv.second; }));
  }
  std::size_t total() const { return m.size(); }
};

// `bits` follows the order of PatternRule::ids, and `n` is how many are set, counted beforehand by
// match_found(). A slot still at -1 reads as not found.
struct SlotFound {
  const std::vector<char>& bits;
  std::size_t n;
  bool ref(const ConditionExpr& e) const { return e.slot >= 0 && bits[static_cast<std::size_t>(e.slot)]; }
  std::size_t count() const { return n; }
  std::size_t total() const { return bits.size(); }
};

}  // namespace

bool eval_condition(const ConditionExpr& cond, const std::map<std::string, bool>& found, std::string_view data) {
  return eval(cond, MapFound{found}, data);
}

// The strings have to be attached before compile(), after which the set takes no more. Copies of
// the matcher share the one compiled set through own_.
RuleMatcher::RuleMatcher(std::vector<PatternRule> rules)
    : rules_(std::move(rules)), own_(std::make_shared<PatternSet>()) {
  attach(*own_);
  own_->compile();
}

// own_ stays null here, so match() returns nothing whatever the data holds; results come through
// match_found().
RuleMatcher::RuleMatcher(std::vector<PatternRule> rules, PatternSet& set) : rules_(std::move(rules)) { attach(set); }

void RuleMatcher::attach(PatternSet& set) {
  slot_pattern_.clear();
  for (const auto& r : rules_) {
    std::vector<std::size_t> slots;
    for (std::size_t s = 0; s < r.ids.size(); ++s) {
      const PatternString& ps = r.strings[r.id_string[s]];
      // add() returns the index within the whole set, so if 10 patterns are already there, the
      // first id gets index 10. A repeated id adds only its last definition.
      slots.push_back(set.add(ps.bytes, ps.nocase));
    }
    slot_pattern_.push_back(std::move(slots));
  }
}

std::vector<RuleMatch> RuleMatcher::match_found(std::span<const std::uint64_t> first_end, std::string_view data) const {
  std::vector<RuleMatch> out;
  std::vector<char> bits;
  for (std::size_t r = 0; r < rules_.size(); ++r) {
    const auto& slots = slot_pattern_[r];
    bits.assign(slots.size(), 0);
    std::size_t n = 0;
    for (std::size_t s = 0; s < slots.size(); ++s) {
      if (first_end[slots[s]] != PatternSet::kNotFound) {
        bits[s] = 1;
        ++n;
      }
    }
    if (eval(rules_[r].condition, SlotFound{bits, n}, data))
      out.push_back({rules_[r].name, rules_[r].description, rules_[r].score});
  }
  return out;
}

std::vector<RuleMatch> RuleMatcher::match(std::string_view data) const {
  if (!own_) return {};
  return match_found(own_->first_ends(data), data);
}

std::vector<RuleMatch> match_rules_naive(const std::vector<PatternRule>& rules, std::string_view data) {
  const std::string lowered = ascii_lower(data);
  std::vector<RuleMatch> out;
  for (const auto& rule : rules) {
    std::map<std::string, bool> found;
    for (const auto& s : rule.strings) {
      bool hit = false;
      if (!s.bytes.empty() && s.bytes.size() <= data.size()) {
        if (s.nocase) hit = std::string_view(lowered).find(ascii_lower(s.bytes)) != std::string_view::npos;
        else hit = data.find(s.bytes) != std::string_view::npos;
      }
      // A repeated id overwrites the earlier result, in line with id_string, which names the last
      // definition.
      found[s.id] = hit;
    }
    if (eval_condition(rule.condition, found, data)) out.push_back({rule.name, rule.description, rule.score});
  }
  return out;
}

const RuleMatcher& builtin_rule_matcher() {
  // A function-local static is built once even if several threads arrive together. A parse error
  // yields no rules, and the matcher then matches nothing.
  static const RuleMatcher matcher(build_embedded_rules(BUILTIN_RULES(), std::cerr));
  return matcher;
}

const std::vector<PatternRule>& pattern_rules() { return builtin_rule_matcher().rules(); }

std::vector<RuleMatch> match_pattern_rules(std::string_view data) { return builtin_rule_matcher().match(data); }

}  // namespace tovali
