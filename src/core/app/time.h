#pragma once
#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace tovali {

// Whole seconds since 1970-01-01 UTC, rounded down; 0 for any time before.
std::uint64_t secs_since_epoch(std::chrono::system_clock::time_point t);
std::uint64_t now_secs(const Clock& clock);
std::uint64_t now_secs();

}  // namespace tovali
