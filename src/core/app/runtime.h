#pragma once
// The async runtime: a fixed pool of worker threads for command tasks and an
// elastic blocking pool for slow jobs. A job may wait for minutes (a
// Defender scan, a 180 s sign-in) without holding up a worker, so fast
// commands always answer at once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace tovali {

// A move-only callable, so tasks can own their reply channel.
class Task {
 public:
  Task() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>>>
  Task(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}  // NOLINT
  void operator()() { impl_->call(); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F fn) : f(std::move(fn)) {}
    void call() override { f(); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

class Runtime {
 public:
  struct Options {
    std::size_t workers = 4;
    std::size_t max_blocking = 512;          // jobs beyond this queue up
    std::chrono::seconds blocking_idle{10};  // idle blocking threads exit after this
    // Starts one detached blocking-pool thread running `body`; false when
    // the system refuses a new thread. Empty means std::thread.
    std::function<bool(std::function<void()> body)> start_thread;
  };
  Runtime();
  explicit Runtime(Options options);
  // Waits for every queued task and job to finish.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues a short task on a worker thread. Never blocks.
  void spawn(Task task);
  // Queues a slow job on the blocking pool, starting a thread if none is
  // idle. When no thread can run it (none could be started and none is
  // left), the job is dropped at once: a job that owns a Reply answers
  // through the Reply's destructor.
  void spawn_blocking(Task job);

  // From now on new tasks and jobs are dropped (and so answered) instead of
  // run; what is queued or running already goes on.
  void stop_accepting();
  bool accepting() const;
  // Waits until nothing is queued or running, at most `limit`. True when
  // the runtime went idle in time.
  bool wait_idle(std::chrono::milliseconds limit);

  std::size_t blocking_threads() const;

 private:
  void worker_loop();
  void blocking_loop();
  bool idle_locked() const { return tasks_.empty() && jobs_.empty() && running_ == 0; }

  Options opt_;
  mutable std::mutex mu_;
  std::condition_variable task_cv_, job_cv_, done_cv_;
  std::deque<Task> tasks_, jobs_;
  std::vector<std::thread> workers_;
  std::size_t blocking_total_ = 0, blocking_idle_ = 0;
  std::size_t running_ = 0;  // tasks and jobs being run right now
  bool stopping_ = false;
  bool accepting_ = true;
};

}  // namespace tovali
