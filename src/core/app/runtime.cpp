#include "core/app/runtime.h"

#include <cstdio>
#include <exception>
#include <system_error>

namespace tovali {
namespace {

void run_guarded(Task& fn) {
  // Commands reply through their own guards; this only keeps a stray
  // exception from ending the process.
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tovali: background work failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "tovali: background work failed\n");
  }
}

bool start_std_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : opt_(std::move(options)) {
  if (opt_.workers == 0) opt_.workers = 1;
  if (!opt_.start_thread) opt_.start_thread = start_std_thread;
  for (std::size_t i = 0; i < opt_.workers; ++i) workers_.emplace_back([this] { worker_loop(); });
}

Runtime::~Runtime() {
  {
    std::unique_lock lock(mu_);
    stopping_ = true;
  }
  task_cv_.notify_all();
  job_cv_.notify_all();
  for (auto& t : workers_) t.join();
  std::unique_lock lock(mu_);
  done_cv_.wait(lock, [this] { return blocking_total_ == 0; });
}

void Runtime::spawn(Task task) {
  {
    std::lock_guard lock(mu_);
    if (!accepting_) return;  // `task` is dropped after the lock is released
    tasks_.push_back(std::move(task));
  }
  task_cv_.notify_one();
}

void Runtime::spawn_blocking(Task job) {
  bool start_thread = false;
  {
    std::lock_guard lock(mu_);
    if (!accepting_) return;
    jobs_.push_back(std::move(job));
    if (blocking_idle_ < jobs_.size() && blocking_total_ < opt_.max_blocking) {
      ++blocking_total_;
      start_thread = true;
    }
  }
  if (!start_thread) {
    job_cv_.notify_one();
    return;
  }
  if (opt_.start_thread([this] { blocking_loop(); })) return;

  // No new thread. A thread that is still alive takes the job in turn; with
  // none left, every queued job would wait for ever, so they are dropped
  // (answered) here, outside the lock.
  std::deque<Task> orphans;
  {
    std::lock_guard lock(mu_);
    --blocking_total_;
    if (blocking_total_ == 0) orphans.swap(jobs_);
    done_cv_.notify_all();
  }
  job_cv_.notify_one();
}

void Runtime::stop_accepting() {
  std::lock_guard lock(mu_);
  accepting_ = false;
}

bool Runtime::accepting() const {
  std::lock_guard lock(mu_);
  return accepting_;
}

bool Runtime::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return done_cv_.wait_for(lock, limit, [this] { return idle_locked(); });
}

std::size_t Runtime::blocking_threads() const {
  std::lock_guard lock(mu_);
  return blocking_total_;
}

void Runtime::worker_loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    task_cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping and drained
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    ++running_;
    lock.unlock();
    run_guarded(task);
    task = Task();  // its captures (a Reply) go before the count does
    lock.lock();
    --running_;
    done_cv_.notify_all();
  }
}

void Runtime::blocking_loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) break;
      ++blocking_idle_;
      bool woke = job_cv_.wait_for(lock, opt_.blocking_idle, [this] { return stopping_ || !jobs_.empty(); });
      --blocking_idle_;
      if (!woke || jobs_.empty()) break;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    run_guarded(job);
    job = Task();
    lock.lock();
    --running_;
    done_cv_.notify_all();
  }
  --blocking_total_;
  // Notify while holding the lock: the runtime may be destroyed as soon as
  // the destructor sees the count reach zero.
  done_cv_.notify_all();
}

}  // namespace tovali
