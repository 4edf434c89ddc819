#include "platform/fake/fake_autostart.h"

namespace tovali {

Result<void> FakeAutostart::enable() {
  std::lock_guard lock(mu_);
  calls.push_back("enable");
  if (enable_error) return fail(*enable_error);
  enabled = true;
  return ok();
}

Result<void> FakeAutostart::disable() {
  std::lock_guard lock(mu_);
  calls.push_back("disable");
  if (disable_error) return fail(*disable_error);
  enabled = false;
  return ok();
}

Result<bool> FakeAutostart::is_enabled() {
  std::lock_guard lock(mu_);
  calls.push_back("is_enabled");
  if (query_error) return fail(*query_error);
  return enabled;
}

}  // namespace tovali
