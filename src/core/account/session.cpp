#include "core/account/session.h"

#include "util/files.h"
#include "util/record_reader.h"

namespace tovali {

Json to_json(const Session& s) {
  Json j = Json::object();
  j["accessToken"] = s.access_token;
  j["refreshToken"] = s.refresh_token;
  j["expiresAtSecs"] = s.expires_at_secs;
  j["userId"] = s.user_id;
  j["email"] = s.email;
  j["displayName"] = json_or_null(s.display_name);
  j["avatarUrl"] = json_or_null(s.avatar_url);
  return j;
}

Result<Session> parse_session_json(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) return fail("invalid type: " + describe_json_value(*parsed) + ", expected struct Session");
  Session s;
  RecordReader rd(*parsed, "Session");
  rd.text("accessToken", s.access_token);
  rd.text("refreshToken", s.refresh_token);
  rd.u64("expiresAtSecs", s.expires_at_secs);
  rd.text("userId", s.user_id);
  rd.text("email", s.email);
  rd.optional_text("displayName", s.display_name);
  rd.optional_text("avatarUrl", s.avatar_url);
  TOVALI_TRY(rd.finish());
  return s;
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
