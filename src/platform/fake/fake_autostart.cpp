/*
 * Both switches go through turn(), which logs the call before it looks at the scripted error, so a
 * refused attempt still shows in calls.
 */
#include "platform/fake/fake_autostart.h"

namespace tovali {

Result<void> FakeAutostart::turn(const char* call, const std::optional<std::string>& error, bool on) {
  std::lock_guard lock(mu_);
  calls.push_back(call);
  // Returning here leaves enabled at its earlier value.
  if (error) return fail(*error);
  enabled = on;
  return ok();
}

Result<void> FakeAutostart::enable() { return turn("enable", enable_error, true); }

Result<void> FakeAutostart::disable() { return turn("disable", disable_error, false); }

Result<bool> FakeAutostart::is_enabled() {
  std::lock_guard lock(mu_);
  calls.push_back("is_enabled");
  if (query_error) return fail(*query_error);
  return enabled;
}

}  // namespace tovali
