#include "core/shield/watch/scan_history.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "core/account/events.h"
#include "core/app/app.h"
#include "util/dir_fd.h"
#include "util/files.h"
#include "util/text.h"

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
  // Folders by (device, inode): each is entered once, so a link back up the
  // tree or a folder bind-mounted into itself ends the walk instead of
  // looping. Links to folders are followed, but only once the chosen
  // folder's own tree is done: one link to a big folder elsewhere must not
  // spend the file budget before the files beside it are reached.
  std::set<std::pair<std::uint64_t, std::uint64_t>> visited;
  if (auto root_st = stat_path(root, Links::Follow); root_st.ok()) visited.insert({root_st->dev, root_st->ino});

  std::vector<fs::path> stack{root}, linked;
  while ((!stack.empty() || !linked.empty()) && !app.stopping()) {
    std::vector<fs::path>& from = stack.empty() ? linked : stack;
    fs::path folder = std::move(from.back());
    from.pop_back();
    if (results.size() >= kFolderScanMaxFiles) break;

    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) continue;
    for (; it != end && !app.stopping(); it.increment(ec)) {
      if (ec) break;
      fs::path entry = it->path();
      std::string name = path_to_text(entry.filename());
      auto lst = stat_path(entry, Links::NoFollow);
      if (!lst.ok()) continue;  // vanished
      auto st = stat_path(entry, Links::Follow);
      if (!st.ok()) continue;  // a broken link
      if (st->folder) {
        if (name.starts_with(".")) continue;
        if (visited.insert({st->dev, st->ino}).second) (lst->link ? linked : stack).push_back(entry);
      } else if (st->regular) {
        if (results.size() >= kFolderScanMaxFiles) continue;
        if (scanner.is_skipped_name && scanner.is_skipped_name(name)) continue;
        results.push_back(scanner.scan(app, entry));
      }
    }
  }
  return results;
}

}  // namespace tovali
