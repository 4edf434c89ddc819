#include "core/shield/vault/vault.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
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

std::atomic<unsigned> g_move_counter{0};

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

namespace {

// A step that failed, with its code kept: "exists" lets a caller pick
// another name. Nothing here knows that another program holds the file
// (that is the busy error), so no text says so.
Error move_error(const Error& e) {
  if (e.code == FileOps::kExists)
    return fail("Could not move file: the destination name is already taken, and Tovali never replaces a file (" +
                    e.message + ")",
                e.code);
  return fail("Could not move file: " + e.message, e.code);
}
Error changed_error() { return fail(std::string(kChangedText), std::string(kChangedCode)); }
// Once a copy has begun the file is no longer waited for: the copy is
// dropped and the quarantine reported as failed.
Error copy_changed_error() {
  return fail("The file changed while it was being copied into quarantine, so the copy was dropped and the file was "
              "left where it is.",
              std::string(kCopyChangedCode));
}
Error busy_error() { return fail(std::string(kBusyText), std::string(kBusyCode)); }

// The held file still lies under its name, unchanged since it was opened.
bool still_in_place(const FileSpot& s) {
  auto at = stat_at(s.folder, s.name);
  auto now = s.file.now();
  return at.ok() && at->same_file(s.file.seen()) && now.ok() && now->unchanged_since(s.file.seen());
}

// The name `name` in `dir` holds the held file.
bool holds(const Dir& dir, const std::string& name, const HeldFile& file) {
  auto at = stat_at(dir, name);
  return at.ok() && at->same_file(file.seen());
}

// Short whatever the file's name, so a name near the file system's limit
// still has room for its copy.
std::string temp_name() {
  return std::string(kMoveTempPrefix) + std::string(kTempFileMarker) + std::to_string(process_id()) + "-" +
         std::to_string(g_move_counter++);
}

// Releases the lease taken for the move, whatever the outcome.
struct LeaseRelease {
  HeldFile& f;
  ~LeaseRelease() { f.release_lease(); }
};

}  // namespace

Result<void> move_spot(FileOps& files, FileSpot& src, const Dir& to, const std::string& to_name, bool durable) {
  // Nobody may write the file from here until it has moved.
  if (src.file.hold_against_writers() == HeldFile::Writers::Busy) return busy_error();
  LeaseRelease release{src.file};
  if (!still_in_place(src)) return changed_error();

  auto renamed = files.rename_noreplace(src.folder, src.name, to, to_name);
  if (renamed.ok()) {
    // Whatever held the name at the moment of the rename moved; if that is
    // not the held file (swapped in just now), it goes back.
    if (holds(to, to_name, src.file)) {
      if (durable) (void)files.sync(to);
      return ok();
    }
    (void)files.rename_noreplace(to, to_name, src.folder, src.name);
    return changed_error();
  }
  if (renamed.error().code == FileOps::kExists) return move_error(renamed.error());
  if (renamed.error().code == FileOps::kUnsupported) {
    auto linked = files.link(src.folder, src.name, to, to_name);
    if (linked.ok()) {
      if (!holds(to, to_name, src.file)) {
        (void)files.remove_file(to, to_name);
        return changed_error();
      }
      if (holds(src.folder, src.name, src.file) && files.remove_file(src.folder, src.name).ok()) {
        if (durable) (void)files.sync(to);
        return ok();
      }
      // Two names for one file would leave it both in and out of place;
      // take the new name back and let the copy path report the failure.
      (void)files.remove_file(to, to_name);
    } else if (linked.error().code == FileOps::kExists) {
      return move_error(linked.error());
    }
  }

  // Another file system: copy from the held descriptor to a hidden name,
  // check, then name it. A writer that asks to open the file breaks the
  // lease, which stops the copy at the next chunk.
  // A link tried and undone above changed the file's change time, not its
  // content: the copy is checked against the file as it is now.
  auto before_copy = src.file.now();
  if (!before_copy.ok() || before_copy->size != src.file.seen().size ||
      before_copy->mtime_ns != src.file.seen().mtime_ns || !holds(src.folder, src.name, src.file))
    return changed_error();
  auto unchanged_since_copy = [&] {
    auto now = src.file.now();
    return now.ok() && now->unchanged_since(*before_copy) && holds(src.folder, src.name, src.file);
  };
  std::string tmp = temp_name();
  const bool leased = src.file.lease_held();
  auto copied = files.copy_exclusive(src.file, to, tmp, [&] { return !leased || !src.file.lease_broken(); });
  if (!copied.ok()) {
    if (copied.error().code == FileOps::kStopped) return copy_changed_error();
    return move_error(copied.error());
  }
  auto drop_copy = [&] { (void)files.remove_file(to, tmp); };
  if (*copied != src.file.seen().size) {
    drop_copy();
    return fail("Copy size mismatch; original left untouched");
  }
  if ((leased && src.file.lease_broken()) || !unchanged_since_copy()) {
    drop_copy();
    return copy_changed_error();
  }
  auto placed = files.rename_noreplace(to, tmp, to, to_name);
  if (!placed.ok() && placed.error().code == FileOps::kUnsupported) {
    placed = files.link(to, tmp, to, to_name);
    if (placed.ok()) drop_copy();
  }
  if (!placed.ok()) {
    drop_copy();
    return move_error(placed.error());
  }
  // The copy's real name must be on the disk before the original goes.
  (void)files.sync(to);
  // Only the very file that was copied, unchanged, is removed.
  if (!unchanged_since_copy()) {
    (void)files.remove_file(to, to_name);
    return copy_changed_error();
  }
  auto removed = files.remove_file(src.folder, src.name);
  if (!removed.ok()) {
    // Leaving the copy would add a second, unlisted file on every retry.
    (void)files.remove_file(to, to_name);
    return fail("Copied to quarantine but could not remove original (close the file and retry): " +
                removed.error().message);
  }
  return ok();
}

