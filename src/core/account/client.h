#pragma once
// The account service client: every request to the account service (its
// authentication API under "/auth/v1" and its REST tables under "/rest/v1")
// goes through account_request. Blocking; call with no state lock held.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "util/json.h"
#include "util/result.h"
#include "util/text.h"

namespace tovali {

class App;

inline constexpr std::chrono::seconds kAccountTimeout{15};
inline constexpr std::size_t kAccountMaxBodyBytes = 10 * 1024 * 1024;

// Where and how to reach the service.
struct AccountService {
  HttpClient& http;
  std::string base_url;  // no trailing slash
  std::string publishable_key;
  std::chrono::milliseconds timeout = kAccountTimeout;

  std::string url(std::string_view path) const { return base_url + std::string(path); }
};

// The service as configured for this app.
AccountService account_service(App& app);

// An answer that arrived, whatever its status. `body` is null when the reply
// was empty, not JSON, not UTF-8, larger than the cap or cut off.
struct AccountReply {
  std::uint16_t status = 0;
  Json body;
  bool success() const { return status >= 200 && status <= 299; }
};

// Why an account call did not succeed.
struct SyncError {
  enum class Kind { Unauthorized, Rejected, Retry };
  Kind kind = Kind::Retry;
  std::string message;  // empty for Unauthorized

  static SyncError unauthorized() { return {Kind::Unauthorized, {}}; }
  static SyncError rejected(std::string m) { return {Kind::Rejected, std::move(m)}; }
  static SyncError retry(std::string m) { return {Kind::Retry, std::move(m)}; }
  bool operator==(const SyncError&) const = default;
};

// One request. "GET" and "PATCH" pick those methods, anything else POST; a
// GET never carries a body. Headers in order: apikey, Content-Type,
// Authorization (with a bearer token), Prefer (when given). The error is the
// transport failure as "Could not reach Tovali account service: {}".
Result<AccountReply> account_request(const AccountService& service, std::string_view method, const std::string& url,
                                     const std::optional<std::string>& bearer, const std::optional<std::string>& prefer,
                                     const std::optional<Json>& body);

// The sentence for an authentication request answered outside 200-299.
std::string sign_in_error_message(std::uint16_t status, const Json& reply);

// The shape check of an e-mail address (trimmed of white space first).
bool is_valid_email(std::string_view text);

// Trim, then Unicode lower-case: the form the sign-in flows check and send.
std::string normalize_email(std::string_view text);

// base64url (no padding needed; stops at the first "="); none when a
// character is outside the alphabet or a final group has one character.
std::optional<std::string> base64url_decode(std::string_view text);
// The value of `key` in a URL query, "+" read as a space; no other decoding.
std::optional<std::string> query_param(std::string_view query, std::string_view key);
// n bytes from the operating system's CSPRNG.
Result<std::string> random_bytes(std::size_t n);
// Raw 32-byte SHA-256 digest.
std::string sha256_bytes(std::string_view data);

}  // namespace tovali
