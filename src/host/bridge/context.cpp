/*
 * Derives the policy text, the product's host list and the script hashes from one `Config` and
 * gathers them in a `Context`.
 */
#include "host/bridge/context.h"

#include <algorithm>

#include "host/bridge/bridge_script.h"
#include "host/bridge/csp.h"

namespace tovali::bridge {

std::string content_security_policy(const Config& config) {
  std::string backend = url_origin(config.ai_backend_base_url);
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https://*." +
         config.avatar_image_domain + "; connect-src 'self'" + (backend.empty() ? "" : " " + backend);
}

std::vector<std::string> own_web_hosts(const Config& config) {
  std::vector<std::string> out;
  for (const std::string* url : {&config.product_site_url, &config.ai_backend_base_url, &config.account_base_url}) {
    std::string origin = url_origin(*url);
    std::size_t start = origin.find("://");
    if (start == std::string::npos) continue;
    std::string host = origin.substr(start + 3);
    // The user part goes first, because it may itself contain a colon; then `host.example:8443` is
    // cut to `host.example`. A bracketed IPv6 host such as `[::1]` shrinks to `[` and fails the
    // plain test below.
    if (std::size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
    if (std::size_t colon = host.find(':'); colon != std::string::npos) host.erase(colon);
    // Only plain names reach the page script, so the list can never carry
    // anything but a host.
    bool plain = !host.empty() && host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") == std::string::npos;
    if (plain && std::find(out.begin(), out.end(), host) == out.end()) out.push_back(host);
  }
  return out;
}

std::string join_hosts(const std::vector<std::string>& hosts) {
  std::string out;
  for (const std::string& h : hosts) {
    if (!out.empty()) out += ',';
    out += h;
  }
  return out;
}

Context build_app_context(Config config, bool inject_bridge) {
  Context ctx;
  // Must run before `config` is moved from on the next line. The text stays free of script hashes;
  // those are kept in `global_script_hashes` and merged in when a page is served.
  ctx.csp = content_security_policy(config);
  ctx.config = std::move(config);
  ctx.inject_bridge = inject_bridge;
  if (inject_bridge) ctx.global_script_hashes.emplace_back(bridge_script_hash());
  return ctx;
}

}  // namespace tovali::bridge
