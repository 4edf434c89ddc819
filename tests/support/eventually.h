#pragma once
// Waiting on state another thread or process changes: the condition is
// polled until it holds, so a test never guesses how long a sleep must be.

#include <chrono>
#include <functional>

namespace tovali::test {

// True once `cond` holds; false when it still does not after `within` (a
// bound for a test that would otherwise hang, not a timing to assert).
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds within = std::chrono::seconds(10));

}  // namespace tovali::test
