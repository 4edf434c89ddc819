#include "core/shield/watcher_setup.h"

#include "core/app/app.h"
#include "core/shield/vault/vault.h"

namespace tovali {
namespace fs = std::filesystem;

WatcherVault shield_watcher_vault() {
  WatcherVault v;
  v.hold = [](FileOps* files, const std::vector<fs::path>& folders, const fs::path& path,
              std::optional<std::uint64_t> listed_size) {
    return hold_for_scan(files, path, {.listed_below = &folders, .listed_size = listed_size});
  };
  v.quarantine = [](App& app, const Sha256Fn& sha256, FileSpot& spot, const fs::path& path,
                    const ScanRecord& record) -> Result<QuarantineItem> {
    VaultServices services{app.platform.file_ops, sha256};
    // The user's own quarantine of this file may have begun since the scan.
    MoveClaim claim(app, spot.file.seen());
    if (!claim.claimed()) return fail(std::string(kAlreadyMovingText), std::string(kBusyCode));
    return quarantine_file(app, services, spot, path, record, AuditAction::AutoQuarantine, false);
  };
  v.finish_batch = [](App& app, const std::vector<QuarantineItem>& items) {
    return finish_quarantine_batch(app, items);
  };
  return v;
}

WatcherOptions shield_watcher_options(ShieldScanner scanner) {
  WatcherOptions o;
  o.scanner = std::move(scanner);
  o.vault = shield_watcher_vault();
  return o;
}

std::function<Result<void>(App&)> watcher_start_hook(std::unique_ptr<WatcherThread>& slot) {
  return [&slot](App& app) -> Result<void> {
    TOVALI_TRY_ASSIGN(slot, WatcherThread::start(app, shield_watcher_options()));
    return ok();
  };
}

}  // namespace tovali
