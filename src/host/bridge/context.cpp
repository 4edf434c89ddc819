#include "host/bridge/context.h"

#include "host/bridge/bridge_script.h"
#include "host/bridge/csp.h"

namespace tovali::bridge {

std::string content_security_policy(const Config& config) {
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https://*." +
         config.avatar_image_domain + "; connect-src 'self' " + url_origin(config.ai_backend_base_url);
}

Context build_app_context(Config config, bool inject_bridge) {
  Context ctx;
  ctx.csp = content_security_policy(config);
  ctx.config = std::move(config);
  ctx.inject_bridge = inject_bridge;
  if (inject_bridge) ctx.global_script_hashes.push_back(script_hash_source(bridge_script()));
  return ctx;
}

}  // namespace tovali::bridge
