#pragma once
// File Shield's roof: the commands of its rooms bound to the dispatcher.
// Each body sits beside its binder: scan_commands.cpp (history, scans,
// open and show), quarantine_commands.cpp (list, quarantine, restore,
// delete), alert_commands.cpp (alerts), engine_commands.cpp (the outside
// engines) and status.cpp (status).

#include "core/shield/scan/shield_scanner.h"
#include "core/shield/scan_options.h"

namespace tovali {

class Dispatcher;

// Every File Shield command: scans, quarantine, alerts, engines and status.
void bind_shield_commands(Dispatcher& d, std::shared_ptr<const ShieldScanner> scanner = default_shield_scanner());

}  // namespace tovali
