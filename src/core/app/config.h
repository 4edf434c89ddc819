#pragma once
// Service addresses and other values a deployment may change. Compiled-in
// defaults point at reserved names that never resolve; tests and demos point
// them at 127.0.0.1 stubs.

#include <cstdint>
#include <string>

#include "core/util/result.h"

namespace tovali {

struct Config {
  std::string ai_backend_base_url = "https://api.tovali.invalid";
  std::string account_base_url = "https://account.tovali.invalid";
  std::string account_publishable_key = "tovali-publishable-key-not-set";
  std::string product_site_url = "https://tovali.invalid";
  std::string sign_in_url = "https://tovali.invalid/sign-in";
  std::string ping_target_address = "ping.tovali.invalid";
  std::uint64_t ai_timeout_secs = 40;
};

inline constexpr const char* kAppIdentifier = "com.tovaliapp.tovali";
inline constexpr const char* kAppVersion = "0.7.8";
inline constexpr const char* kProductName = "Tovali";

}  // namespace tovali
