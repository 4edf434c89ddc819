/*
 * Polls a condition about every millisecond until it holds or a steady-clock deadline passes.
 */
#include "support/eventually.h"

#include <thread>

namespace tovali::test {

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last check, so a limit of zero still tests the condition once.
  return cond();
}

}  // namespace tovali::test
