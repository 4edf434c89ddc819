/*
 * Fills in the system tools and system info only where the host left them null, both built on the
 * platform's process service, and gives the App its account runtime.
 */
#include "core/account/account.h"
#include "core/app/app.h"
#include "platform/windows/powershell_system_info.h"
#include "platform/windows/windows_system_tools.h"

namespace tovali {

void build_default_services(App& app) {
  Platform& platform = app.platform;
  if (!platform.system_tools) {
    // The App owns the object; the platform only borrows a pointer to it.
    app.default_tools_ = std::make_unique<WindowsSystemTools>(*platform.processes, *platform.launcher);
    platform.system_tools = app.default_tools_.get();
  }
  if (!platform.system_info) {
    app.powershell_info_ = std::make_unique<PowerShellSystemInfo>(*platform.processes);
    platform.system_info = app.powershell_info_.get();
  }
  app.account_ = {new AccountRuntime(app), [](AccountRuntime* account) { delete account; }};
  app.stop_account_ = [](AccountRuntime& account) { account.worker.stop(); };
}

}  // namespace tovali
