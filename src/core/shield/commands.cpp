/*
 * Registers the shield's command groups on one dispatcher, handing the same scanner object to the
 * scan and quarantine binders so that both share one instance.
 */
#include "core/shield/commands.h"

#include "core/shield/alert_commands.h"
#include "core/shield/engine_commands.h"
#include "core/shield/quarantine_commands.h"
#include "core/shield/scan_commands.h"
#include "core/shield/status.h"

namespace tovali {

void bind_shield_commands(Dispatcher& d, std::shared_ptr<const ShieldScanner> scanner) {
  bind_scan_commands(d, scanner);
  bind_quarantine_commands(d, scanner);
  bind_alert_commands(d);
  bind_shield_engine_commands(d);
  bind_status_commands(d);
}

}  // namespace tovali
