#pragma once
// The quarantine vault: risky files moved, bytes unchanged, into
// "<data>/quarantine/<id>", the list "quarantine.json" that indexes them and
// the append-only "audit-log.jsonl".
//
// The one promise every move keeps is that it never replaces a file, going
// in or coming back out. A plain rename(2) silently overwrites, so a move is
// tried as a no-replace rename first; where the file system cannot do that,
// as a hard link plus removal of the old name; and across file systems as a
// copy into a file created exclusively, flushed to disk and size-checked
// before the source is removed. Each step refuses an existing destination,
// so two moves racing for one name end with one of them failing and both
// files intact.
//
// The hash stored with an item is taken from the bytes in the vault after
// the move, so the integrity check on restore compares with what was
// actually kept, not with a scan that may predate a change to the file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shield/records.h"
#include "util/result.h"
#include "platform/file_ops.h"

namespace tovali {

class App;

inline constexpr std::string_view kVaultFolderName = "quarantine";
inline constexpr std::string_view kQuarantineFileName = "quarantine.json";
inline constexpr std::string_view kAuditLogFileName = "audit-log.jsonl";
// Ids are file names in the vault: short, and from an alphabet that can
// never form a path component other than a plain name.
inline constexpr std::size_t kMaxVaultIdLength = 80;
// Candidate names per base id (the base id and suffixes 2 to 99), so one
// quarantine tries a bounded number of names.
inline constexpr int kMaxVaultCandidates = 99;
inline constexpr std::size_t kVaultIdHashPrefix = 12;

// SHA-256 of a file as lower-case hex, or the reason it could not be read.
using Sha256Fn = std::function<Result<std::string>(const std::filesystem::path&)>;

// What the vault operations need from outside.
struct VaultServices {
  FileOps* files = nullptr;
  Sha256Fn sha256;  // empty: items carry no hash
};

std::filesystem::path vault_dir(const std::filesystem::path& data_dir);
bool is_valid_vault_id(std::string_view id);
// The base id before any "-N" suffix: "<secs>-<first 12 of sha256>" or "<secs>-nohash".
std::string base_vault_id(std::uint64_t now, const std::optional<std::string>& sha256);
[[nodiscard]] Result<std::filesystem::path> vault_path_for_id(const std::filesystem::path& data_dir, std::string_view id);

// True when `path` lies below `folder`, compared component by component.
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Moves one file without ever replacing `dst`; creates dst's folder.
[[nodiscard]] Result<void> move_file(FileOps& files, const std::filesystem::path& src, const std::filesystem::path& dst);

// Moves the regular file `path` (a symbolic link is resolved and its target
// moved) into the vault. Touches no shared state and takes no lock.
[[nodiscard]] Result<QuarantineItem> move_into_vault(const VaultServices& services, const std::filesystem::path& data_dir,
                                                     const std::filesystem::path& path, std::uint32_t score,
                                                     std::vector<std::string> flags,
                                                     const std::optional<std::string>& sha256, std::uint64_t now);

// One compact {"action","detail","ts"} line, without the line feed.
std::string audit_line(std::uint64_t ts, std::string_view action, std::string_view detail);
// Appends the line to "audit-log.jsonl"; a failure drops the line.
void append_audit_log(const std::filesystem::path& data_dir, std::uint64_t ts, std::string_view action,
                      std::string_view detail);

// Rewrites "quarantine.json" from the list (atomically); errors are
// dropped. Call with no state lock held.
void save_quarantine_list(App& app);
std::string quarantine_list_text(const std::vector<QuarantineItem>& items);

// The name a restore uses when the original name is taken:
// "report.pdf" -> "report (restored by Tovali).pdf".
std::string restored_sibling_name(std::string_view file_name);

}  // namespace tovali
