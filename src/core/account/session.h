#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/account/client.h"
#include "core/records/session_record.h"
#include "platform/secret_store.h"
#include "util/json.h"
#include "util/result.h"

namespace tovali {

class App;

// The session as "account-session.json" holds it (before it is sealed).
Json to_json(const Session& s);
// The session's JSON: five required keys, displayName and avatarUrl may be
// missing or null, unknown keys skipped, nothing after the object.
Result<Session> parse_session_json(std::string_view text);
// The session from the bytes of "account-session.json": plain JSON when they
// start with "{" (written by older builds), otherwise unprotected by
// `secrets` first. The error never quotes the file's contents.
Result<Session> read_session_file(std::string_view bytes, SecretStore& secrets);
// Loads "account-session.json" from `data_dir` through the app's saved-state
// file. Missing: none. A file that cannot be read, opened by `secrets` (a
// locked or reset keyring included) or parsed is kept aside and gives none,
// so the next sign-in writes a fresh file instead of replacing it.
std::optional<Session> load_session(App& app, const std::filesystem::path& data_dir, SecretStore& secrets);
// Builds a session from a successful authentication reply. `now` is the
// caller's clock reading from before it sent the request.
Result<Session> parse_session_response(const Json& reply, std::uint64_t now);
// Writes "account-session.json" (0600) in `data_dir`, protected by the app's
// secret store, through its saved-state file. The error is the system's text;
// a failed protect writes nothing.
Result<void> save_session(App& app, const std::filesystem::path& data_dir, const Session& session);
// Renews the session with its refresh token. Blocking (one request).
Result<Session> refresh_session(const AccountService& service, const Session& session, std::uint64_t now);

// "account-device.json": the id the service gave this device, for one user.
struct DeviceRegistration {
  std::string device_id;
  std::string user_id;
  bool operator==(const DeviceRegistration&) const = default;
};
std::string device_registration_text(const DeviceRegistration& r);
// An object with text deviceId and userId; unknown keys skipped.
Result<DeviceRegistration> parse_device_registration(std::string_view text);
// The file's deviceId, only when its userId equals `user_id`. Another
// user's registration is not used and stays as it is (the next registration
// replaces it); a file that cannot be read or parsed is kept aside.
std::optional<std::string> load_device_registration(App& app, const std::filesystem::path& data_dir,
                                                    std::string_view user_id);

}  // namespace tovali