Result<FileSpot> find_file(FileOps& files, const fs::path& base, const std::vector<std::string>& below,
                           const std::string& name) {
  TOVALI_TRY_ASSIGN(const fs::path real, real_path(base));
  TOVALI_TRY_ASSIGN(auto parts, absolute_components(real));
  parts.insert(parts.end(), below.begin(), below.end());
  TOVALI_TRY_ASSIGN(Dir folder, files.open_dir("/", parts, false));
  TOVALI_TRY_ASSIGN(HeldFile file, files.open_file(folder, name));
  return FileSpot{std::move(folder), name, std::move(file)};
}

Result<FileSpot> find_named_file(FileOps& files, const fs::path& path) {
  TOVALI_TRY_ASSIGN(const fs::path real, real_path(path));
  if (!real.has_filename() || real.parent_path() == real) return fail("Not a regular file", error_code::kNotRegular);
  return find_file(files, real.parent_path(), {}, real.filename().native());
}

Result<void> move_file(FileOps& files, const fs::path& src, const fs::path& dst) {
  if (dst.has_parent_path()) TOVALI_TRY(files.create_dirs(dst.parent_path()));
  auto from = files.open_dir(src.parent_path(), {}, false);
  if (!from.ok()) return move_error(from.error());
  auto held = files.open_file(*from, src.filename().native());
  if (!held.ok()) return move_error(held.error());
  TOVALI_TRY_ASSIGN(const Dir to, files.open_dir(dst.parent_path(), {}, false));
  FileSpot spot{std::move(from).value(), src.filename().native(), std::move(held).value()};
  return move_spot(files, spot, to, dst.filename().native());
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
                                       std::uint32_t score, std::vector<std::string> flags,
                                       const std::optional<std::string>& sha256, std::uint64_t now) {
  if (!services.files) return fail("File moves are not available on this system.");
  if (auto st = stat_path(path, Links::Follow); !st.ok() || !st->regular) return fail("File no longer exists");
  // Links resolved: the file itself goes into the vault, never just a link
  // to it, and the original path is where it really lay.
  auto spot = find_named_file(*services.files, path);
  if (!spot.ok()) {
    if (spot.error().code == error_code::kMissing || spot.error().code == error_code::kNotRegular) return fail("File no longer exists");
    if (spot.error().code == error_code::kLink) return changed_error();
    return std::move(spot).error();
  }
  return move_into_vault(services, data_dir, *spot, path, score, std::move(flags), sha256, now);
}

namespace {

// Moves the file to the first free candidate of `base` and sets the item's
// id. A candidate that another quarantine takes first (its own claim, or
// the name appearing before the move) passes to the next one; only when
// all of them are taken does the quarantine fail.
Result<void> place_in_vault(const VaultServices& services, const fs::path& data_dir, FileSpot& spot,
                            const Dir& vault, const std::string& base, QuarantineItem& item) {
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
    auto moved = move_spot(*services.files, spot, vault, id, services.durable);
    if (moved.ok()) return ok();
    if (moved.error().code != FileOps::kExists) return std::move(moved).error();
  }
  return fail(std::string(kVaultFullText));
}

}  // namespace

Result<QuarantineItem> move_into_vault(const VaultServices& services, const fs::path& data_dir, FileSpot& spot,
                                       const fs::path& shown, std::uint32_t score, std::vector<std::string> flags,
                                       const std::optional<std::string>& sha256, std::uint64_t now) {
  if (!services.files) return fail("File moves are not available on this system.");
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
  item.sha256 = sha256;  // the scanner's, unless the kept bytes can be hashed
  item.score = score;
  item.flags = std::move(flags);
  item.size_bytes = size_bytes;
  item.quarantined_at_secs = now;
  TOVALI_TRY(place_in_vault(services, data_dir, spot, *vault_folder, base_vault_id(now, sha256), item));

  if (services.sha256) {
    auto kept = services.sha256(vault / item.id);
    if (kept.ok()) item.sha256 = std::move(kept).value();
  }
  return item;
}

std::string quarantine_list_text(const std::vector<QuarantineItem>& items) {
  return QuarantineList(items).file_text();
}

