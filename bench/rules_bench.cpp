// Pattern-rule matching over 4 MiB: the one-pass automaton against the
// reference matcher (one substring search per string).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/shield/scan/rule_engine.h"

namespace {

constexpr std::size_t kSize = 4 * 1024 * 1024;

// Text full of near misses: prefixes of the rule strings (every one cut
// short by a byte or more), mixed with ordinary words, in random case.
const std::string& near_miss_text() {
  static const std::string text = [] {
    std::vector<std::string> words = {"the",    "invoice ", "payment",  "account", "please",
                                      "review", "attached", "document", "today"};
    for (const auto& r : tovali::pattern_rules())
      for (const auto& s : r.strings)
        for (std::size_t cut = 1; cut <= 3 && cut < s.bytes.size(); ++cut) {
          std::string w = s.bytes.substr(0, s.bytes.size() - cut);
          // A prefix of one string may hold another whole ("-encodedcomm").
          if (tovali::match_rules_naive(tovali::pattern_rules(), w).empty()) words.push_back(w);
        }
    std::mt19937_64 rng(42);
    std::string out;
    while (out.size() < kSize) {
      std::string w = words[rng() % words.size()];
      for (char& c : w)
        if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && rng() % 4 == 0) c = static_cast<char>(c ^ 0x20);
      out += w;
      out += (rng() % 8 == 0) ? '\n' : ' ';
    }
    out.resize(kSize);
    return out;
  }();
  return text;
}

const std::string& random_bytes() {
  static const std::string data = [] {
    std::mt19937_64 rng(7);
    std::string out(kSize, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
  }();
  return data;
}

void check_no_match(benchmark::State& state, const std::string& data) {
  // A match would mean the data is not the near miss the benchmark claims.
  for (const auto& m : tovali::match_rules_naive(tovali::pattern_rules(), data))
    state.SkipWithError(("unexpected match " + m.name).c_str());
}

void BM_RulesFast_NearMiss(benchmark::State& state) {
  const std::string& data = near_miss_text();
  if (state.thread_index() == 0) check_no_match(state, data);
  for (auto _ : state) benchmark::DoNotOptimize(tovali::match_pattern_rules(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_RulesFast_NearMiss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RulesFast_NearMiss)->Threads(4)->Threads(8)->Threads(15)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RulesNaive_NearMiss(benchmark::State& state) {
  const std::string& data = near_miss_text();
  for (auto _ : state) benchmark::DoNotOptimize(tovali::match_rules_naive(tovali::pattern_rules(), data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_RulesNaive_NearMiss)->Unit(benchmark::kMillisecond);

void BM_RulesFast_RandomBytes(benchmark::State& state) {
  const std::string& data = random_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(tovali::match_pattern_rules(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_RulesFast_RandomBytes)->Unit(benchmark::kMillisecond);

void BM_RulesNaive_RandomBytes(benchmark::State& state) {
  const std::string& data = random_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(tovali::match_rules_naive(tovali::pattern_rules(), data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_RulesNaive_RandomBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
