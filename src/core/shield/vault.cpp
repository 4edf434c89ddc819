/*
 * Moves files into the quarantine folder and writes the records kept about them. move_into_vault
 * checks and resolves the source, picks a free id, hands the move to move_file, and returns an
 * item describing what is now held. It does not touch the App's list: adding the item and calling
 * save_quarantine_list are separate steps. Ids become file names only through vault_path_for_id,
 * which checks them first.
 */
#include "core/shield/vault.h"

#include <sys/stat.h>

#include <mutex>

#include "core/app/app.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"

namespace tovali {
namespace fs = std::filesystem;
namespace {

// Neither a dot nor a slash is accepted, so an id can't be ".." or name a subfolder.
bool id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Anything at all is at the path, a dangling link included.
bool name_taken(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// Gives 0 when the file can't be looked up, so a non-empty copy then fails the size comparison in
// move_file.
std::uint64_t size_of(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

fs::path vault_dir(const fs::path& data_dir) { return data_dir / kVaultFolderName; }

bool is_valid_vault_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxVaultIdLength) return false;
  for (char c : id)
    if (!id_char(c)) return false;
  return true;
}

// For time 1700000000 and no hash this gives "1700000000-nohash". The same file quarantined twice
// in one second gets the same base, which is why move_into_vault tries numbered endings.
std::string base_vault_id(std::uint64_t now, const std::optional<std::string>& sha256) {
  std::string prefix = sha256 ? sha256->substr(0, kVaultIdHashPrefix) : std::string("nohash");
  return std::to_string(now) + "-" + prefix;
}

Result<fs::path> vault_path_for_id(const fs::path& data_dir, std::string_view id) {
  if (!is_valid_vault_id(id)) return fail("Invalid quarantine id");
  fs::path p = vault_dir(data_dir) / std::string(id);
  // A second check on the joined path: its parent must be exactly the vault folder.
  if (p.parent_path() != vault_dir(data_dir)) return fail("Invalid quarantine path");
  return p;
}

// Compares whole components, as text. For the folder "/v", "/v/x" is inside, "/vx" is not, and
// neither is "/v" itself. Links are not followed, so callers resolve both paths first.
bool path_is_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator on the folder
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end() && !p->empty();
}

// Tries the cheapest way first: a rename, then a second link with the old name removed, then a
// full copy. In the last two the source is removed only once the new name holds the file.
Result<void> move_file(FileOps& files, const fs::path& src, const fs::path& dst) {
  if (dst.has_parent_path()) TOVALI_TRY(files.create_dirs(dst.parent_path()));

  auto renamed = files.rename_noreplace(src, dst);
  if (renamed.ok()) return ok();
  // The link step stands in for a rename the system does not support. Other rename errors go
  // straight to the copy.
  if (renamed.error().code == FileOps::kUnsupported) {
    if (files.link(src, dst).ok()) {
      if (files.remove_file(src).ok()) return ok();
      // Two names for one file would leave it both in and out of place;
      // take the new name back and let the copy path report the failure.
      (void)files.remove_file(dst);
    }
  }

  auto copied = files.copy_exclusive(src, dst);
  if (!copied.ok())
    return fail("Could not move file (it may be open in another program): " + copied.error().message);
  // The source is measured after the copy. If 100 bytes were copied and the file has since grown
  // to 120, the copy is dropped and the source stays.
  if (*copied != size_of(src)) {
    (void)files.remove_file(dst);
    return fail("Copy size mismatch; original left untouched");
  }
  auto removed = files.remove_file(src);
  if (!removed.ok())
    return fail("Copied to quarantine but could not remove original (close the file and retry): " +
                removed.error().message);
  return ok();
}

Result<QuarantineItem> move_into_vault(const VaultServices& services, const fs::path& data_dir, const fs::path& path,
                                       std::uint32_t score, std::vector<std::string> flags,
                                       const std::optional<std::string>& sha256, std::uint64_t now) {
  if (!services.files) return fail("File moves are not available on this system.");
  struct stat st{};
  // The lookup follows links, so a link to a regular file passes, while a folder gets the same
  // message as a missing file.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("File no longer exists");

  // Links resolved: the file itself goes into the vault, never just a link
  // to it, and the original path is where it really lay.
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(os_error_text(ec.value()));

  fs::path vault = vault_dir(data_dir);
  fs::path vault_canonical = fs::canonical(vault, ec);
  // An error here, as when the vault folder does not exist yet, lets the move go on.
  if (!ec && path_is_inside(canonical, vault_canonical)) return fail("File is already in quarantine");

  // The name comes from the caller's path: for a link report.pdf to data.bin, the item shows
  // report.pdf while its original path ends in data.bin.
  std::string file_name = path.has_filename() ? path_to_text(path.filename()) : std::string("file");
  std::uint64_t size_bytes = static_cast<std::uint64_t>(st.st_size);

  std::string base = base_vault_id(now, sha256);
  std::optional<std::string> chosen_id;
  fs::path chosen_path;
  // The first try is the bare base, the next ones end in "-2", "-3" and so on up to the limit.
  for (int n = 1; n <= kMaxVaultCandidates; ++n) {
    std::string id = n == 1 ? base : base + "-" + std::to_string(n);
    auto p = vault_path_for_id(data_dir, id);
    if (!p.ok()) return std::move(p).error();
    if (!name_taken(*p)) {
      chosen_id = id;
      chosen_path = *p;
      break;
    }
  }
  if (!chosen_id) return fail("Quarantine vault is full of identical files");

  TOVALI_TRY(move_file(*services.files, canonical, chosen_path));

  QuarantineItem item;
  item.id = *chosen_id;
  item.original_path = path_to_text(canonical);
  item.file_name = std::move(file_name);
  // Hashes the file as it lies in the vault, so the item describes the bytes held; the sha256
  // argument only shapes the id. If hashing fails, the move stands and the item has no hash.
  if (services.sha256) {
    auto kept = services.sha256(chosen_path);
    if (kept.ok()) item.sha256 = std::move(kept).value();
  }
  item.score = score;
  item.flags = std::move(flags);
  item.size_bytes = size_bytes;
  item.quarantined_at_secs = now;
  return item;
}

// Compact JSON escapes line breaks inside the detail, so each entry stays on one line of the log.
std::string audit_line(std::uint64_t ts, std::string_view action, std::string_view detail) {
  Json j = Json::object();
  j["action"] = std::string(action);
  j["detail"] = std::string(detail);
  j["ts"] = ts;
  return to_compact_json(j);
}

// Results are ignored on purpose here: a log that can't be written does not fail the action it
// records.
void append_audit_log(const fs::path& data_dir, std::uint64_t ts, std::string_view action, std::string_view detail) {
  (void)create_dirs(data_dir);
  (void)append_line(data_dir / kAuditLogFileName, audit_line(ts, action, detail));
}

std::string quarantine_list_text(const std::vector<QuarantineItem>& items) {
  Json arr = Json::array();
  for (const auto& q : items) arr.push_back(to_json(q));
  return to_pretty_json(arr);
}

void save_quarantine_list(App& app) {
  // One save at a time, each writing a copy taken inside the lock, so the
  // file always ends with the latest list.
  std::lock_guard save(app.quarantine_save_lock);
  auto dir = app.data_dir();
  auto items = app.state.quarantine_items.copy();
  if (!dir) return;
  (void)create_dirs(*dir);
  (void)write_text_file(*dir / kQuarantineFileName, quarantine_list_text(items));
}

// "report.pdf" becomes "report (restored by Tovali).pdf" and "a.tar.gz" becomes "a.tar (restored
// by Tovali).gz". ".env" has the text added at its end, and an empty name counts as "file".
std::string restored_sibling_name(std::string_view file_name) {
  std::string name = file_name.empty() ? std::string("file") : std::string(file_name);
  std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string::npos || dot == 0) return name + " (restored by Tovali)";
  return name.substr(0, dot) + " (restored by Tovali)" + name.substr(dot);
}

}  // namespace tovali
