#pragma once
// Holds a job (a fake copy, a queued task) until the test opens it.

#include <condition_variable>
#include <mutex>

namespace tovali::test {

struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

}  // namespace tovali::test
