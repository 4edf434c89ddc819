#pragma once
// The sync pass: refresh the session near expiry, register or update this
// device, upload the due queued events with back-off, read the plan, and
// tell the page. It holds sync_pass_lock from start to end, so sign-in and
// sign-out never interleave with it; no state lock is held across a request.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/account/client.h"
#include "core/account/queue.h"
#include "core/account/session.h"

namespace tovali {

class App;

inline constexpr std::uint64_t kRefreshMarginSecs = 60;
inline constexpr std::uint64_t kRetryMaxSecs = 1800;
inline constexpr const char* kSessionExpiredSyncText = "Session expired; sign in again to sync.";

// The delay before the next try of a row that failed `attempts` times.
std::uint64_t retry_delay_secs(std::uint32_t attempts);

// One pass (see the top of this file). Call from the sync worker.
void run_account_sync(App& app);

// None when the row was sent.
std::optional<SyncError> post_queued_event(const AccountService& service, const std::string& token,
                                           const QueuedEvent& row);
// The new device id, or why not.
std::variant<std::string, SyncError> register_device(App& app, const AccountService& service, const Session& session);

struct FlushResult {
  std::optional<std::string> message;  // the last row that was not sent
  bool unauthorized = false;           // a row was refused with 401
  bool sent = false;                   // a row was sent, whatever came back
};
FlushResult flush_event_queue(App& app, const AccountService& service, const std::filesystem::path& dir,
                              const std::string& token);

// The device name sent on registration: COMPUTERNAME, then HOSTNAME, then
// the system's host name, trimmed and cut to 120 characters; "This
// computer" without any.
std::string device_name(App& app);

}  // namespace tovali
