#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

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

// Time that only runs forward, and waiting against it: how long a poll has
// waited for its moves. Tests hand in their own, so a budget runs out (or
// holds) without real waiting.
class Stopwatch {
 public:
  virtual ~Stopwatch() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Waits on `cv`, with `lock` held around each look, until `done()` says
  // yes or `limit` has passed; returns what `done()` says at the end.
  virtual bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                        std::chrono::milliseconds limit, const std::function<bool()>& done) const = 0;
};

class SteadyStopwatch final : public Stopwatch {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::chrono::milliseconds limit,
                const std::function<bool()>& done) const override {
    return cv.wait_for(lock, limit, done);
  }
};

// The process-wide steady clock and real waits.
const Stopwatch& steady_stopwatch();

}  // namespace tovali
