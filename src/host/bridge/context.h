#pragma once
// The compiled-in application context both hosts build once at start: the
// product facts, the one window, the content-security policy and the page
// files with the hash of the one script the host injects. Every address in
// it comes from the one `Config`, so the policy's connect rule, the page's
// BACKEND and the native AI client always name the same backend.

#include <string>
#include <vector>

#include "core/app/config.h"

namespace tovali::bridge {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Tovali";
  int width = 1120;
  int height = 780;
  int min_width = 860;
  int min_height = 600;
  bool center = true;
  bool visible = false;  // created hidden; the start-up decides when to show it
  bool resizable = true;
  bool zoom_hotkeys = false;
};

struct PackageInfo {
  std::string name = "Tovali";
  std::string version = kAppVersion;
  int major = kAppVersionMajor, minor = kAppVersionMinor, patch = kAppVersionPatch;
  std::string authors = "Tovali";
  std::string description = "Tovali \u2014 warns you before you pay, click, or open something risky";
  std::string short_name = "tovali";
};

// The page's own origin in each host.
inline constexpr const char* kAppScheme = "tovali";
inline constexpr const char* kAppOrigin = "tovali://app";

struct Context {
  Config config;
  PackageInfo package;
  WindowConfig window;
  std::string identifier = kAppIdentifier;
  std::string csp;                                // the configured policy text
  std::vector<std::string> global_script_hashes;  // "'sha256-…'" of the injected script
  bool inject_bridge = true;                      // false: preview, the page runs without the bridge
};

// The product's own web hosts, which the message check never warns about:
// the lower-case host names of the product site, the AI backend and the
// account service, each once, in that order. A host that is not a plain
// name or IPv4 address (an IPv6 literal) is left out.
std::vector<std::string> own_web_hosts(const Config& config);
std::string join_hosts(const std::vector<std::string>& hosts);  // "a,b,c"

// The five-directive policy text for `config`.
std::string content_security_policy(const Config& config);

// Builds the context. `inject_bridge` false serves the page as a plain web
// page (preview mode), so the policy gets no extra script hash either.
Context build_app_context(Config config, bool inject_bridge = true);

}  // namespace tovali::bridge
