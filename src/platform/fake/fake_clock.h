/*
 * Keeps the time as a tick count in an atomic, so one thread can move the clock while another
 * reads it.
 */
#pragma once
#include <atomic>
#include <chrono>

#include "platform/clock.h"

namespace tovali {

// A clock that only moves when told to.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point t = std::chrono::system_clock::time_point{})
      : t_(t.time_since_epoch().count()) {}
  static FakeClock at_secs(std::int64_t secs) {
    // The atomic member rules out copying and moving; returning a temporary works because it is
    // built directly in the caller's object.
    return FakeClock(std::chrono::system_clock::time_point(std::chrono::seconds(secs)));
  }
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(t_.load()));
  }
  void set(std::chrono::system_clock::time_point t) { t_ = t.time_since_epoch().count(); }
  void advance(std::chrono::system_clock::duration d) { t_ += d.count(); }

 private:
  std::atomic<std::chrono::system_clock::rep> t_;
};

}  // namespace tovali
