#pragma once
// The scan history ("scans.json", newest first, at most 200 records).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/events.h"
#include "core/records/shield_records.h"
#include "util/json.h"

namespace tovali {

class App;

inline constexpr std::size_t kScanHistoryCap = 200;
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

}  // namespace tovali
