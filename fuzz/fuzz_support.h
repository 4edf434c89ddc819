#pragma once
// Shared by the fuzz targets: a disagreement is a crash with a reason, so
// libFuzzer keeps the input as a reproducer.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tovali::fuzz {

[[noreturn]] inline void disagree(std::string_view what) {
  std::fprintf(stderr, "DISAGREEMENT: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void check(bool ok, std::string_view what) {
  if (!ok) disagree(what);
}

}  // namespace tovali::fuzz
