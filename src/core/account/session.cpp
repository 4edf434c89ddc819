#include "core/account/session.h"

#include "util/files.h"
#include "util/record_fields.h"

namespace tovali {

namespace {

const RecordFields<Session>& session_fields() {
  static const RecordFields<Session> f{"Session",
                                       {
                                           {"accessToken", &Session::access_token},
                                           {"refreshToken", &Session::refresh_token},
                                           {"expiresAtSecs", &Session::expires_at_secs},
                                           {"userId", &Session::user_id},
                                           {"email", &Session::email},
                                           {"displayName", &Session::display_name},
                                           {"avatarUrl", &Session::avatar_url},
                                       }};
  return f;
}

}  // namespace

Json to_json(const Session& s) { return session_fields().to_json(s); }

Result<Session> parse_session_json(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) return fail("invalid type: " + describe_json_value(*parsed) + ", expected struct Session");
  return session_fields().read(*parsed);
}

std::optional<Session> load_session(const std::filesystem::path& data_dir, SecretStore& secrets) {
  auto bytes = read_file(data_dir / "account-session.json");
  if (!bytes || bytes->empty()) return std::nullopt;
  std::string plain;
  if ((*bytes)[0] == '{') {
    plain = std::move(*bytes);
  } else {
    auto r = secrets.unprotect(*bytes);
    if (!r.ok()) return std::nullopt;
    plain = std::move(r).value();
  }
  auto s = parse_session_json(plain);
  if (!s.ok()) return std::nullopt;
  return std::move(s).value();
}

std::optional<std::string> load_device_registration(const std::filesystem::path& data_dir, std::string_view user_id) {
  auto bytes = read_file(data_dir / "account-device.json");
  if (!bytes) return std::nullopt;
  auto parsed = parse_json(*bytes);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  auto dev = parsed->find("deviceId");
  auto user = parsed->find("userId");
  if (dev == parsed->end() || user == parsed->end() || !dev->is_string() || !user->is_string()) return std::nullopt;
  if (user->get_ref<const std::string&>() != user_id) return std::nullopt;
  return dev->get<std::string>();
}

}  // namespace tovali
