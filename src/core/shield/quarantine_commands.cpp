#include "core/shield/quarantine_commands.h"

#include <algorithm>

#include "core/account/events.h"
#include "core/app/app.h"
#include "core/app/dispatcher.h"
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

// The saved list is read after start-up. Whatever reads or changes the
// list waits for it: an item is looked up in the whole list, and a change
// is never saved over a list only half known.
Result<void> wait_for_list(App& app) {
  if (app.state.quarantine_loaded.wait(kListLoadWait)) return ok();
  return fail("The quarantine list is still loading. Try again in a moment.");
}

// Puts an item back where it stood (the file step after its removal from
// the list failed) and saves; a failed save is logged, and the start-up
// pass lists the file again in any case.
void relist(App& app, const QuarantineItem& item, std::size_t at) {
  app.state.quarantine_items.with([&](QuarantineList& items) {
    if (!items.find(item.id)) items.insert(at, item);
  });
  (void)save_quarantine_list(app);
}

struct Found {
  fs::path data_dir;
  QuarantineItem item;
  fs::path vault_path;
};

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

// The shared first steps of restore and delete.
Result<Found> find_item(App& app, const std::string& id) {
  auto dir = app.data_dir();
  if (!dir) return no_data_dir();
  auto item = app.state.quarantine_items.read([&](const QuarantineList& items, std::uint64_t) {
    auto at = items.find(id);
    return at ? std::optional<QuarantineItem>(items[*at]) : std::nullopt;
  });
  if (!item) return fail("Quarantine item not found");
  TOVALI_TRY_ASSIGN(fs::path vault_path, vault_path_for_id(*dir, item->id));
  TOVALI_TRY(check_vault_folder(*dir));
  return Found{*dir, std::move(*item), std::move(vault_path)};
}

// Takes the item out of the list and saves it; returns where it stood so a
// failed file step can put it back. On a failed save the item stays.
Result<std::size_t> unlist(App& app, const std::string& id) {
  std::size_t at = 0;
  std::optional<QuarantineItem> taken;
  app.state.quarantine_items.with([&](QuarantineList& items) {
    auto first = items.find(id);
    if (!first) return;
    at = *first;
    taken = items[at];
    items.erase(id);
  });
  auto saved = save_quarantine_list(app);
  if (!saved.ok()) {
    if (taken) relist(app, *taken, at);
    return fail("Could not save the quarantine list: " + saved.error().message);
  }
  return at;
}

