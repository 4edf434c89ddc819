#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <filesystem>

#include "core/account/client.h"
#include "util/json.h"
#include "util/result.h"
#include "platform/secret_store.h"

namespace tovali {

class App;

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

Json to_json(const Session& s);

// The session's JSON: five required keys, displayName and avatarUrl may be
// missing or null, unknown keys skipped, nothing after the object.
Result<Session> parse_session_json(std::string_view text);
// "account-session.json": plain JSON when it starts with "{", otherwise
// unprotected first. Any failure gives none; the file is left as it is.
std::optional<Session> load_session(const std::filesystem::path& data_dir, SecretStore& secrets);
// Builds a session from a successful authentication reply. `now` is the
// caller's clock reading from before it sent the request.
Result<Session> parse_session_response(const Json& reply, std::uint64_t now);
// Writes "account-session.json" (0600) in `data_dir`, protected by the app's
// secret store, through its saved-state file. The error is the system's text;
// a failed protect writes nothing.
Result<void> save_session(App& app, const std::filesystem::path& data_dir, const Session& session);
// Renews the session with its refresh token. Blocking (one request).
Result<Session> refresh_session(const AccountService& service, const Session& session, std::uint64_t now);

// "account-device.json"'s deviceId, only when its userId equals `user_id`.
std::optional<std::string> load_device_registration(const std::filesystem::path& data_dir, std::string_view user_id);

}  // namespace tovali
