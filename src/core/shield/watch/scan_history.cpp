#include "core/shield/watch/scan_history.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/account/events.h"
#include "core/app/app.h"
#include "util/files.h"

namespace tovali {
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

}  // namespace tovali
