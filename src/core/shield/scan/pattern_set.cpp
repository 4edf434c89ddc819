/*
 * Compiles byte patterns into one table-driven automaton and runs data through it, noting where
 * each pattern first ends. compile() works in stages: byte classes, the classes each pattern
 * position accepts, subset construction, then renumbering so that completing states come last.
 * scan() picks the 16-bit or 32-bit table for scan_impl(), which calls record() for states at or
 * above match_from_. Patterns are added first, then compiled, then scanned; add() and scan() throw
 * on the wrong side of compile().
 */
#include "core/shield/scan/pattern_set.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace tovali {
namespace {

constexpr bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
// The two cases of an ASCII letter differ only in bit 0x20, so 'A' (0x41) and 'a' (0x61) map to
// each other. For other bytes the result means nothing, so callers test for a letter first.
constexpr unsigned char flip_case(unsigned char c) { return static_cast<unsigned char>(c ^ 0x20); }

// Below this size one slice is faster than setting up four.
constexpr std::size_t kMinSplitBytes = 2048;
// scan_impl() spells out four pointers and four states by hand, so this count can't change without
// rewriting its main loop.
constexpr std::size_t kSlices = 4;

// One partial match: pattern index in the high half, bytes matched so far in
// the low half.
using Item = std::uint64_t;
constexpr Item make_item(std::uint32_t p, std::uint32_t k) { return (Item{p} << 32) | k; }
constexpr std::uint32_t item_pattern(Item it) { return static_cast<std::uint32_t>(it >> 32); }
constexpr std::uint32_t item_len(Item it) { return static_cast<std::uint32_t>(it); }

constexpr bool folds(bool nocase, unsigned char c) { return nocase && (is_upper(c) || is_lower(c)); }

constexpr std::uint32_t kUnset = 0xFFFF;

struct ByteClasses {
  std::array<std::uint32_t, 256> of;
  std::uint32_t count = 0;
};

// A byte that no pattern mentions falls into the shared class of "other"
// bytes; a letter that is only ever matched without case shares a class
// with its other case; every other mentioned byte gets a class of its own.
template <class Patterns>
ByteClasses byte_classes(const Patterns& patterns) {
  // `exact` marks bytes that some pattern needs in that very case. One such use keeps the two
  // cases of a letter in separate classes, since merging them would make the exact pattern match
  // both.
  std::array<bool, 256> mentioned{}, exact{};
  for (const auto& p : patterns) {
    for (unsigned char c : p.bytes) {
      mentioned[c] = true;
      if (folds(p.nocase, c)) {
        mentioned[flip_case(c)] = true;
      } else {
        exact[c] = true;
      }
    }
  }
  ByteClasses cls;
  cls.of.fill(kUnset);
  std::uint32_t other = kUnset;
  // With the single nocase pattern "a", byte 0 opens the shared class 0, 'A' takes class 1
  // together with 'a', 'a' is then skipped as already set, and count ends at 2.
  for (int b = 0; b < 256; ++b) {
    auto c = static_cast<unsigned char>(b);
    if (cls.of[c] != kUnset) continue;
    if (!mentioned[c]) {
      if (other == kUnset) other = cls.count++;
      cls.of[c] = other;
    } else if ((is_upper(c) || is_lower(c)) && !exact[c] && !exact[flip_case(c)]) {
      cls.of[c] = cls.of[flip_case(c)] = cls.count++;
    } else {
      cls.of[c] = cls.count++;
    }
  }
  return cls;
}

// The classes one pattern position accepts (one, or two for a folded letter
// whose cases landed in different classes).
struct Accept {
  std::uint32_t a, b;
  bool takes(std::uint32_t c) const { return a == c || b == c; }
};
using Accepts = std::vector<std::vector<Accept>>;

template <class Patterns>
Accepts accepts_of(const Patterns& patterns, const ByteClasses& cls) {
  Accepts accept(patterns.size());
  for (std::size_t i = 0; i < patterns.size(); ++i)
    for (unsigned char c : patterns[i].bytes)
      accept[i].push_back({cls.of[c], folds(patterns[i].nocase, c) ? cls.of[flip_case(c)] : cls.of[c]});
  return accept;
}

// The deterministic automaton before renumbering: each state's set of live
// partial matches and its transitions.
struct Subsets {
  std::vector<std::vector<Item>> sets;
  std::vector<std::uint32_t> raw;  // [state * nclasses + class] -> state
};

// Subset construction: a state is the sorted set of partial matches that are
// still alive (completed ones included, so outputs belong to states).
Subsets subset_construction(const Accepts& accept, std::uint32_t nclasses) {
  std::vector<std::vector<std::uint32_t>> starts(nclasses);
  for (std::size_t i = 0; i < accept.size(); ++i) {
    // An empty pattern has no first position to test, so it never starts and is never found.
    if (accept[i].empty()) continue;
    for (std::uint32_t c = 0; c < nclasses; ++c)
      if (accept[i][0].takes(c)) starts[c].push_back(static_cast<std::uint32_t>(i));
  }
  Subsets out;
  std::map<std::vector<Item>, std::uint32_t> ids;
  out.sets.emplace_back();
  ids.emplace(std::vector<Item>{}, 0);
  std::vector<Item> next;
  // out.sets grows while this loop runs, which is why it goes by index: a newly found set is
  // queued at the end and gets its own row of transitions later. The loop ends when no unseen set
  // turns up.
  for (std::size_t s = 0; s < out.sets.size(); ++s) {
    out.raw.resize((s + 1) * nclasses);
    for (std::uint32_t c = 0; c < nclasses; ++c) {
      next.clear();
      for (Item it : out.sets[s]) {
        std::uint32_t p = item_pattern(it), k = item_len(it);
        if (k < accept[p].size() && accept[p][k].takes(c)) next.push_back(make_item(p, k + 1));
      }
      // A pattern may begin again at any byte, which lets overlapping matches be seen. For "aba"
      // over "ababa" the matched lengths go {1}, {2}, {1,3}, {2}, {1,3}.
      for (std::uint32_t p : starts[c]) next.push_back(make_item(p, 1));
      // Equal sets have to compare equal as vectors, so the order is fixed before the lookup;
      // otherwise one set could become several states.
      std::sort(next.begin(), next.end());
      auto [pos, inserted] = ids.emplace(next, static_cast<std::uint32_t>(out.sets.size()));
      if (inserted) out.sets.push_back(next);
      out.raw[s * nclasses + c] = pos->second;
    }
  }
  return out;
}

// States without output first (the start state stays 0), then the
// completing ones, each with its list of finished patterns.
struct Numbering {
  std::vector<std::uint32_t> order, renum;
  std::vector<std::vector<std::uint32_t>> outputs;
  std::uint32_t first_match = 0;
};

Numbering renumber(const Subsets& dfa, const Accepts& accept) {
  const auto& sets = dfa.sets;
  Numbering n;
  n.renum.resize(sets.size());
  n.outputs.resize(sets.size());
  for (std::size_t s = 0; s < sets.size(); ++s)
    for (Item it : sets[s])
      if (item_len(it) == accept[item_pattern(it)].size()) n.outputs[s].push_back(item_pattern(it));
  // State 0 is the empty set, so it is the first one taken here and keeps number 0. The scan
  // relies on that by starting with s = 0.
  for (std::size_t s = 0; s < sets.size(); ++s)
    if (n.outputs[s].empty()) n.order.push_back(static_cast<std::uint32_t>(s));
  n.first_match = static_cast<std::uint32_t>(n.order.size());
  for (std::size_t s = 0; s < sets.size(); ++s)
    if (!n.outputs[s].empty()) n.order.push_back(static_cast<std::uint32_t>(s));
  for (std::size_t i = 0; i < n.order.size(); ++i) n.renum[n.order[i]] = static_cast<std::uint32_t>(i);
  return n;
}

}  // namespace

