#pragma once
// The scan history ("scans.json", newest first, at most 200 records) and the
// commands that scan a chosen file or folder and open or show a scanned file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/events.h"
#include "core/records/shield_records.h"
#include "core/shield/vault/vault.h"

namespace tovali {

class App;
class Dispatcher;

inline constexpr std::size_t kScanHistoryCap = 200;
// A folder scan stays bounded in time and in history churn: at most 500
// files scanned, and only the 50 highest-scoring go into the history.
inline constexpr std::size_t kFolderScanMaxFiles = 500;
inline constexpr std::size_t kFolderScanRecorded = 50;
inline constexpr std::uint32_t kHighRiskScore = 60;
inline constexpr std::string_view kScansFileName = "scans.json";

// The file risk scanner as File Shield's commands use it.
struct ShieldScanner {
  std::function<ScanRecord(App&, const std::filesystem::path&)> scan;
  Sha256Fn sha256;
  std::function<bool(std::string_view)> is_skipped_name;
};
// The built-in scanner.
ShieldScanner default_shield_scanner();

// Queues the cloud event (when a kind is given), puts the record at the
// front of the history, trims it to 200 and rewrites "scans.json". Call
// with no state lock held.
// With `save` false the history is written by the caller's next save_scans
// (the watcher saves once per poll).
void record_scan(App& app, ScanRecord record, std::optional<ScanKind> kind, bool save = true);
// Rewrites "scans.json"; a failure is logged and the next save retries it.
Result<void> save_scans(App& app);
std::string scans_list_text(const std::vector<ScanRecord>& scans);

// Scans a folder tree depth-first: at most 500 files, dot-folders and
// skipped names passed over, links to folders followed once the chosen
// folder's own tree is done, each folder (by device and inode) entered once.
// Ends early when the app is stopping. Results are in scan order.
std::vector<ScanRecord> walk_and_scan(App& app, const ShieldScanner& scanner, const std::filesystem::path& root);

void bind_scan_commands(Dispatcher& d, ShieldScanner scanner);

}  // namespace tovali
