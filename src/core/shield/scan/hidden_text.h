#pragma once
// Texts that must not sit readable in our own executable.
//
// The scanner looks for the EICAR marker, script phrases and rule strings in
// any file it is given, including the program's own binaries. If those texts
// were stored as plain literals, Tovali would flag itself. `hide` scrambles a
// literal at compile time (consteval, so the plain literal never reaches the
// object file) and `reveal` restores it at run time; callers decode once and
// keep the result. This is camouflage, not secrecy.

#include <array>
#include <cstddef>
#include <string>

namespace tovali {

template <std::size_t N>
struct HiddenText {
  std::array<unsigned char, N> bytes{};
};

namespace hidden_detail {
constexpr unsigned char key_at(std::size_t i) {
  return static_cast<unsigned char>((i * 167u + 89u) ^ (i >> 8) ^ 0xA5u);
}
}  // namespace hidden_detail

template <std::size_t N>
consteval HiddenText<N - 1> hide(const char (&text)[N]) {
  HiddenText<N - 1> out;
  for (std::size_t i = 0; i + 1 < N; ++i)
    out.bytes[i] = static_cast<unsigned char>(static_cast<unsigned char>(text[i]) ^ hidden_detail::key_at(i));
  return out;
}

template <std::size_t N>
std::string reveal(const HiddenText<N>& h) {
  std::string out(N, '\0');
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<char>(h.bytes[i] ^ hidden_detail::key_at(i));
  return out;
}

}  // namespace tovali
