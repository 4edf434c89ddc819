#pragma once
// The signed-in account as the shared state holds it; reading, writing and
// renewing it belong to the account subsystem (core/account/session.h).
#include <cstdint>
#include <optional>
#include <string>

namespace tovali {

// The signed-in account.
struct Session {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_at_secs = 0;
  std::string user_id;
  std::string email;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;

  bool operator==(const Session&) const = default;
};

}  // namespace tovali
