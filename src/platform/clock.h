#pragma once
#include <chrono>

namespace tovali {

// Wall clock. Thread-safe; never blocks.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

// The process-wide real clock.
const Clock& system_clock();

}  // namespace tovali
