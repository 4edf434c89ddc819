#include "core/shield/vault/restore.h"

#include <optional>

#include "core/account/events.h"
#include "core/app/app.h"
#include "core/shield/vault/vault.h"
#include "util/dir_fd.h"
#include "util/files.h"
#include "util/text.h"

namespace tovali {
namespace fs = std::filesystem;
namespace {

Error no_data_dir() { return fail("App data folder unavailable"); }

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

// The restore's name, and its sibling when that was tried, are both taken.
Error names_taken(const fs::path& original, const std::string& tried) {
  const std::string folder = path_to_text(original.parent_path());
  const std::string first = "\"" + path_to_text(original.filename()) + "\"";
  const bool sibling = tried != original.filename().native();
  const std::string names = sibling ? "both " + first + " and \"" + path_to_text(fs::path(tried)) + "\" already exist"
                                    : first + " already exists";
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

bool is_restorable_path(const fs::path& p) {
  if (!p.is_absolute() || !p.has_filename()) return false;
  for (const auto& part : p.relative_path())
    if (part == "." || part == ".." || part.empty()) return false;
  return true;
}

Result<std::string> restore_from_vault(App& app, const FileHasher* hasher, const std::string& id,
                                       const RestoredFn& restored) {
  IdClaim claim(app, id);
  if (!claim.claimed()) return item_busy();
  TOVALI_TRY(wait_for_list(app));
  TOVALI_TRY_ASSIGN(const Found found, find_item(app, id));
  const auto& [dir, item, vault_path] = found;

  // The list file is outside input: never let it aim a restore at a
  // relative or climbing path.
  fs::path original = original_native(item);
  if (!is_restorable_path(original)) return fail("Invalid quarantine path");
  if (!app.platform.file_ops) return fail(std::string(kNoFileMovesText));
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
    if (!hasher) return fail(std::string(kNoScannerText));
    fs::path reopen = spot.file.reopen_path();
    TOVALI_TRY_ASSIGN(const std::string actual, hasher->sha256(reopen.empty() ? vault_path : reopen));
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
  auto moved = move_spot(files, spot, *target, name, true, VaultSide::OutOf);
  if (!moved.ok()) {
    relist(app, item, at);
    if (moved.error().code == FileOps::kExists) return names_taken(original, name);
    return std::move(moved).error();
  }
  fs::path landed = target->path_of(name);
  if (restored) restored(item, landed);

  std::string shown = path_to_text(landed);
  append_audit_log(dir, app.now_secs(), AuditAction::Restore, shown);
  record_quarantine_event(app, item.file_name, QuarantineAction::Released, item.score, item.flags);
  return shown;
}

Result<void> delete_from_vault(App& app, const std::string& id) {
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

  if (anything_at(vault_path) && !app.platform.file_ops) return fail(std::string(kNoFileMovesText));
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

}  // namespace tovali
