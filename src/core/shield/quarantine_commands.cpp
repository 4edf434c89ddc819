#include "core/shield/quarantine_commands.h"

#include <algorithm>

#include "core/account/events.h"
#include "core/app/app.h"
#include "core/app/dispatcher.h"
#include "core/shield/vault/restore.h"
#include "core/shield/vault/vault.h"
#include "core/shield/watch/scan_history.h"
#include "core/shield/watch/watcher.h"
#include "util/dir_fd.h"
#include "util/files.h"
#include "util/text.h"

namespace tovali {
namespace fs = std::filesystem;
namespace {

Error no_data_dir() { return fail("App data folder unavailable"); }

// A restored file is an ordinary file again, where it landed: its scan
// records no longer name the vault entry. A record that still names an
// entry the list no longer holds is one whose file was deleted.
void mark_restored_in_scans(App& app, const std::string& id, const fs::path& landed) {
  bool changed = false;
  app.state.scans.with([&](std::vector<ScanRecord>& scans) {
    for (ScanRecord& r : scans) {
      if (r.quarantined_id != id) continue;
      r.quarantined_id.reset();
      r.path = path_to_text(landed);
      changed = true;
    }
  });
  if (changed) (void)save_scans(app);
}

}  // namespace

Result<QuarantineItem> quarantine_path(App& app, const ShieldScanner& scanner, const std::string& path_text) {
  TOVALI_TRY(wait_for_list(app));
  fs::path path = path_text;
  // Held from before the scan to the end of the move: a file another move
  // is taking into the vault (the watcher's) is neither scanned nor copied
  // a second time.
  std::optional<MoveClaim> claim;
  // The file is found and held before its scan, so what moves is what was
  // scanned; one still being written is left alone.
  auto held = hold_for_scan(app.platform.file_ops, path, {.claim = [&](const FileIdentity& file) {
                              claim.emplace(app, file);
                              return claim->claimed();
                            }});
  // Being written or moved, or reached through a new link: refused before
  // the scan. A file that is gone or cannot be opened is refused after it.
  if (!held.ok() && (held.error().code == kBusyCode || held.error().code == kChangedCode))
    return std::move(held).error();
  ScanRecord scan = scanner.scan(app, path);
  if (!app.data_dir()) return no_data_dir();
  TOVALI_TRY_ASSIGN(FileSpot spot, std::move(held));
  VaultServices services{app.platform.file_ops, &scanner};
  TOVALI_TRY_ASSIGN(QuarantineItem item,
                    quarantine_file(app, services, spot, path, scan, AuditAction::ManualQuarantine));
  app.platform.events->emit("tovali-alert");
  return item;
}

Result<std::string> restore_quarantine(App& app, const ShieldScanner& scanner, const std::string& id) {
  return restore_from_vault(app, &scanner, id, [&](const QuarantineItem& item, const fs::path& landed) {
    mark_known(app, landed);  // the watcher must not quarantine it again
    mark_restored_in_scans(app, item.id, landed);
  });
}

Result<Json> quarantine_page(App& app, std::optional<std::uint32_t> offset, std::optional<std::uint32_t> limit,
                             std::optional<std::uint32_t> revision) {
  TOVALI_TRY(wait_for_list(app));
  // Only the asked-for part is copied under the lock; a page of a long list
  // costs what the page holds, not what the list holds.
  bool changed = false;
  auto part = app.state.quarantine_items.read([&](const QuarantineList& items, std::uint64_t rev) {
    std::vector<QuarantineItem> out;
    if (revision && *revision != rev) {
      changed = true;
      return out;
    }
    std::size_t from = std::min<std::size_t>(offset.value_or(0), items.size());
    std::size_t count = std::min<std::size_t>(limit.value_or(items.size()), items.size() - from);
    out.assign(items.begin() + static_cast<std::ptrdiff_t>(from),
               items.begin() + static_cast<std::ptrdiff_t>(from + count));
    return out;
  });
  if (changed) return fail(kQuarantineChanged);
  Json arr = Json::array();
  for (const auto& q : part) arr.push_back(to_json(q));
  return arr;
}

void bind_quarantine_commands(Dispatcher& d, std::shared_ptr<const ShieldScanner> scanner) {
  d.bind("get_quarantine", [](App& app, const Args& a) -> Result<Json> {
    return quarantine_page(app, a.optional_u32("offset"), a.optional_u32("limit"), a.optional_u32("revision"));
  });
  d.bind("quarantine_path", [scanner](App& app, const Args& a) -> Result<Json> {
    if (!scanner) return fail(std::string(kNoScannerText));
    TOVALI_TRY_ASSIGN(const QuarantineItem item, quarantine_path(app, *scanner, a.text("path")));
    return to_json(item);
  });
  d.bind("restore_quarantine", [scanner](App& app, const Args& a) -> Result<Json> {
    if (!scanner) return fail(std::string(kNoScannerText));
    TOVALI_TRY_ASSIGN(std::string restored, restore_quarantine(app, *scanner, a.text("id")));
    return Json(std::move(restored));
  });
  d.bind("delete_quarantine", [](App& app, const Args& a) -> Result<Json> {
    TOVALI_TRY(delete_from_vault(app, a.text("id")));
    return Json(nullptr);
  });
}

}  // namespace tovali
