#include "core/shield/vault/vault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_set>

#include "core/account/events.h"
#include "core/app/app.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"

namespace tovali {
namespace fs = std::filesystem;
namespace {

bool id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Anything at all is at the path, a dangling link included.
bool name_taken(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

std::uint64_t size_of(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::atomic<unsigned> g_move_counter{0};

void log_line(const std::string& line) {
  std::fprintf(stderr, "tovali: %s\n", line.c_str());
  std::fflush(stderr);
}

void log_removed(std::size_t n) {
  log_line("removed " + std::to_string(n) + " temporary file(s) left by interrupted writes");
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

namespace {

Error taken_error(const Error& e) { return fail("Could not move file (it may be open in another program): " + e.message); }
Error changed_error() { return fail(std::string(kChangedText), std::string(kChangedCode)); }
// Once a copy has begun the file is no longer waited for: the copy is
// dropped and the quarantine reported as failed.
Error copy_changed_error() {
  return fail("The file changed while it was being copied into quarantine, so the copy was dropped and the file was "
              "left where it is.",
              "copy_changed");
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

std::string temp_name_beside(const std::string& name) {
  return "." + name + std::string(kTempFileMarker) + std::to_string(::getpid()) + "-" +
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
  if (renamed.error().code == FileOps::kExists) return taken_error(renamed.error());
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
      return taken_error(linked.error());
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
  std::string tmp = temp_name_beside(to_name);
  const bool leased = src.file.lease_held();
  auto copied = files.copy_exclusive(src.file, to, tmp, [&] { return !leased || !src.file.lease_broken(); });
  if (!copied.ok()) {
    if (copied.error().code == FileOps::kStopped) return copy_changed_error();
    return fail("Could not move file (it may be open in another program): " + copied.error().message);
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
    return taken_error(placed.error());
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
  std::error_code ec;
  fs::path real = fs::canonical(base, ec);
  if (ec) return fail(os_error_text(ec.value()), ec.value() == ENOENT ? error_code::kMissing : "");
  TOVALI_TRY_ASSIGN(auto parts, absolute_components(real));
  parts.insert(parts.end(), below.begin(), below.end());
  TOVALI_TRY_ASSIGN(Dir folder, files.open_dir("/", parts, false));
  TOVALI_TRY_ASSIGN(HeldFile file, files.open_file(folder, name));
  return FileSpot{std::move(folder), name, std::move(file)};
}

Result<FileSpot> find_named_file(FileOps& files, const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return fail(os_error_text(ec.value()), ec.value() == ENOENT ? error_code::kMissing : "");
  if (!real.has_filename() || real.parent_path() == real) return fail("Not a regular file", error_code::kNotRegular);
  return find_file(files, real.parent_path(), {}, real.filename().native());
}

Result<void> move_file(FileOps& files, const fs::path& src, const fs::path& dst) {
  if (dst.has_parent_path()) TOVALI_TRY(files.create_dirs(dst.parent_path()));
  auto from = files.open_dir(src.parent_path(), {}, false);
  if (!from.ok()) return taken_error(from.error());
  auto held = files.open_file(*from, src.filename().native());
  if (!held.ok()) return taken_error(held.error());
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
  struct stat st{};
  fs::path vault = vault_dir(data_dir);
  if (::lstat(vault.c_str(), &st) != 0) {
    if (errno == ENOENT) return ok();
    return fail("The quarantine folder cannot be read: " + os_error_text(errno));
  }
  if (!S_ISDIR(st.st_mode))
    return fail("The quarantine folder " + path_to_text(vault) +
                " is not a plain folder (it may have been replaced by a link); Tovali will not use it.");
  return ok();
}

Result<QuarantineItem> move_into_vault(const VaultServices& services, const fs::path& data_dir, const fs::path& path,
                                       std::uint32_t score, std::vector<std::string> flags,
                                       const std::optional<std::string>& sha256, std::uint64_t now) {
  if (!services.files) return fail("File moves are not available on this system.");
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("File no longer exists");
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

Result<QuarantineItem> move_into_vault(const VaultServices& services, const fs::path& data_dir, FileSpot& spot,
                                       const fs::path& shown, std::uint32_t score, std::vector<std::string> flags,
                                       const std::optional<std::string>& sha256, std::uint64_t now) {
  if (!services.files) return fail("File moves are not available on this system.");
  const fs::path canonical = spot.path();

  fs::path vault = vault_dir(data_dir);
  std::error_code ec;
  fs::path vault_canonical = fs::canonical(vault, ec);
  if (!ec && path_is_inside(canonical, vault_canonical)) return fail("File is already in quarantine");
  // Tovali's own files (settings, lists, audit log, lock) are not the user's.
  fs::path data_canonical = fs::canonical(data_dir, ec);
  if (!ec && path_is_inside(canonical, data_canonical))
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

  std::string base = base_vault_id(now, sha256);
  std::optional<std::string> chosen_id;
  for (int n = 1; n <= kMaxVaultCandidates; ++n) {
    std::string id = n == 1 ? base : base + "-" + std::to_string(n);
    TOVALI_TRY(vault_path_for_id(data_dir, id));
    if (!stat_at(*vault_folder, id).ok()) {
      chosen_id = id;
      break;
    }
  }
  if (!chosen_id) return fail("Quarantine vault is full of identical files");

  QuarantineItem item;
  item.id = *chosen_id;
  item.original_path = utf8_lossy(canonical.native());
  if (!is_valid_utf8(canonical.native())) item.original_path_bytes = hex_lower(canonical.native());
  item.file_name = std::move(file_name);
  item.sha256 = sha256;  // the scanner's, unless the kept bytes can be hashed
  item.score = score;
  item.flags = std::move(flags);
  item.size_bytes = size_bytes;
  item.quarantined_at_secs = now;
  if (services.before_move) TOVALI_TRY(services.before_move(item));

  TOVALI_TRY(move_spot(*services.files, spot, *vault_folder, *chosen_id, services.durable));

  if (services.sha256) {
    auto kept = services.sha256(vault / *chosen_id);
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
    int fd = made.ok() ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
    bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    int err = errno;
    if (fd >= 0) ::close(fd);
    if (!written) {
      ::unlink(path.c_str());
      return fail("Could not prepare the quarantine change: " + os_error_text(made.ok() ? err : EIO));
    }
    return ok();
  }
  auto written = app.platform.state_writer ? app.platform.state_writer->replace(path, text, 0600)
                                           : write_text_file(path, text, 0600);
  if (!written.ok()) return fail("Could not prepare the quarantine change: " + written.error().message);
  return ok();
}

void drop_pending_note(const fs::path& data_dir, const std::string& id) {
  ::unlink(pending_path(data_dir, id).c_str());
}

namespace {

// The quarantine once the file is found (`spot`) or, without one, by path.
Result<QuarantineItem> quarantine_one(App& app, const VaultServices& services, FileSpot* spot, const fs::path& path,
                                      std::uint32_t score, std::vector<std::string> flags,
                                      const std::optional<std::string>& sha256, AuditAction action, bool save) {
  auto dir = app.data_dir();
  if (!dir) return fail("App data folder unavailable");
  std::optional<PendingNoteGuard> pending;  // once the list names the item (or the file is back), it goes
  VaultServices with_pending = services;
  with_pending.durable = services.durable && save;
  with_pending.before_move = [&](const QuarantineItem& planned) -> Result<void> {
    if (services.before_move) TOVALI_TRY(services.before_move(planned));
    TOVALI_TRY(write_pending_note(app, *dir, planned, with_pending.durable));
    pending.emplace(*dir, planned.id);
    return ok();
  };

  TOVALI_TRY_ASSIGN(QuarantineItem item,
                    spot ? move_into_vault(with_pending, *dir, *spot, path, score, std::move(flags), sha256, app.now_secs())
                         : move_into_vault(with_pending, *dir, path, score, std::move(flags), sha256, app.now_secs()));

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

std::string restored_sibling_name(std::string_view file_name) {
  std::string name = file_name.empty() ? std::string("file") : std::string(file_name);
  std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string::npos || dot == 0) return name + " (restored by Tovali)";
  return name.substr(0, dot) + " (restored by Tovali)" + name.substr(dot);
}

// ---- start-up pass ----

namespace {

// How long after an item's quarantine time its audit line can be written
// (the line follows the move, the time is taken before it).
constexpr std::uint64_t kAuditMatchWindowSecs = 10;

// The audit lines of the start-up pass and which of them have an owner.
class AuditClaims {
 public:
  explicit AuditClaims(std::vector<AuditLine> lines) : lines_(std::move(lines)), claimed_(lines_.size(), false) {}

  // A later restore or delete of a path owns the latest quarantine line of
  // that path before it.
  void claim_undone() {
    for (std::size_t j = 0; j < lines_.size(); ++j) {
      if (!lines_[j].is(AuditAction::Restore) && !lines_[j].is(AuditAction::DeleteQuarantined)) continue;
      for (std::size_t i = j; i-- > 0;)
        if (open_quarantine_of(i, lines_[j].detail)) {
          claimed_[i] = true;
          break;
        }
    }
  }

  // The first open quarantine line of `item`'s path written within the
  // window after its quarantine time becomes its own.
  void claim_for(const QuarantineItem& item) {
    for (std::size_t i = 0; i < lines_.size(); ++i)
      if (open_quarantine_of(i, item.original_path) && in_window(i, item.quarantined_at_secs)) {
        claimed_[i] = true;
        return;
      }
  }

  // The open quarantine line an unlisted vault file of time `secs` came
  // from: the first in the window whose path no longer holds a file (a
  // path where the file still lies was not moved by that line), else the
  // first in the window. Claimed; none when no line fits.
  const AuditLine* take_origin(std::uint64_t secs) {
    std::optional<std::size_t> origin;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (claimed_[i] || !lines_[i].is_quarantine() || !in_window(i, secs)) continue;
      if (!origin || (name_taken(lines_[*origin].detail) && !name_taken(lines_[i].detail))) origin = i;
      if (!name_taken(lines_[i].detail)) break;
    }
    if (!origin) return nullptr;
    claimed_[*origin] = true;
    return &lines_[*origin];
  }

 private:
  bool open_quarantine_of(std::size_t i, const std::string& path) const {
    return !claimed_[i] && lines_[i].is_quarantine() && lines_[i].detail == path;
  }
  // The line follows the move, the item's time is taken before it.
  bool in_window(std::size_t i, std::uint64_t secs) const {
    return lines_[i].ts >= secs && lines_[i].ts <= secs + kAuditMatchWindowSecs;
  }

  std::vector<AuditLine> lines_;
  std::vector<bool> claimed_;
};

// The seconds and the "-N" suffix of a vault id, for ordering and matching.
std::pair<std::uint64_t, int> id_time(const std::string& id) {
  std::uint64_t secs = 0;
  auto [p, ec] = std::from_chars(id.data(), id.data() + id.size(), secs);
  if (ec != std::errc()) return {0, 0};
  int suffix = 1;
  std::size_t last = id.rfind('-');
  std::size_t first = id.find('-');
  if (last != std::string::npos && last != first) {
    int n = 0;
    auto [q, ec2] = std::from_chars(id.data() + last + 1, id.data() + id.size(), n);
    if (ec2 == std::errc() && q == id.data() + id.size()) suffix = n;
  }
  return {secs, suffix};
}

void remove_temp_files(const fs::path& folder, std::vector<fs::path>& removed) {
  std::error_code ec;
  if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) return;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!is_temp_file_name(name)) continue;
    std::error_code st_ec;
    if (it->symlink_status(st_ec).type() != fs::file_type::regular) continue;
    if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
  }
}

// A killed copy out of the vault leaves ".<name>.tmp-<pid>-<n>" beside the
// name it was going to take; only that exact shape is removed. Each folder
// the items came from is listed once, and only one holding such a name is
// matched against its items' names.
void remove_restore_leftovers(const std::vector<QuarantineItem>& listed, const std::vector<QuarantineItem>& recovered,
                              std::vector<fs::path>& removed) {
  std::vector<std::string> originals;
  originals.reserve(listed.size() + recovered.size());
  for (const auto* list : {&listed, &recovered})
    for (const auto& q : *list) originals.push_back(original_native(q));
  // Items whose paths share the text before their last "/" share a folder.
  auto prefix_of = [](const std::string& p) { return std::string_view(p).substr(0, p.rfind('/')); };
  std::unordered_set<std::string_view> prefixes;
  for (const auto& p : originals)
    if (!p.empty() && p.front() == '/' && p.back() != '/') prefixes.insert(prefix_of(p));
  for (std::string_view prefix : prefixes) {
    fs::path folder = fs::path(std::string(prefix) + "/x").parent_path();
    std::vector<fs::path> temps;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (is_temp_file_name(it->path().filename().string())) temps.push_back(it->path());
    if (temps.empty()) continue;
    std::set<std::string> names;
    for (const auto& p : originals) {
      fs::path original = p;
      if (!original.is_absolute() || !original.has_filename() || prefix_of(p) != prefix) continue;
      std::string name = original.filename().string();
      names.insert("." + name + std::string(kTempFileMarker));
      names.insert("." + restored_sibling_name(name) + std::string(kTempFileMarker));
    }
    for (const auto& temp : temps) {
      std::string name = temp.filename().string();
      bool ours = std::any_of(names.begin(), names.end(), [&](const std::string& p) { return name.starts_with(p); });
      std::error_code st_ec;
      if (!ours || fs::symlink_status(temp, st_ec).type() != fs::file_type::regular) continue;
      if (::unlink(temp.c_str()) == 0) removed.push_back(temp);
    }
  }
}

// The regular files of the vault folder with a vault id that the list does
// not name, oldest first.
std::vector<std::string> unlisted_vault_files(const fs::path& vault, const std::vector<QuarantineItem>& listed) {
  std::vector<std::string> orphans;
  std::unordered_set<std::string_view> named;
  std::error_code ec;
  for (fs::directory_iterator it(vault, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!is_valid_vault_id(name)) continue;
    // The ids are looked up only once the vault holds a file.
    if (named.empty() && !listed.empty()) {
      named.reserve(listed.size());
      for (const auto& q : listed) named.insert(q.id);
    }
    if (named.count(name)) continue;
    std::error_code st_ec;
    if (it->symlink_status(st_ec).type() == fs::file_type::regular) orphans.push_back(name);
  }
  std::sort(orphans.begin(), orphans.end(), [](const std::string& a, const std::string& b) {
    return id_time(a) < id_time(b);
  });
  return orphans;
}

// The notes of quarantines that a kill interrupted, by id; every note file
// is added to `pending`, readable or not.
std::map<std::string, QuarantineItem> read_pending_notes(const fs::path& data_dir, std::vector<fs::path>& pending) {
  std::map<std::string, QuarantineItem> notes;
  std::error_code ec;
  for (fs::directory_iterator it(data_dir / kPendingFolderName, ec), end; !ec && it != end; it.increment(ec)) {
    pending.push_back(it->path());
    auto text = read_file(it->path());
    auto j = text ? parse_json(*text) : Result<Json>(fail("unreadable"));
    if (!j.ok()) continue;
    auto item = read_quarantine_item(*j);
    if (item.ok() && it->path().filename() == item->id + ".json") notes[item->id] = std::move(item).value();
  }
  return notes;
}

void hash_into(const Sha256Fn& sha256, const fs::path& file, QuarantineItem& item) {
  if (!sha256) return;
  auto h = sha256(file);
  if (h.ok()) item.sha256 = std::move(h).value();
}

// A move that was killed after its copy had taken the new name: the same
// bytes lie at the original place (or its restore sibling), so the move is
// finished (the vault copy removed) instead of keeping two copies.
bool finish_interrupted_move(const QuarantineItem& item, const fs::path& file, const Sha256Fn& sha256) {
  if (!item.sha256) return false;
  fs::path original = original_native(item);
  for (const fs::path& there :
       {original, original.parent_path() / restored_sibling_name(path_to_text(original.filename()))}) {
    struct stat st{};
    if (!original.is_absolute() || ::lstat(there.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != size_of(file))
      continue;
    auto h = sha256(there);
    if (h.ok() && *h == *item.sha256 && ::unlink(file.c_str()) == 0) {
      log_line("finished an interrupted move: " + path_to_text(there) + " is whole, its vault copy was removed");
      return true;
    }
  }
  return false;
}

// An unlisted vault file without a note: its origin from its audit line,
// else a name in the fallback folder.
QuarantineItem item_from_audit(const fs::path& vault, const std::string& id, AuditClaims& audit,
                               const Sha256Fn& sha256, const fs::path& fallback_folder) {
  QuarantineItem item;
  item.id = id;
  item.quarantined_at_secs = id_time(id).first;
  item.score = 0;
  item.flags = {std::string(kRecoveredFlag)};
  fs::path file = vault / id;
  item.size_bytes = size_of(file);
  hash_into(sha256, file, item);
  if (const AuditLine* origin = audit.take_origin(item.quarantined_at_secs)) {
    item.original_path = origin->detail;
    fs::path p = origin->detail;
    item.file_name = p.has_filename() ? path_to_text(p.filename()) : std::string("file");
  } else {
    item.original_path = path_to_text(fallback_folder / id);
    item.file_name = id;
  }
  return item;
}

void finish_recovery(VaultRecovery& out, const std::vector<QuarantineItem>& listed) {
  remove_restore_leftovers(listed, out.recovered, out.removed);
  if (!out.removed.empty()) log_removed(out.removed.size());
}

}  // namespace

VaultRecovery recover_vault(const fs::path& data_dir, const std::vector<QuarantineItem>& listed,
                            const Sha256Fn& sha256, const fs::path& fallback_folder) {
  VaultRecovery out;
  // This process holds the data-folder lock, so every temporary file here
  // belongs to a write that will never finish.
  remove_temp_files(data_dir, out.removed);
  if (!check_vault_folder(data_dir).ok()) {
    if (!out.removed.empty()) log_removed(out.removed.size());
    return out;
  }
  fs::path vault = vault_dir(data_dir);
  remove_temp_files(vault, out.removed);

  std::vector<std::string> orphans = unlisted_vault_files(vault, listed);
  // Every note goes once the list is saved: either its item is listed by
  // now, or its file never reached the vault.
  std::map<std::string, QuarantineItem> notes = read_pending_notes(data_dir, out.pending);
  if (orphans.empty()) {
    finish_recovery(out, listed);
    return out;
  }

  // Which quarantine lines already have an owner: a later restore or delete
  // of that path, or a listed item. An orphan with a note owns its line
  // too; the rest belong to the orphans without one.
  AuditClaims audit(read_audit_log(data_dir));
  audit.claim_undone();
  for (const auto& q : listed) audit.claim_for(q);
  for (const auto& id : orphans)
    if (auto note = notes.find(id); note != notes.end()) audit.claim_for(note->second);

  for (const auto& id : orphans) {
    if (auto note = notes.find(id); note != notes.end()) {
      QuarantineItem item = note->second;
      fs::path file = vault / id;
      hash_into(sha256, file, item);
      if (!finish_interrupted_move(item, file, sha256)) out.recovered.push_back(std::move(item));
      continue;
    }
    out.recovered.push_back(item_from_audit(vault, id, audit, sha256, fallback_folder));
  }
  std::stable_sort(out.recovered.begin(), out.recovered.end(), [](const QuarantineItem& a, const QuarantineItem& b) {
    return id_time(a.id) > id_time(b.id);
  });
  log_line("listed " + std::to_string(out.recovered.size()) +
           " file(s) again that were in the quarantine folder but not in its list");
  finish_recovery(out, listed);
  return out;
}

}  // namespace tovali
