#pragma once
// Service addresses and other values a deployment may change. The compiled-in
// values are the build's CMake options (cmake/TovaliConfigValues.cmake); the
// desktop program's user file and `tovali-dev --config FILE` override them.
//
// An empty service address means the service is not set up in this build:
// the features that need it say so in the user's words and send nothing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/config_values.h"
#include "platform/env.h"
#include "util/result.h"

namespace tovali {

struct Config {
  std::string ai_backend_base_url = TOVALI_CFG_AI_BACKEND_BASE_URL;
  std::string account_base_url = TOVALI_CFG_ACCOUNT_BASE_URL;
  std::string account_publishable_key = TOVALI_CFG_ACCOUNT_PUBLISHABLE_KEY;
  std::string product_site_url = TOVALI_CFG_PRODUCT_SITE_URL;
  std::string sign_in_url = TOVALI_CFG_SIGN_IN_URL;
  std::string ping_target_address = TOVALI_CFG_PING_TARGET_ADDRESS;
  std::uint64_t ai_timeout_secs = TOVALI_CFG_AI_TIMEOUT_SECS;
  // Host whose subdomains serve account avatar images (content policy only).
  std::string avatar_image_domain = TOVALI_CFG_AVATAR_IMAGE_DOMAIN;

  bool has_account_service() const { return !account_base_url.empty(); }
  bool has_ai_service() const { return !ai_backend_base_url.empty(); }
  bool has_product_site() const { return !product_site_url.empty(); }
};

// What a feature says when the service it needs is not set up.
inline constexpr const char* kAccountNotSetUpText =
    "Sign-in isn't available in this build of Tovali: no account service is set up.";
inline constexpr const char* kScreenAiNotSetUpText =
    "Screen questions need an AI service that this build of Tovali does not have. Nothing was sent.";
inline constexpr const char* kSiteNotSetUpText = "This build of Tovali has no product web site set up.";

inline constexpr const char* kAppIdentifier = "com.tovaliapp.tovali";
// From the build (project() in the top CMakeLists.txt).
inline constexpr const char* kAppVersion = TOVALI_VERSION;
inline constexpr int kAppVersionMajor = TOVALI_VERSION_MAJOR;
inline constexpr int kAppVersionMinor = TOVALI_VERSION_MINOR;
inline constexpr int kAppVersionPatch = TOVALI_VERSION_PATCH;
inline constexpr const char* kProductName = "Tovali";

// A configuration file is small; anything bigger is not one.
inline constexpr std::size_t kMaxConfigFileBytes = 64 * 1024;
// One AI backend call may take this long at most; beyond a few minutes a
// call is stuck, and a huge value would overflow the clock it is added to.
inline constexpr std::uint64_t kMaxAiTimeoutSecs = 600;
// A build with tests, benchmarks or fuzz targets: it pings only loopback,
// whatever a configuration file says.
inline constexpr bool kTestBuild = TOVALI_CFG_TEST_BUILD != 0;

// Parses a configuration file: one JSON object whose keys are the upper-case
// value names ("AI_BACKEND_BASE_URL", ...). Every key is optional and keeps
// its compiled value; "" leaves a service not set up. An unknown key, a wrong
// type, a number out of its range, a control character in a value sent as a
// header, or an address that is neither https:// nor http:// on a loopback
// host is an error naming the key. The compiled values pass the same checks.
[[nodiscard]] Result<Config> parse_config(std::string_view text);
[[nodiscard]] Result<Config> load_config_file(const std::filesystem::path& path);

// The user's file: "$XDG_CONFIG_HOME/tovali/config.json", or
// "$HOME/.config/tovali/config.json" when XDG_CONFIG_HOME is unset, empty or
// not absolute. None when neither gives an absolute folder.
std::optional<std::filesystem::path> user_config_path(const Env& env);

// A user file left out as a whole: its path and why, for the window to say.
struct IgnoredConfig {
  std::string path;
  std::string reason;
  bool operator==(const IgnoredConfig&) const = default;
};

struct LoadedConfig {
  Config config;
  // The one log line when the file was there but left out as a whole.
  std::optional<std::string> ignored;
  // The same, for the window.
  std::optional<IgnoredConfig> ignored_file;
};
// The compiled values with the user's file over them. A missing file is
// normal; any other fault leaves the whole file out, so the program never
// runs on half of one.
LoadedConfig load_user_config(const Env& env);

// The origin ("scheme://host[:port]") of an absolute http(s) address, lower
// case; empty when the address is not one.
std::string url_origin(std::string_view url);
// True for "http://127.0.0.1…", "http://localhost…" and "http://[::1]…".
bool is_loopback_http_url(std::string_view url);

}  // namespace tovali