std::size_t PatternSet::add(std::string_view bytes, bool nocase) {
  if (compiled_) throw std::logic_error("PatternSet::add after compile");
  patterns_.push_back({std::string(bytes), nocase});
  return patterns_.size() - 1;
}

void PatternSet::compile() {
  if (compiled_) return;
  compiled_ = true;

  ByteClasses cls = byte_classes(patterns_);
  for (std::size_t b = 0; b < 256; ++b) class_of_[b] = static_cast<std::uint8_t>(cls.of[b]);
  nclasses_ = cls.count;
  max_len_ = 0;
  for (const auto& p : patterns_) max_len_ = std::max(max_len_, p.bytes.size());

  Accepts accept = accepts_of(patterns_, cls);
  Subsets dfa = subset_construction(accept, nclasses_);
  state_count_ = dfa.sets.size();
  Numbering n = renumber(dfa, accept);

  const std::size_t states = dfa.sets.size();
  if (static_cast<std::uint64_t>(states) * nclasses_ > 0xFFFFFFFFull)
    throw std::length_error("pattern automaton too large");
  std::vector<std::uint32_t> table(states * nclasses_, 0);
  for (std::size_t s = 0; s < states; ++s)
    for (std::uint32_t c = 0; c < nclasses_; ++c)
      table[n.renum[s] * nclasses_ + c] = n.renum[dfa.raw[s * nclasses_ + c]] * nclasses_;
  next16_.clear();
  next32_.clear();
  // The largest entry is (states - 1) * nclasses_, which is below table.size(), so a table of
  // exactly 65536 entries still fits 16 bits.
  if (table.size() <= 0x10000) {
    next16_.assign(table.begin(), table.end());
  } else {
    next32_ = std::move(table);
  }
  // With no completing state this equals the table size, a value no entry reaches, so record() is
  // never called.
  match_from_ = n.first_match * nclasses_;
  out_begin_.clear();
  out_.clear();
  for (std::size_t i = n.first_match; i < n.order.size(); ++i) {
    out_begin_.push_back(static_cast<std::uint32_t>(out_.size()));
    for (std::uint32_t p : n.outputs[n.order[i]]) out_.push_back(p);
  }
  // The closing entry lets record() read out_begin_[idx + 1] for the last completing state too.
  out_begin_.push_back(static_cast<std::uint32_t>(out_.size()));
}

