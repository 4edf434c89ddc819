#pragma once
// A value behind a mutex of its own. Access only through with(), read() or
// copy(), so a lock is never held past the statement that needs it. A holder
// that throws poisons the field: later lockers get a fatal PoisonedLock, the
// way the rest of the system treats a field left half-changed.
//
// Every with() may change the value, so each one moves the field's revision
// on; read() and copy() do not. A reader that remembers the revision it saw
// can tell "unchanged" without copying the value (a revision that moved may
// still hold the same value; one that did not move never hides a change).

#include <cstdint>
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
    ++revision_;
    try {
      return std::forward<F>(f)(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }
  // Looks without changing: `f(const T&, revision)`.
  template <class F>
  decltype(auto) read(F&& f) {
    std::lock_guard lock(mu_);
    if (poisoned_) throw PoisonedLock();
    return std::forward<F>(f)(static_cast<const T&>(value_), revision_);
  }
  T copy() {
    return read([](const T& v, std::uint64_t) { return v; });
  }
  std::uint64_t revision() {
    return read([](const T&, std::uint64_t r) { return r; });
  }
  void set(T v) {
    with([&](T& cur) { cur = std::move(v); });
  }

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  std::uint64_t revision_ = 0;
  T value_{};
};

}  // namespace tovali
