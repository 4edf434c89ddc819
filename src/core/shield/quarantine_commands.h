#pragma once
// The page's quarantine commands: list, quarantine a chosen file, restore,
// delete.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/records/shield_records.h"
#include "core/shield/scan/shield_scanner.h"
#include "util/json.h"
#include "util/result.h"

namespace tovali {

class App;
class Dispatcher;

// The command bodies; each runs on the blocking pool and takes one state
// lock at a time, never across a file operation.
[[nodiscard]] Result<QuarantineItem> quarantine_path(App& app, const ShieldScanner& scanner, const std::string& path);
// The vault's restore (vault/restore.h), then the watcher told to leave the
// file alone and the history no longer naming the vault. Returns the path
// the file went back to, as text.
[[nodiscard]] Result<std::string> restore_quarantine(App& app, const ShieldScanner& scanner, const std::string& id);

// "get_quarantine": the items from `offset` (default 0), at most `limit` of
// them (default all), newest first, in the reply shape of the whole list.
// With `revision` given, a list whose revision has moved since is refused
// with kQuarantineChanged, so a page reading it piece by piece never joins
// pieces of two different lists.
inline constexpr const char* kQuarantineChanged = "The quarantine list changed while it was being read. Read it again.";
[[nodiscard]] Result<Json> quarantine_page(App& app, std::optional<std::uint32_t> offset,
                                           std::optional<std::uint32_t> limit, std::optional<std::uint32_t> revision);

void bind_quarantine_commands(Dispatcher& d, std::shared_ptr<const ShieldScanner> scanner);

}  // namespace tovali
