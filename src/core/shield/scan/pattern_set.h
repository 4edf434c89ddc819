#pragma once
// Many byte patterns found in one pass over the data.
//
// All patterns are compiled together into one deterministic automaton
// (Aho-Corasick built by subset construction, so exact and case-folded
// patterns can share it). Bytes are first mapped to a small number of byte
// classes, which keeps the transition table a few dozen columns wide; the
// table stores next states pre-multiplied by the class count, so one step is
// one load and one add (16-bit entries when the table is small enough). States that complete a pattern are numbered
// last, so the hot loop tests a single threshold. Long inputs are cut into four slices scanned in the same loop (each
// slice starts early by the longest pattern length minus one), which keeps several independent load chains in flight
// instead of waiting on one.
//
// The automaton reports, per pattern, where its first occurrence ends; that
// lets a caller ask "did it occur in the first W bytes?" for several
// prefixes of the same data after a single pass.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovali {

class PatternSet {
 public:
  static constexpr std::uint64_t kNotFound = ~std::uint64_t{0};

  // Adds a pattern and returns its index. With nocase, A-Z and a-z match
  // each other and every other byte matches only itself. An empty pattern is
  // never found. Not thread-safe; call before compile().
  std::size_t add(std::string_view bytes, bool nocase);

  // Builds the automaton. Afterwards the set is read-only and scan() may be
  // called from any number of threads at once.
  void compile();

  std::size_t size() const { return patterns_.size(); }
  std::size_t state_count() const { return state_count_; }
  std::size_t class_count() const { return nclasses_; }

  // For every pattern i, lowers first_end[i] to the offset just past the end
  // of its first occurrence in data (offsets count from the start of data).
  // Entries of patterns that do not occur are left alone; callers start
  // them at kNotFound. first_end.size() must equal size().
  void scan(std::string_view data, std::span<std::uint64_t> first_end) const;
  std::vector<std::uint64_t> first_ends(std::string_view data) const;

  // The start offsets of the slices scan() uses for data of length n (one
  // entry when it does not split). Exposed so tests can aim at the seams.
  std::vector<std::size_t> slice_starts(std::size_t n) const;

 private:
  struct Pattern {
    std::string bytes;
    bool nocase = false;
  };
  void record(std::uint32_t state, std::uint64_t end, std::uint64_t* first_end) const;
  template <class T>
  void scan_impl(const T* t, const unsigned char* bytes, std::size_t n, std::uint64_t* first_end) const;

  std::vector<Pattern> patterns_;
  std::array<std::uint8_t, 256> class_of_{};
  std::uint32_t nclasses_ = 1;
  std::size_t state_count_ = 1;
  std::size_t max_len_ = 0;
  bool compiled_ = false;
  // [state * nclasses + class] -> next state * nclasses; 16-bit entries
  // when they fit, which halves the table's share of the cache.
  std::vector<std::uint16_t> next16_;
  std::vector<std::uint32_t> next32_;
  std::uint32_t match_from_ = ~0u;        // first completing state, pre-multiplied
  std::vector<std::uint32_t> out_begin_;  // per completing state: range into out_
  std::vector<std::uint32_t> out_;        // pattern indices
};

}  // namespace tovali
