#pragma once
// The scan history ("scans.json", newest first, at most 200 records) and the
// walk of a folder scan.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/events.h"
#include "core/records/shield_records.h"
#include "core/shield/scan/shield_scanner.h"
#include "util/json.h"

namespace tovali {

class App;

inline constexpr std::size_t kScanHistoryCap = 200;
// A folder scan stays bounded in time and in history churn: at most 500
// files scanned, and only the 50 highest-scoring go into the history.
inline constexpr std::size_t kFolderScanMaxFiles = 500;
inline constexpr std::size_t kFolderScanRecorded = 50;
inline constexpr std::uint32_t kHighRiskScore = 60;
inline constexpr std::string_view kScansFileName = "scans.json";

// Queues the cloud event (when a kind is given), puts the record at the
// front of the history, trims it to 200 and rewrites "scans.json". Call
// with no state lock held.
// With `save` false the history is written by the caller's next save_scans
// (the watcher saves once per poll).
void record_scan(App& app, ScanRecord record, std::optional<ScanKind> kind, bool save = true);
// Rewrites "scans.json"; a failure is logged and the next save retries it.
Result<void> save_scans(App& app);
std::string scans_list_text(const std::vector<ScanRecord>& scans);
// The records in the reply shape of "get_scans" (and of "scans.json").
Json records_json(const std::vector<ScanRecord>& records);

// Scans a folder tree depth-first: at most 500 files, dot-folders and
// skipped names passed over, links to folders followed once the chosen
// folder's own tree is done, each folder (by device and inode) entered once.
// Ends early when the app is stopping. Results are in scan order.
std::vector<ScanRecord> walk_and_scan(App& app, const ShieldScanner& scanner, const std::filesystem::path& root);

}  // namespace tovali
