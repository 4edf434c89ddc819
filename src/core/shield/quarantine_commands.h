#pragma once
// The page's quarantine commands (list, quarantine a chosen file, restore,
// delete) and the binder for every File Shield command.

#include <string>

#include "core/shield/scan_history.h"
#include "util/json.h"
#include "util/result.h"

namespace tovali {

class App;
class Dispatcher;

// The command bodies; each runs on the blocking pool and takes one state
// lock at a time, never across a file operation.
[[nodiscard]] Result<QuarantineItem> quarantine_path(App& app, const ShieldScanner& scanner, const std::string& path);
// Returns the path the file went back to, as text.
[[nodiscard]] Result<std::string> restore_quarantine(App& app, const ShieldScanner& scanner, const std::string& id);
[[nodiscard]] Result<void> delete_quarantine(App& app, const std::string& id);

// A stored original path the vault may write to again: absolute, naming a
// file, without "." or ".." components.
bool is_restorable_path(const std::filesystem::path& p);

void bind_quarantine_commands(Dispatcher& d, ShieldScanner scanner);

// Every File Shield command: scans, quarantine, alerts and status.
void bind_shield_commands(Dispatcher& d, const ShieldScanner& scanner = default_shield_scanner());

}  // namespace tovali
