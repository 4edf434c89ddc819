// The rule parser on any text, and the one-pass matcher against the plain
// reference matcher: both the built-in rules and rules parsed from the input
// must give the same matches on the same data.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/shield/scan/rule_engine.h"
#include "fuzz_support.h"

using namespace tovali;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string rule_text = in.ConsumeRandomLengthString(4096);
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  fuzz::check(builtin_rule_matcher().match(bytes) == match_rules_naive(pattern_rules(), bytes),
              "built-in rules: automaton and reference differ");

  auto rules = build_rules_from_text(rule_text);
  if (!rules.ok() || rules->empty()) return 0;
  RuleMatcher matcher(*rules);
  fuzz::check(matcher.match(bytes) == match_rules_naive(*rules, bytes), "parsed rules: automaton and reference differ");
  fuzz::check(matcher.match(rule_text) == match_rules_naive(*rules, rule_text),
              "parsed rules on their own text differ");
  return 0;
}
