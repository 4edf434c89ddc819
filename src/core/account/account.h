#pragma once
// The account subsystem's process-wide parts, owned by the App: the lock
// that serializes sync passes with sign-in and sign-out, the event queue
// and its lock, and the Google sign-in listener settings.
//
// Lock order: sync_pass_lock first, then AppState field locks, the queue
// lock last.

#include <chrono>
#include <cstdint>
#include <mutex>

#include "core/account/queue.h"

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

class AccountRuntime {
 public:
  explicit AccountRuntime(App& app) : queue(app), app_(app) {}
  AccountRuntime(const AccountRuntime&) = delete;
  AccountRuntime& operator=(const AccountRuntime&) = delete;

  std::mutex sync_pass_lock;
  EventQueue queue;
  GoogleSignInOptions google;  // tests shorten the wait and pick a free port

 private:
  [[maybe_unused]] App& app_;
};

// Starts one sync pass in the background and returns at once.
void start_account_sync(App& app);

}  // namespace tovali
