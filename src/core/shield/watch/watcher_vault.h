#pragma once
// The vault as the watcher asks for it, after the file is held and scanned:
// implemented over vault/ by File Shield's roof (core/shield/watcher_setup.h),
// which this room never includes, and by hand in the tests. Each call runs on
// the thread that makes it and takes no lock of the watcher's.

#include <filesystem>
#include <vector>

#include "core/records/shield_records.h"
#include "core/shield/scan/shield_scanner.h"
#include "platform/file_ops.h"
#include "util/result.h"

namespace tovali {

class App;

class WatcherVault {
 public:
  virtual ~WatcherVault() = default;
  // The automatic quarantine of the held `spot`, one of a batch: the list
  // is saved by `finish_batch`. A failure coded kBusyCode, kChangedCode,
  // kCopyChangedCode or kVaultFullCode left the file in place.
  [[nodiscard]] virtual Result<QuarantineItem> quarantine(App& app, const FileHasher& hasher, FileSpot& spot,
                                                          const std::filesystem::path& path,
                                                          const ScanRecord& record) const = 0;
  // Saves the list once for a batch of quarantines.
  [[nodiscard]] virtual Result<void> finish_batch(App& app, const std::vector<QuarantineItem>& items) const = 0;
};

}  // namespace tovali
