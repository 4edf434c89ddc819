#include "core/shield/watch/scan_history.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/account/events.h"
#include "core/app/app.h"
#include "util/dir_fd.h"
#include "util/files.h"
#include "util/text.h"
#include "util/walk.h"

namespace tovali {
namespace fs = std::filesystem;
Json records_json(const std::vector<ScanRecord>& records) {
  Json arr = Json::array();
  for (const auto& r : records) arr.push_back(to_json(r));
  return arr;
}

std::string scans_list_text(const std::vector<ScanRecord>& scans) { return to_pretty_json(records_json(scans)); }

Result<void> save_scans(App& app) { return app.saved.scans.save(app, app.state.scans, scans_list_text); }

void record_scan(App& app, ScanRecord record, std::optional<ScanKind> kind, bool save) {
  if (kind) queue_scan_event(app, *kind, record.score, record.flags);
  app.state.scans.with([&](std::vector<ScanRecord>& scans) {
    scans.insert(scans.begin(), std::move(record));
    if (scans.size() > kScanHistoryCap) scans.resize(kScanHistoryCap);
  });
  // A failed write is logged by the save; the history stays whole in
  // memory and the next record writes it again.
  if (save) (void)save_scans(app);
}

std::vector<ScanRecord> walk_and_scan(App& app, const ShieldScanner& scanner, const fs::path& root) {
  std::vector<ScanRecord> results;
  // Links to files and folders are followed (the user chose this folder to
  // be looked through), folders reached by a link only after the chosen
  // folder's own tree; each folder is entered once.
  WalkOptions options;
  options.links = Links::Follow;
  options.max_files = kFolderScanMaxFiles;
  options.skip_folder = [](std::string_view name) { return name.starts_with('.'); };
  options.keep_going = [&] { return !app.stopping(); };
  (void)walk_files(root, options, [&](WalkedFile& file) {
    if (scanner.is_skipped_name && scanner.is_skipped_name(utf8_lossy(file.name()))) return false;
    results.push_back(scanner.scan(app, fs::path(file.path())));
    return true;
  });
  return results;
}

}  // namespace tovali
