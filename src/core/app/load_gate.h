#pragma once
// A saved list that is read after start-up, while the window already shows:
// the gate is closed while its load runs and opens once the field holds
// what was saved. What needs the whole list waits for it (with a limit);
// what only reports on it asks whether it is known yet. Open from the start,
// so an App that never loads in the background (tests, no data folder)
// has nothing to wait for.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace tovali {

// How long a command or the watcher waits for a list still being read
// before it gives up with a sentence (or, for the watcher, leaves the file
// for a later poll). A 100,000-item list takes well under a second.
inline constexpr std::chrono::seconds kListLoadWait{30};

class LoadGate {
 public:
  LoadGate() = default;
  LoadGate(const LoadGate&) = delete;
  LoadGate& operator=(const LoadGate&) = delete;

  // Before the load starts; nothing may be waiting yet.
  void close() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  // Once the load is done: wakes every waiter, then runs what was left for
  // this moment, on the caller's thread.
  void open() {
    std::vector<std::function<void()>> then;
    {
      std::lock_guard lock(mu_);
      open_ = true;
      then.swap(when_open_);
    }
    cv_.notify_all();
    for (auto& f : then) f();
  }
  bool is_open() {
    std::lock_guard lock(mu_);
    return open_;
  }
  // True once open, at most `limit` from now.
  [[nodiscard]] bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    ++waiting_;
    bool opened = cv_.wait_for(lock, limit, [&] { return open_; });
    --waiting_;
    return opened;
  }
  // How many wait right now.
  std::size_t waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  // Runs `f` now when open, else on the thread that opens the gate.
  void when_open(std::function<void()> f) {
    {
      std::lock_guard lock(mu_);
      if (!open_) {
        when_open_.push_back(std::move(f));
        return;
      }
    }
    f();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
  std::size_t waiting_ = 0;
  std::vector<std::function<void()>> when_open_;
};

}  // namespace tovali
