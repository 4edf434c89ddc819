#include "core/shield/vault/vault.h"

#include <algorithm>
#include <set>

#include "core/account/events.h"
#include "core/app/app.h"
#include "util/dir_fd.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"

namespace tovali {
namespace fs = std::filesystem;
namespace {

bool id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

fs::path vault_dir(const fs::path& data_dir) { return data_dir / kVaultFolderName; }

bool is_valid_vault_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxVaultIdLength) return false;
  for (char c : id)
    if (!id_char(c)) return false;
  return true;
}

std::string base_vault_id(std::uint64_t now, const std::optional<std::string>& sha256) {
  std::string prefix = sha256 ? sha256->substr(0, kVaultIdHashPrefix) : std::string("nohash");
  return std::to_string(now) + "-" + prefix;
}

Result<fs::path> vault_path_for_id(const fs::path& data_dir, std::string_view id) {
  if (!is_valid_vault_id(id)) return fail("Invalid quarantine id", std::string(kInvalidIdCode));
  fs::path p = vault_dir(data_dir) / std::string(id);
  if (p.parent_path() != vault_dir(data_dir)) return fail("Invalid quarantine path");
  return p;
}

bool path_is_inside(const fs::path& path, const fs::path& folder) {
  // Components without the empty one that a trailing separator adds.
  auto parts = [](const fs::path& x) {
    std::vector<fs::path> out;
    for (const auto& c : x)
      if (!c.empty()) out.push_back(c);
    return out;
  };
  auto p = parts(path), f = parts(folder);
  return p.size() > f.size() && std::equal(f.begin(), f.end(), p.begin());
}

std::string original_native(const QuarantineItem& item) {
  if (item.original_path_bytes) {
    auto bytes = from_hex(*item.original_path_bytes, HexCase::Either);
    // Only bytes that still read as the shown path are trusted.
    if (bytes && utf8_lossy(*bytes) == item.original_path) return *bytes;
  }
  return item.original_path;
}

Result<void> check_vault_folder(const fs::path& data_dir) {
  fs::path vault = vault_dir(data_dir);
  auto st = stat_path(vault, Links::NoFollow);
  if (!st.ok()) {
    if (st.error().code == error_code::kMissing) return ok();
    return fail("The quarantine folder cannot be read: " + st.error().message);
  }
  if (!st->folder)
    return fail("The quarantine folder " + path_to_text(vault) +
                " is not a plain folder (it may have been replaced by a link); Tovali will not use it.");
  return ok();
}

Result<QuarantineItem> move_into_vault(const VaultServices& services, const fs::path& data_dir, const fs::path& path,
                                       const ScanRecord& record, std::uint64_t now) {
  TOVALI_TRY_ASSIGN(FileSpot spot, hold_for_scan(services.files, path));
  return move_into_vault(services, data_dir, spot, path, record, now);
}

namespace {

// Moves the file to the first free candidate of `base` and sets the item's
// id. A candidate that another quarantine takes first (its own claim, or
// the name appearing before the move) passes to the next one; only when
// all of them are taken does the quarantine fail.
Result<void> place_in_vault(const VaultServices& services, const fs::path& data_dir, FileSpot& spot, const Dir& vault,
                            const std::string& base, QuarantineItem& item) {
  for (int n = 1; n <= kMaxVaultCandidates; ++n) {
    std::string id = n == 1 ? base : base + "-" + std::to_string(n);
    TOVALI_TRY(vault_path_for_id(data_dir, id));
    if (stat_at(vault, id).ok()) continue;
    item.id = id;
    if (services.before_move) {
      auto ready = services.before_move(item);
      if (!ready.ok() && ready.error().code == FileOps::kExists) continue;
      TOVALI_TRY(std::move(ready));
    }
    auto moved = move_spot(*services.files, spot, vault, id, services.durable, VaultSide::Into);
    if (moved.ok()) return ok();
    if (moved.error().code != FileOps::kExists) return std::move(moved).error();
  }
  return fail(std::string(kVaultFullText), std::string(kVaultFullCode));
}

}  // namespace

Result<QuarantineItem> move_into_vault(const VaultServices& services, const fs::path& data_dir, FileSpot& spot,
                                       const fs::path& shown, const ScanRecord& record, std::uint64_t now) {
  if (!services.files) return fail(std::string(kNoFileMovesText));
  const fs::path canonical = spot.path();

  fs::path vault = vault_dir(data_dir);
  auto vault_real = real_path(vault);
  if (vault_real.ok() && path_is_inside(canonical, *vault_real)) return fail("File is already in quarantine");
  // Tovali's own files (settings, lists, audit log, lock) are not the user's.
  auto data_real = real_path(data_dir);
  if (data_real.ok() && path_is_inside(canonical, *data_real))
    return fail("This file belongs to Tovali itself and cannot be quarantined.");
  TOVALI_TRY(check_vault_folder(data_dir));

  TOVALI_TRY(services.files->create_dirs(data_dir));
  auto vault_folder = services.files->open_dir(data_dir, {std::string(kVaultFolderName)}, true);
  if (!vault_folder.ok()) {
    TOVALI_TRY(check_vault_folder(data_dir));
    return std::move(vault_folder).error();
  }

  // A name that is not text is shown with U+FFFD and kept exactly beside.
  std::string file_name = shown.has_filename() ? path_to_text(shown.filename()) : std::string("file");
  std::uint64_t size_bytes = spot.file.seen().size;

  QuarantineItem item;
  item.original_path = utf8_lossy(canonical.native());
  if (!is_valid_utf8(canonical.native())) item.original_path_bytes = hex_lower(canonical.native());
  item.file_name = std::move(file_name);
  item.sha256 = record.sha256;  // the scanner's, unless the kept bytes can be hashed
  item.score = record.score;
  item.flags = record.flags;
  item.size_bytes = size_bytes;
  item.quarantined_at_secs = now;
  TOVALI_TRY(place_in_vault(services, data_dir, spot, *vault_folder, base_vault_id(now, record.sha256), item));

  if (services.hasher) {
    auto kept = services.hasher->sha256(vault / item.id);
    if (kept.ok()) item.sha256 = std::move(kept).value();
  }
  return item;
}

