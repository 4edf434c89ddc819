#include "core/account/session.h"

namespace tovali {

Json to_json(const Session& s) {
  Json j = Json::object();
  j["accessToken"] = s.access_token;
  j["refreshToken"] = s.refresh_token;
  j["expiresAtSecs"] = s.expires_at_secs;
  j["userId"] = s.user_id;
  j["email"] = s.email;
  j["displayName"] = s.display_name ? Json(*s.display_name) : Json(nullptr);
  j["avatarUrl"] = s.avatar_url ? Json(*s.avatar_url) : Json(nullptr);
  return j;
}

}  // namespace tovali
