/*
 * Turns the account service's replies into a session record and keeps that record on disk between
 * runs. A reply goes through parse_session_response; save_session seals the result as compact
 * JSON, and load_session reverses this through read_session_file. refresh_session sends the stored
 * refresh token and parses the answer the same way as a first sign-in. The device registration is
 * kept beside it as plain JSON and carries a user id, which has to match before its device id is
 * used.
 */
#include "core/account/session.h"

#include "core/app/app.h"
#include "util/files.h"
#include "util/record_fields.h"
#include "util/text.h"

namespace tovali {

namespace {

// One table ties each JSON key to its member and serves both to_json and parse_session_json, so
// writing and reading cannot disagree about a key. It is built on the first call and then shared;
// C++ makes that first initialization thread-safe.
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

// Same arrangement for the device file: device_registration_text and parse_device_registration
// both go through this table.
const RecordFields<DeviceRegistration>& device_registration_fields() {
  static const RecordFields<DeviceRegistration> f{"DeviceRegistration",
                                                  {
                                                      {"deviceId", &DeviceRegistration::device_id},
                                                      {"userId", &DeviceRegistration::user_id},
                                                  }};
  return f;
}

}  // namespace

Json to_json(const Session& s) { return session_fields().to_json(s); }

Result<Session> parse_session_json(std::string_view text) {
  TOVALI_TRY_ASSIGN(const Json parsed, parse_json(text));
  // Text such as `[]` or `3` is valid JSON but has no keys to look up, so it is refused before the
  // field table reads it.
  if (!parsed.is_object()) return fail("invalid type: " + describe_json_value(parsed) + ", expected struct Session");
  return session_fields().read(parsed);
}

Result<Session> read_session_file(std::string_view bytes, SecretStore& secrets) {
  // Declared outside the block below because `plain` ends up viewing its bytes, which have to last
  // until the parse is done.
  std::string unsealed;
  std::string_view plain = bytes;
  // The first byte alone picks the path: empty input, or JSON with a space before the brace, goes
  // to `unprotect` as well.
  if (!bytes.starts_with('{')) {
    TOVALI_TRY_ASSIGN(unsealed, secrets.unprotect(bytes));
    plain = unsealed;
  }
  // The parser's own messages quote what it read, and this file holds the
  // tokens: the reason that reaches the log names no contents.
  if (!is_valid_utf8(plain)) return fail("the session it holds is not UTF-8");
  auto s = parse_session_json(plain);
  if (!s.ok()) return fail("it does not hold a valid session");
  return s;
}

std::optional<Session> load_session(App& app, const std::filesystem::path& data_dir, SecretStore& secrets) {
  return app.saved.session.load<Session>(app, data_dir,
                                         [&](std::string_view bytes) { return read_session_file(bytes, secrets); });
}

std::string device_registration_text(const DeviceRegistration& r) {
  return to_compact_json(device_registration_fields().to_json(r));
}

Result<DeviceRegistration> parse_device_registration(std::string_view text) {
  TOVALI_TRY_ASSIGN(const Json parsed, parse_json(text));
  if (!parsed.is_object())
    return fail("invalid type: " + describe_json_value(parsed) + ", expected struct DeviceRegistration");
  return device_registration_fields().read(parsed);
}

std::optional<std::string> load_device_registration(App& app, const std::filesystem::path& data_dir,
                                                    std::string_view user_id) {
  auto record = app.saved.device.load<DeviceRegistration>(app, data_dir, utf8_text(parse_device_registration));
  // Another account's registration is sound, only not ours: not kept aside.
  if (!record || record->user_id != user_id) return std::nullopt;
  return std::move(record->device_id);
}

}  // namespace tovali