Result<void> wait_for_list(App& app) {
  if (app.state.quarantine_loaded.wait(kListLoadWait)) return ok();
  return fail("The quarantine list is still loading. Try again in a moment.");
}

std::string quarantine_list_text(const std::vector<QuarantineItem>& items) { return QuarantineList(items).file_text(); }

Result<void> save_quarantine_list(App& app) {
  // The copy shares the items; the text joins the texts kept beside them.
  return app.saved.quarantine.save(app, app.state.quarantine_items,
                                   [](const QuarantineList& list) { return list.file_text(); });
}

IdClaim::IdClaim(App& app, std::string id) : app_(app), id_(std::move(id)) {
  claimed_ = app_.state.quarantine_busy.with([&](std::set<std::string>& busy) { return busy.insert(id_).second; });
}

IdClaim::~IdClaim() {
  if (claimed_) app_.state.quarantine_busy.with([&](std::set<std::string>& busy) { busy.erase(id_); });
}

MoveClaim::MoveClaim(App& app, const FileIdentity& file) : app_(app), key_{file.dev, file.ino} {
  claimed_ = app_.state.vault_moves.with([&](std::set<FileKey>& moving) { return moving.insert(key_).second; });
}

MoveClaim::~MoveClaim() {
  if (claimed_) app_.state.vault_moves.with([&](std::set<FileKey>& moving) { moving.erase(key_); });
}

Result<QuarantineItem> quarantine_file(App& app, const VaultServices& services, FileSpot& spot, const fs::path& shown,
                                       const ScanRecord& record, AuditAction action, bool save) {
  auto dir = app.data_dir();
  if (!dir) return fail("App data folder unavailable");
  std::optional<PendingNoteGuard> pending;  // once the list names the item (or the file is back), it goes
  // Until the file holds its vault name, the name is claimed here, so that
  // quarantines of identical content in one second take different ones.
  std::optional<IdClaim> claim;
  VaultServices with_pending = services;
  with_pending.durable = services.durable && save;
  with_pending.before_move = [&](const QuarantineItem& planned) -> Result<void> {
    claim.reset();
    claim.emplace(app, planned.id);
    if (!claim->claimed()) return fail("Another quarantine is taking this vault name", FileOps::kExists);
    if (services.before_move) TOVALI_TRY(services.before_move(planned));
    TOVALI_TRY(write_pending_note(app, *dir, planned, with_pending.durable));
    pending.emplace(*dir, planned.id);
    return ok();
  };

  TOVALI_TRY_ASSIGN(QuarantineItem item, move_into_vault(with_pending, *dir, spot, shown, record, app.now_secs()));
  claim.reset();  // the vault name now holds the file

  // The audit line comes before the save: if the process dies in between,
  // start-up finds the unlisted vault file and takes its origin from here.
  append_audit_log(*dir, app.now_secs(), action, item.original_path);
  auto insert = [&] { app.state.quarantine_items.with([&](QuarantineList& items) { items.insert(0, item); }); };
  insert();
  if (!save) {
    // The batch's one save drops the note; until then it covers a kill.
    if (pending) pending->keep();
    record_quarantine_event(app, item.file_name, QuarantineAction::Quarantined, item.score, item.flags);
    return item;
  }
  auto saved = save_quarantine_list(app);
  if (!saved.ok()) {
    app.state.quarantine_items.with([&](QuarantineList& items) { items.erase(item.id); });
    std::string why = "Could not save the quarantine list: " + saved.error().message;
    auto vault_path = vault_path_for_id(*dir, item.id);
    auto back = vault_path.ok()
                    ? move_file(*services.files, *vault_path, fs::path(original_native(item)), VaultSide::OutOf)
                    : Result<void>(std::move(vault_path).error());
    if (back.ok()) {
      append_audit_log(*dir, app.now_secs(), AuditAction::Restore, item.original_path);
      return fail(why + ". The file was left where it was.");
    }
    // Still in the vault: keep it listed in memory so the next save (or
    // the start-up pass, from the pending note) names it.
    if (pending) pending->keep();
    insert();
    return fail(why + ". The file is in quarantine but could not be moved back: " + back.error().message);
  }
  record_quarantine_event(app, item.file_name, QuarantineAction::Quarantined, item.score, item.flags);
  return item;
}

Result<void> finish_quarantine_batch(App& app, const std::vector<QuarantineItem>& items) {
  if (items.empty()) return ok();
  // The batch's renames reach the disk before the list that names them.
  if (auto dir = app.data_dir(); dir && app.platform.file_ops) {
    auto vault = app.platform.file_ops->open_dir(*dir, {std::string(kVaultFolderName)}, false);
    if (vault.ok()) (void)app.platform.file_ops->sync(*vault);
  }
  // Kept on a failed save: the next save or the start-up pass names them.
  TOVALI_TRY(save_quarantine_list(app));
  if (auto dir = app.data_dir())
    for (const auto& q : items) drop_pending_note(*dir, q.id);
  return ok();
}

}  // namespace tovali