void PatternSet::record(std::uint32_t state, std::uint64_t end, std::uint64_t* first_end) const {
  // Undoes the pre-multiplication: with 5 classes and match_from_ at 20, state 30 is the third
  // completing state, index 2.
  std::uint32_t idx = (state - match_from_) / nclasses_;
  for (std::uint32_t k = out_begin_[idx]; k < out_begin_[idx + 1]; ++k) {
    std::uint64_t& f = first_end[out_[k]];
    // Slices report their matches interleaved, so a later call may carry an earlier end; keeping
    // the minimum makes the order irrelevant.
    if (end < f) f = end;
  }
}

std::vector<std::size_t> PatternSet::slice_starts(std::size_t n) const {
  std::size_t overlap = max_len_ ? max_len_ - 1 : 0;
  std::size_t chunk = (n + kSlices - 1) / kSlices;
  // Slices after the first reread `overlap` bytes, so data stays whole when that would come to
  // half a chunk or more.
  if (n < kMinSplitBytes || chunk <= 2 * overlap) return {0};
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < kSlices; ++k) out.push_back(k * chunk);
  return out;
}

void PatternSet::scan(std::string_view data, std::span<std::uint64_t> first_end) const {
  if (!compiled_) throw std::logic_error("PatternSet::scan before compile");
  if (first_end.size() != patterns_.size()) throw std::invalid_argument("PatternSet::scan: wrong result size");
  if (max_len_ == 0 || data.empty()) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (!next16_.empty()) {
    scan_impl(next16_.data(), bytes, data.size(), first_end.data());
  } else {
    scan_impl(next32_.data(), bytes, data.size(), first_end.data());
  }
}

template <class T>
void PatternSet::scan_impl(const T* t, const unsigned char* bytes, std::size_t n, std::uint64_t* fe) const {
  const std::uint8_t* cls = class_of_.data();
  const std::uint32_t thr = match_from_;
  // `s` is a pre-multiplied state, so adding the byte's class indexes the table directly. `begin`
  // and `end` count from `from`, and the recorded end is turned back into an offset in the whole
  // data.
  auto run = [&](std::uint32_t s, std::size_t from, std::size_t begin, std::size_t end) {
    const unsigned char* p = bytes + from;
    for (std::size_t i = begin; i < end; ++i) {
      s = t[s + cls[p[i]]];
      if (s >= thr) [[unlikely]]
        record(s, from + i + 1, fe);
    }
  };
  auto starts = slice_starts(n);
  if (starts.size() == 1) {
    run(0, 0, 0, n);
    return;
  }

  // Slice k owns the match ends in [k*chunk, (k+1)*chunk) and starts reading
  // `overlap` bytes early so that a match crossing the seam is seen whole.
  const std::size_t overlap = max_len_ - 1;
  const std::size_t chunk = starts[1];
  std::size_t from[kSlices], len[kSlices];
  for (std::size_t k = 0; k < kSlices; ++k) {
    std::size_t own_end = std::min(n, (k + 1) * chunk);
    // With 2048 bytes and a longest pattern of 5, chunk is 512 and slice 1 reads from 508, where a
    // match whose last byte is at 512 starts. The lengths are 512, 516, 516 and 516, so 512 steps
    // are shared and the last 4 bytes of slices 1 to 3 are left for run().
    from[k] = k == 0 ? 0 : starts[k] - overlap;
    len[k] = own_end - from[k];
  }
  const std::size_t common = *std::min_element(len, len + kSlices);
  const unsigned char* p0 = bytes + from[0];
  const unsigned char* p1 = bytes + from[1];
  const unsigned char* p2 = bytes + from[2];
  const unsigned char* p3 = bytes + from[3];
  std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (std::size_t i = 0; i < common; ++i) {
    s0 = t[s0 + cls[p0[i]]];
    s1 = t[s1 + cls[p1[i]]];
    s2 = t[s2 + cls[p2[i]]];
    s3 = t[s3 + cls[p3[i]]];
    // Plain | evaluates all four tests and leaves a single branch for the usual step without a
    // match.
    if ((s0 >= thr) | (s1 >= thr) | (s2 >= thr) | (s3 >= thr)) [[unlikely]] {
      if (s0 >= thr) record(s0, from[0] + i + 1, fe);
      if (s1 >= thr) record(s1, from[1] + i + 1, fe);
      if (s2 >= thr) record(s2, from[2] + i + 1, fe);
      if (s3 >= thr) record(s3, from[3] + i + 1, fe);
    }
  }
  // Finish each slice from the state it reached.
  const std::uint32_t st[kSlices] = {s0, s1, s2, s3};
  for (std::size_t k = 0; k < kSlices; ++k) run(st[k], from[k], common, len[k]);
}

std::vector<std::uint64_t> PatternSet::first_ends(std::string_view data) const {
  std::vector<std::uint64_t> out(patterns_.size(), kNotFound);
  scan(data, out);
  return out;
}

}  // namespace tovali