Result<void> save_quarantine_list(App& app) {
  // The copy shares the items; the text joins the texts kept beside them.
  return app.saved.quarantine.save(app, app.state.quarantine_items,
                                   [](const QuarantineList& list) { return list.file_text(); });
}

fs::path pending_path(const fs::path& data_dir, const std::string& id) {
  return data_dir / kPendingFolderName / (id + ".json");
}

Result<void> write_pending_note(App& app, const fs::path& data_dir, const QuarantineItem& item, bool durable) {
  auto path = pending_path(data_dir, item.id);
  auto text = to_compact_json(to_json(item));
  if (!durable) {
    auto made = create_dirs(path.parent_path());
    auto written = made.ok() ? write_file_unsynced(path, text, 0600) : Result<void>(fail(os_error_text(EIO)));
    if (!written.ok()) {
      (void)remove_path(path);
      return fail("Could not prepare the quarantine change: " + written.error().message);
    }
    return ok();
  }
  auto written = app.platform.state_writer ? app.platform.state_writer->replace(path, text, 0600)
                                           : write_text_file(path, text, 0600);
  if (!written.ok()) return fail("Could not prepare the quarantine change: " + written.error().message);
  return ok();
}

void drop_pending_note(const fs::path& data_dir, const std::string& id) {
  (void)remove_path(pending_path(data_dir, id));
}

IdClaim::IdClaim(App& app, std::string id) : app_(app), id_(std::move(id)) {
  claimed_ = app_.state.quarantine_busy.with([&](std::set<std::string>& busy) { return busy.insert(id_).second; });
}

IdClaim::~IdClaim() {
  if (claimed_) app_.state.quarantine_busy.with([&](std::set<std::string>& busy) { busy.erase(id_); });
}

namespace {

// The quarantine once the file is found (`spot`) or, without one, by path.
Result<QuarantineItem> quarantine_one(App& app, const VaultServices& services, FileSpot* spot, const fs::path& path,
                                      std::uint32_t score, std::vector<std::string> flags,
                                      const std::optional<std::string>& sha256, AuditAction action, bool save) {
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

  TOVALI_TRY_ASSIGN(QuarantineItem item,
                    spot ? move_into_vault(with_pending, *dir, *spot, path, score, std::move(flags), sha256, app.now_secs())
                         : move_into_vault(with_pending, *dir, path, score, std::move(flags), sha256, app.now_secs()));
  claim.reset();  // the vault name now holds the file

  // The audit line comes before the save: if the process dies in between,
  // start-up finds the unlisted vault file and takes its origin from here.
  append_audit_log(*dir, app.now_secs(), action, item.original_path);
  auto insert = [&] {
    app.state.quarantine_items.with([&](QuarantineList& items) { items.insert(0, item); });
  };
  insert();
  if (!save) {
    // The batch's one save drops the note; until then it covers a kill.
    if (pending) pending->keep();
    record_quarantine_event(app, item.file_name, "quarantined", item.score, item.flags);
    return item;
  }
  auto saved = save_quarantine_list(app);
  if (!saved.ok()) {
    app.state.quarantine_items.with([&](QuarantineList& items) { items.erase(item.id); });
    std::string why = "Could not save the quarantine list: " + saved.error().message;
    auto vault_path = vault_path_for_id(*dir, item.id);
    auto back = vault_path.ok() ? move_file(*services.files, *vault_path, fs::path(original_native(item)))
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
  record_quarantine_event(app, item.file_name, "quarantined", item.score, item.flags);
  return item;
}

}  // namespace

Result<QuarantineItem> quarantine_file(App& app, const VaultServices& services, FileSpot& spot, const fs::path& shown,
                                       std::uint32_t score, std::vector<std::string> flags,
                                       const std::optional<std::string>& sha256, AuditAction action, bool save) {
  return quarantine_one(app, services, &spot, shown, score, std::move(flags), sha256, action, save);
}

Result<QuarantineItem> quarantine_file(App& app, const VaultServices& services, const fs::path& path,
                                       std::uint32_t score, std::vector<std::string> flags,
                                       const std::optional<std::string>& sha256, AuditAction action) {
  return quarantine_one(app, services, nullptr, path, score, std::move(flags), sha256, action, true);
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

namespace {

// The first `n` bytes of `text`, not cutting a UTF-8 character in two.
std::string_view utf8_byte_prefix(std::string_view text, std::size_t n) {
  if (n >= text.size()) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace

std::string restored_sibling_name(std::string_view file_name, std::size_t max_bytes) {
  std::string_view name = file_name.empty() ? std::string_view("file") : file_name;
  std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0) dot = name.size();
  std::string_view stem = name.substr(0, dot), ext = name.substr(dot);
  // An "extension" that leaves no room for a stem is part of the name.
  if (ext.size() + kRestoredMarker.size() >= max_bytes) stem = name, ext = {};
  std::size_t room = max_bytes > kRestoredMarker.size() + ext.size() ? max_bytes - kRestoredMarker.size() - ext.size() : 0;
  std::string out(utf8_byte_prefix(stem, room));
  out += kRestoredMarker;
  out += ext;
  return out;
}

}  // namespace tovali
