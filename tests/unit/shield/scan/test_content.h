#pragma once
// Content builders shared by the shield tests.

#include <cstdint>
#include <random>
#include <string>

namespace tovali::test {

// The 68-byte anti-virus test file, rebuilt at run time: the repository only
// holds it XOR-scrambled so that no file here is the test file itself.
inline std::string eicar_test_file() {
  static const unsigned char kScrambled[] = {
      0x2,  0x6f, 0x15, 0x7b, 0xa,  0x7f, 0x1a, 0x1b, 0xa,  0x1,  0x6e, 0x6,  0xa,  0x0,  0x2,  0x6f, 0x6e,
      0x72, 0xa,  0x4,  0x73, 0x6d, 0x19, 0x19, 0x73, 0x6d, 0x27, 0x7e, 0x1f, 0x13, 0x19, 0x1b, 0x8,  0x77,
      0x9,  0xe,  0x1b, 0x14, 0x1e, 0x1b, 0x8,  0x1e, 0x77, 0x1b, 0x14, 0xe,  0x13, 0xc,  0x13, 0x8,  0xf,
      0x9,  0x77, 0xe,  0x1f, 0x9,  0xe,  0x77, 0x1c, 0x13, 0x16, 0x1f, 0x7b, 0x7e, 0x12, 0x71, 0x12, 0x70};
  std::string out;
  for (unsigned char c : kScrambled) out += static_cast<char>(c ^ 0x5A);
  return out;
}

// The 34-byte marker inside it.
inline std::string eicar_marker_bytes() { return eicar_test_file().substr(28, 34); }

// Flips the case of A-Z/a-z letters at random.
inline std::string flip_cases(std::string s, std::mt19937_64& rng) {
  for (char& c : s) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter && (rng() & 1)) c = static_cast<char>(c ^ 0x20);
  }
  return s;
}

// `n` bytes of filler that never contains a rule or phrase by accident.
inline std::string filler(std::size_t n, char c = 'x') { return std::string(n, c); }

}  // namespace tovali::test
