#pragma once
// Service addresses and other values a deployment may change. Compiled-in
// defaults point at reserved names that never resolve; tests and demos point
// them at 127.0.0.1 stubs through a configuration file (`--config FILE` of the
// development tool; the product itself reads no configuration file).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tovali {

struct Config {
  std::string ai_backend_base_url = "https://api.tovali.invalid";
  std::string account_base_url = "https://account.tovali.invalid";
  std::string account_publishable_key = "tovali-publishable-key-not-set";
  std::string product_site_url = "https://tovali.invalid";
  std::string sign_in_url = "https://tovali.invalid/sign-in";
  std::string ping_target_address = "ping.tovali.invalid";
  std::uint64_t ai_timeout_secs = 40;
  // Host whose subdomains serve account avatar images (content policy only).
  std::string avatar_image_domain = "googleusercontent.com";
};

inline constexpr const char* kAppIdentifier = "com.tovaliapp.tovali";
// From the build (project() in the top CMakeLists.txt).
inline constexpr const char* kAppVersion = TOVALI_VERSION;
inline constexpr int kAppVersionMajor = TOVALI_VERSION_MAJOR;
inline constexpr int kAppVersionMinor = TOVALI_VERSION_MINOR;
inline constexpr int kAppVersionPatch = TOVALI_VERSION_PATCH;
inline constexpr const char* kProductName = "Tovali";

// A configuration file is small; anything bigger is not one.
inline constexpr std::size_t kMaxConfigFileBytes = 64 * 1024;

// Parses a configuration file: one JSON object whose keys are the upper-case
// value names ("AI_BACKEND_BASE_URL", ...). Every key is optional and keeps
// its default; an unknown key, a wrong type or an address that is neither
// https:// nor http:// on a loopback host is an error naming the key.
[[nodiscard]] Result<Config> parse_config(std::string_view text);
[[nodiscard]] Result<Config> load_config_file(const std::filesystem::path& path);

// The origin ("scheme://host[:port]") of an absolute http(s) address, lower
// case; empty when the address is not one.
std::string url_origin(std::string_view url);
// True for "http://127.0.0.1…", "http://localhost…" and "http://[::1]…".
bool is_loopback_http_url(std::string_view url);

}  // namespace tovali
