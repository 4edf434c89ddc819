#pragma once
// The account subsystem's process-wide parts, owned by the App: the lock
// that serializes sync passes with sign-in and sign-out, the event queue
// and its lock, the sync worker, and the Google sign-in listener settings.
//
// Lock order: sync_pass_lock first, then AppState field locks, the queue
// lock last.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/account/queue.h"
#include "util/result.h"

namespace tovali {

class App;

inline constexpr std::uint16_t kGoogleCallbackPort = 47821;

struct GoogleSignInOptions {
  std::uint16_t port = kGoogleCallbackPort;
  std::chrono::milliseconds wait{std::chrono::seconds(180)};
  // Longest single wait for a connection before the deadline is checked.
  std::chrono::milliseconds poll{200};
  std::chrono::milliseconds read_limit{std::chrono::seconds(5)};
};

// One background thread runs the sync passes, one at a time. A start while
// a pass runs marks one more pass pending; starts while one is pending merge
// into it. So every event queued before a start is uploaded by a pass that
// begins after it, and a burst of starts costs one thread, not one each.
class SyncWorker {
 public:
  explicit SyncWorker(App& app) : app_(app) {}
  // Lets a running pass finish; a pending one is dropped (its events stay
  // queued on disk for the next run).
  ~SyncWorker();
  SyncWorker(const SyncWorker&) = delete;
  SyncWorker& operator=(const SyncWorker&) = delete;

  // Asks for a pass and returns at once. Fails only when the thread cannot
  // be started.
  Result<void> start();
  // Lets a running pass finish and ends the thread; later starts do nothing.
  void stop();
  // Blocks until no pass runs and none is pending (tests).
  void wait_idle();
  std::uint64_t passes_run() const;
  // A pass is asked for, or runs and has not yet told the page it is over:
  // a status read on that news already says the sync has ended.
  bool syncing() const;
  // Called by the pass just before it tells the page (any thread).
  void pass_told();

 private:
  void loop();
  App& app_;
  mutable std::mutex mu_;
  std::condition_variable wake_, idle_;
  bool pending_ = false, running_ = false, stopping_ = false, told_ = false;
  std::uint64_t passes_ = 0;
  std::thread thread_;
};

class AccountRuntime {
 public:
  explicit AccountRuntime(App& app) : queue(app), worker(app) {}
  AccountRuntime(const AccountRuntime&) = delete;
  AccountRuntime& operator=(const AccountRuntime&) = delete;

  std::mutex sync_pass_lock;
  EventQueue queue;
  GoogleSignInOptions google;  // tests shorten the wait and pick a free port
  SyncWorker worker;           // last: stopped first
};

// Starts one sync pass in the background and returns at once.
void start_account_sync(App& app);
// The set-up hook's start of the first pass; fails only when the sync
// thread cannot be started.
Result<void> start_first_account_sync(App& app);

}  // namespace tovali
