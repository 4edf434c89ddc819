/*
 * Joins the watcher to the vault: each quarantine first claims the file, then moves it, while
 * saving the list waits for the batch's end. The options built here carry this vault and the
 * scanner to the thread that the start hook launches.
 */
#include "core/shield/watcher_setup.h"

#include "core/app/app.h"
#include "core/shield/vault/vault.h"

namespace tovali {
namespace fs = std::filesystem;

namespace {

// The watcher's automatic quarantine, through the vault.
class ShieldWatcherVault final : public WatcherVault {
 public:
  Result<QuarantineItem> quarantine(App& app, const FileHasher& hasher, FileSpot& spot, const fs::path& path,
                                    const ScanRecord& record) const override {
    VaultServices services{app.platform.file_ops, &hasher};
    // The user's own quarantine of this file may have begun since the scan.
    MoveClaim claim(app, spot.file.seen());
    // The claim is a local that outlives the `quarantine_file` call below, so it spans the whole
    // move; a file claimed elsewhere stays put under `kBusyCode`.
    if (!claim.claimed()) return fail(std::string(kAlreadyMovingText), std::string(kBusyCode));
    return quarantine_file(app, services, spot, path, record, AuditAction::AutoQuarantine, false);
  }
  Result<void> finish_batch(App& app, const std::vector<QuarantineItem>& items) const override {
    return finish_quarantine_batch(app, items);
  }
};

}  // namespace

std::shared_ptr<const WatcherVault> shield_watcher_vault() { return std::make_shared<ShieldWatcherVault>(); }

WatcherOptions shield_watcher_options(std::shared_ptr<const ShieldScanner> scanner) {
  WatcherOptions o;
  o.scanner = std::move(scanner);
  o.vault = shield_watcher_vault();
  return o;
}

std::function<Result<void>(App&)> watcher_start_hook(std::unique_ptr<WatcherThread>& slot) {
  // `slot` is captured by reference, so the caller's pointer must outlive the hook.
  return [&slot](App& app) -> Result<void> {
    TOVALI_TRY_ASSIGN(slot, WatcherThread::start(app, shield_watcher_options()));
    return ok();
  };
}

}  // namespace tovali
