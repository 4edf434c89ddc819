#pragma once
// The page's scan commands: the history, scanning a chosen file or folder
// (with the walk of a folder scan), and opening or showing a scanned file.

#include <cstddef>
#include <filesystem>
#include <vector>

#include "core/records/shield_records.h"
#include "core/shield/scan/shield_scanner.h"

namespace tovali {

class App;
class Dispatcher;

// A folder scan stays bounded in time and in history churn: at most 500
// files scanned, and only the 50 highest-scoring go into the history.
inline constexpr std::size_t kFolderScanMaxFiles = 500;
inline constexpr std::size_t kFolderScanRecorded = 50;

// Scans a folder tree depth-first: at most 500 files, dot-folders and
// skipped names passed over, links to folders followed once the chosen
// folder's own tree is done, each folder (by device and inode) entered once.
// Ends early when the app is stopping. Results are in scan order.
std::vector<ScanRecord> walk_and_scan(App& app, const ShieldScanner& scanner, const std::filesystem::path& root);

void bind_scan_commands(Dispatcher& d, std::shared_ptr<const ShieldScanner> scanner);

}  // namespace tovali
