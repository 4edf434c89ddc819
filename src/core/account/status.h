#pragma once
// AccountStatus: everything the page learns about the account. No token
// ever appears in it.

#include <cstdint>
#include <optional>
#include <string>

#include "util/json.h"

namespace tovali {

class App;

struct AccountStatus {
  bool signed_in = false;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;
  std::optional<std::string> plan;
  bool device_registered = false;
  std::uint64_t queued_events = 0;
  std::optional<std::string> last_sync_error;
  // When the next waiting event is due, in seconds since 1970: none when one
  // is due now or none waits.
  std::optional<std::uint64_t> next_retry_secs;
  // A sync pass is asked for or under way.
  bool syncing = false;
  bool operator==(const AccountStatus&) const = default;
};

// Built from the state and the queue file; never fails.
AccountStatus account_status(App& app);
Json to_json(const AccountStatus& s);
std::string serialize_account_status(const AccountStatus& s);

}  // namespace tovali