namespace tovali {
namespace {

constexpr std::size_t kDisplayNameChars = 80;

// Looks a key up without throwing, giving null for a missing key or when `obj` is no object, so
// lookups can be chained. A key holding JSON null still gives a pointer, which is why callers test
// the type too. The pointer leads into `obj` and must not outlive it.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Takes a non-negative JSON integer: -5, 3600.5 and "3600" all give none, as does a null pointer,
// so the result of `member` can be passed straight in.
std::optional<std::uint64_t> whole_u64(const Json* v) {
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

// The "sub" claim of a JSON Web Token's payload; the signature is the
// service's business, not ours.
std::optional<std::string> token_subject(const std::string& token) {
  std::size_t dot = token.find('.');
  if (dot == std::string::npos) return std::nullopt;
  // The payload lies between the first two dots: in "aaa.bbbb.cc" `dot` is 3 and `end` is 8, so
  // four characters from index 4 are decoded. Without a second dot, everything after the first is
  // taken.
  std::size_t end = token.find('.', dot + 1);
  auto bytes =
      base64url_decode(std::string_view(token).substr(dot + 1, end == std::string::npos ? end : end - dot - 1));
  if (!bytes) return std::nullopt;
  auto doc = parse_json(*bytes);
  if (!doc.ok()) return std::nullopt;
  const Json* sub = member(*doc, "sub");
  if (!sub || !sub->is_string()) return std::nullopt;
  return sub->get<std::string>();
}

}  // namespace

// A reply must give a text access token and a user id; other fields that are missing or of the
// wrong type are passed over without failing the sign-in.
Result<Session> parse_session_response(const Json& reply, std::uint64_t now) {
  Session s;
  const Json* access = member(reply, "access_token");
  if (!access || !access->is_string()) return fail("Sign-in response did not include a session. Try again.");
  s.access_token = access->get<std::string>();
  if (const Json* r = member(reply, "refresh_token"); r && r->is_string()) s.refresh_token = r->get<std::string>();

  // An absolute expiry wins over a relative one, and one hour is assumed when neither is usable.
  // With `now` at 1000, an expires_in of 600 gives 1600, and no field at all gives 4600.
  if (auto at = whole_u64(member(reply, "expires_at"))) s.expires_at_secs = *at;
  else if (auto in = whole_u64(member(reply, "expires_in"))) s.expires_at_secs = now + *in;
  else s.expires_at_secs = now + 3600;

  const Json* user = member(reply, "user");
  const Json* id = user ? member(*user, "id") : nullptr;
  // The user object is asked first; the access token's own subject fills in when the reply has no
  // text id there.
  if (id && id->is_string()) {
    s.user_id = id->get<std::string>();
  } else if (auto sub = token_subject(s.access_token)) {
    s.user_id = *sub;
  } else {
    return fail("Sign-in response did not identify the account.");
  }
  if (const Json* e = user ? member(*user, "email") : nullptr; e && e->is_string()) s.email = e->get<std::string>();

  if (const Json* meta = user ? member(*user, "user_metadata") : nullptr) {
    // The first key that holds text decides, even if nothing is left after trimming: a full_name
    // of two spaces leaves the name unset and "name" is not tried. A null full_name does move on
    // to "name".
    for (const char* key : {"full_name", "name"}) {
      const Json* v = member(*meta, key);
      if (!v || !v->is_string()) continue;
      // Trimming comes before the cut, so leading spaces do not use up the 80 characters.
      std::string name = utf8_prefix(trim_unicode(v->get_ref<const std::string&>()), kDisplayNameChars);
      if (!name.empty()) s.display_name = std::move(name);
      break;
    }
    for (const char* key : {"avatar_url", "picture"}) {
      const Json* v = member(*meta, key);
      if (!v || !v->is_string()) continue;
      const std::string& url = v->get_ref<const std::string&>();
      // The limit counts bytes. A first text value that is too long or not https leaves the avatar
      // unset, without trying "picture".
      if (url.size() >= 8 && url.size() <= 500 && url.starts_with("https://")) s.avatar_url = url;
      break;
    }
  }
  return s;
}

Result<void> save_session(App& app, const std::filesystem::path& data_dir, const Session& session) {
  TOVALI_TRY_ASSIGN(const std::string sealed, app.platform.secrets->protect(to_compact_json(to_json(session))));
  return app.saved.session.save_text_to(app, data_dir, sealed);
}

Result<Session> refresh_session(const AccountService& service, const Session& session, std::uint64_t now) {
  // Without a refresh token there is nothing to send, so this fails before making a request.
  if (session.refresh_token.empty()) return fail("Session expired; sign in again.");
  Json body = Json::object();
  body["refresh_token"] = session.refresh_token;
  auto reply = account_request(service, "POST", service.url("/auth/v1/token?grant_type=refresh_token"), std::nullopt,
                               std::nullopt, body);
  if (!reply.ok()) return fail("Could not reach the account service to refresh your session.");
  if (!reply->success()) return fail("Session expired; sign in again.");
  TOVALI_TRY_ASSIGN(Session fresh, parse_session_response(reply->body, now));
  // The reply may leave the email out; the known one is carried over so the renewed session still
  // shows it.
  if (fresh.email.empty()) fresh.email = session.email;
  return fresh;
}

}  // namespace tovali
