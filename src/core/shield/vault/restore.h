#pragma once
// The vault's half of a restore and of a delete: the file back to where it
// came from (never replacing anything there), or gone for good, each with
// the list, its note, the audit line and the cloud event. What the rest of
// File Shield makes of a restored file (the watcher leaving it alone, the
// history no longer naming the vault) is the caller's.

#include <filesystem>
#include <functional>
#include <string>

#include "core/records/shield_records.h"
#include "core/shield/scan/shield_scanner.h"
#include "util/result.h"

namespace tovali {

class App;

// Runs once the file is back at `landed`, before the audit line is written.
using RestoredFn = std::function<void(const QuarantineItem& item, const std::filesystem::path& landed)>;

// Each takes one state lock at a time, never across a file operation.
// Returns the path the file went back to, as text. An item with a hash is
// checked against it with `hasher` (none: refused) before it leaves the vault.
[[nodiscard]] Result<std::string> restore_from_vault(App& app, const FileHasher* hasher, const std::string& id,
                                                     const RestoredFn& restored);
[[nodiscard]] Result<void> delete_from_vault(App& app, const std::string& id);

// A stored original path the vault may write to again: absolute, naming a
// file, without "." or ".." components.
bool is_restorable_path(const std::filesystem::path& p);

}  // namespace tovali
