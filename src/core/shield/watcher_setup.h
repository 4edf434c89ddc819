#pragma once
// The watcher as the running program starts it: the built-in scanner, and
// the vault behind the watcher's own `WatcherVault` (watch/watcher_vault.h).

#include <functional>
#include <memory>

#include "core/shield/scan_options.h"
#include "core/shield/watch/watcher.h"
#include "util/result.h"

namespace tovali {

class App;

// The watcher's automatic quarantine, through the vault.
std::shared_ptr<const WatcherVault> shield_watcher_vault();
// Options with `scanner` and the vault; the sleep is the caller's.
WatcherOptions shield_watcher_options(std::shared_ptr<const ShieldScanner> scanner = default_shield_scanner());

// The setup hook's watcher start: starts the thread and keeps it in `slot`.
std::function<Result<void>(App&)> watcher_start_hook(std::unique_ptr<WatcherThread>& slot);

}  // namespace tovali
