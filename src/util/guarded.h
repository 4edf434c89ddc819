#pragma once
// A value behind a mutex of its own. Access only through with() or copy(),
// so a lock is never held past the statement that needs it. A holder that
// throws poisons the field: later lockers get a fatal PoisonedLock, the way
// the rest of the system treats a field left half-changed.

#include <mutex>
#include <stdexcept>
#include <utility>

namespace tovali {

class PoisonedLock : public std::logic_error {
 public:
  PoisonedLock() : std::logic_error("state lock poisoned by a failed holder") {}
};

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T v) : value_(std::move(v)) {}

  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mu_);
    if (poisoned_) throw PoisonedLock();
    try {
      return std::forward<F>(f)(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }
  T copy() {
    return with([](T& v) { return v; });
  }
  void set(T v) {
    with([&](T& cur) { cur = std::move(v); });
  }

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace tovali