bool hashes_match(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace

bool is_restorable_path(const fs::path& p) {
  if (!p.is_absolute() || !p.has_filename()) return false;
  for (const auto& part : p.relative_path())
    if (part == "." || part == ".." || part.empty()) return false;
  return true;
}

Result<QuarantineItem> quarantine_path(App& app, const ShieldScanner& scanner, const std::string& path_text) {
  if (!scanner.scan) return fail("The file scanner is not part of this build.");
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
  VaultServices services{app.platform.file_ops, scanner.sha256};
  TOVALI_TRY_ASSIGN(QuarantineItem item,
                    quarantine_file(app, services, spot, path, scan, AuditAction::ManualQuarantine));
  app.platform.events->emit("tovali-alert");
  return item;
}

namespace {

// The restore's name, and its sibling when that was tried, are both taken.
Error names_taken(const fs::path& original, const std::string& tried) {
  const std::string folder = path_to_text(original.parent_path());
  const std::string first = "\"" + path_to_text(original.filename()) + "\"";
  const bool sibling = tried != original.filename().native();
  const std::string names =
      sibling ? "both " + first + " and \"" + path_to_text(fs::path(tried)) + "\" already exist" : first + " already exists";
  return fail("Could not restore the file: " + names + " in " + folder +
                  ", and Tovali never replaces a file. Rename or move " + (sibling ? "one of them" : "it") +
                  ", then restore again; the file stays in quarantine.",
              FileOps::kExists);
}

Error item_busy() {
  return fail("This quarantined file is already being restored or deleted. Wait a moment, then look at the list again.",
              std::string(kBusyCode));
}

}  // namespace

Result<std::string> restore_quarantine(App& app, const ShieldScanner& scanner, const std::string& id) {
  IdClaim claim(app, id);
  if (!claim.claimed()) return item_busy();
  TOVALI_TRY(wait_for_list(app));
  TOVALI_TRY_ASSIGN(const Found found, find_item(app, id));
  const auto& [dir, item, vault_path] = found;

  // The list file is outside input: never let it aim a restore at a
  // relative or climbing path.
  fs::path original = original_native(item);
  if (!is_restorable_path(original)) return fail("Invalid quarantine path");
  if (!app.platform.file_ops) return fail("File moves are not available on this system.");
  FileOps& files = *app.platform.file_ops;

  auto vault = files.open_dir(dir, {std::string(kVaultFolderName)}, false);
  if (!vault.ok()) {
    TOVALI_TRY(check_vault_folder(dir));
    return fail("Quarantined file is missing from the vault");
  }
  auto held = files.open_file(*vault, item.id);
  if (!held.ok()) return fail("Quarantined file is missing from the vault");
  FileSpot spot{std::move(vault).value(), item.id, std::move(held).value()};

  if (item.sha256) {
    if (!scanner.sha256) return fail("The file scanner is not part of this build.");
    fs::path reopen = spot.file.reopen_path();
    TOVALI_TRY_ASSIGN(const std::string actual, scanner.sha256(reopen.empty() ? vault_path : reopen));
    if (!hashes_match(actual, *item.sha256)) return fail("Quarantine integrity check failed; file not restored");
  }

  // The target folder is reached from "/" without following a link, so the
  // file lands exactly where the reply says; missing folders are made.
  auto parts = absolute_components(original.parent_path());
  if (!parts.ok()) return fail("Invalid quarantine path");
  auto target = files.open_dir("/", *parts, true);
  if (!target.ok()) {
    if (target.error().code == error_code::kLink)
      return fail("The folder " + path_to_text(original.parent_path()) +
                  " now leads through a link, so Tovali did not restore the file there. The file stays in quarantine.");
    return std::move(target).error();
  }
  const std::string original_name = original.filename().native();
  std::string name = original_name;
  if (stat_at(*target, name).ok()) name = restored_sibling_name(name, name_max(*target));

  // The list stops naming the file before it leaves the vault, so the list
  // on disk never names a file that is gone; the note covers the moment in
  // between.
  TOVALI_TRY(write_pending_note(app, dir, item));
  PendingNoteGuard note(dir, item.id);
  TOVALI_TRY_ASSIGN(const std::size_t at, unlist(app, item.id));
  auto moved = move_spot(files, spot, *target, name);
  if (!moved.ok()) {
    relist(app, item, at);
    if (moved.error().code == FileOps::kExists) return names_taken(original, name);
    return std::move(moved).error();
  }
  fs::path landed = target->path_of(name);
  mark_known(app, landed);  // the watcher must not quarantine it again
  mark_restored_in_scans(app, item.id, landed);

  std::string restored = path_to_text(landed);
  append_audit_log(dir, app.now_secs(), AuditAction::Restore, restored);
  record_quarantine_event(app, item.file_name, QuarantineAction::Released, item.score, item.flags);
  return restored;
}

Result<void> delete_quarantine(App& app, const std::string& id) {
  IdClaim claim(app, id);
  if (!claim.claimed()) return item_busy();
  TOVALI_TRY(wait_for_list(app));
  auto found = find_item(app, id);
  if (!found.ok()) {
    // An entry whose id can name no vault file has nothing on disk to
    // delete; let the user drop it from the list.
    if (found.error().code != kInvalidIdCode) return std::move(found).error();
    TOVALI_TRY(unlist(app, id));
    return ok();
  }
  const auto& [dir, item, vault_path] = *found;

  if (anything_at(vault_path) && !app.platform.file_ops) return fail("File moves are not available on this system.");
  TOVALI_TRY(write_pending_note(app, dir, item));
  PendingNoteGuard note(dir, item.id);
  TOVALI_TRY_ASSIGN(const std::size_t at, unlist(app, item.id));
  if (anything_at(vault_path)) {
    // Exactly the one vault file, below a vault folder that is no link; a
    // folder planted at its name is refused.
    auto removed = app.platform.file_ops->remove_file_in(vault_dir(dir), item.id);
    if (!removed.ok()) {
      relist(app, item, at);
      return fail(removed.error().message);
    }
  }

  append_audit_log(dir, app.now_secs(), AuditAction::DeleteQuarantined, item.original_path);
  record_quarantine_event(app, item.file_name, QuarantineAction::Deleted, item.score, item.flags);
  return ok();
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

void bind_quarantine_commands(Dispatcher& d, ShieldScanner scanner) {
  d.bind("get_quarantine", [](App& app, const Args& a) -> Result<Json> {
    return quarantine_page(app, a.optional_u32("offset"), a.optional_u32("limit"), a.optional_u32("revision"));
  });
  d.bind("quarantine_path", [scanner](App& app, const Args& a) -> Result<Json> {
    TOVALI_TRY_ASSIGN(const QuarantineItem item, quarantine_path(app, scanner, a.text("path")));
    return to_json(item);
  });
  d.bind("restore_quarantine", [scanner](App& app, const Args& a) -> Result<Json> {
    TOVALI_TRY_ASSIGN(std::string restored, restore_quarantine(app, scanner, a.text("id")));
    return Json(std::move(restored));
  });
  d.bind("delete_quarantine", [](App& app, const Args& a) -> Result<Json> {
    TOVALI_TRY(delete_quarantine(app, a.text("id")));
    return Json(nullptr);
  });
}

}  // namespace tovali
