#pragma once
// shield/vault: holding files aside. The vault's moves in and out of
// "<data>/quarantine" (made with hold/move.h), the quarantine and its batches, its index
// "quarantine.json" and audit log (vault.cpp), the restore and the delete
// (restore.h), and the start-up recovery with the notes it reads
// (recovery.cpp). The records it stores live in core/records; the commands
// the page calls sit above, in core/shield.
//
// The quarantine vault: risky files moved, bytes unchanged, into
// "<data>/quarantine/<id>", the list "quarantine.json" that indexes them and
// the append-only "audit-log.jsonl".
//
// The one promise every move keeps is that it never replaces a file, going
// in or coming back out. A plain rename(2) silently overwrites, so a move is
// tried as a no-replace rename first; where the file system cannot do that,
// as a hard link plus removal of the old name; and across file systems as a
// copy into a file created exclusively, flushed to disk and checked before
// the source is removed. Each step refuses an existing destination, so two
// moves racing for one name end with one of them failing and both files
// intact.
//
// A move acts only on the entry that was found and looked at: its folder is
// held open by a descriptor reached from "/" without following a link, the
// file itself is held open from before its scan, and every step works on
// names inside those folders. Before the move the file must still be that
// same file, unchanged since it was opened (size, modification and change
// times), and no other process may have it open for writing: a read lease
// asks the kernel, and keeps writers out while the move runs. A rename is
// checked afterwards (the vault name must hold the held file, else it goes
// back). Across file systems the copy reads from the held descriptor into a
// hidden name beside the destination; the original is removed only if the
// name still holds that same file, unchanged and with its lease intact;
// otherwise the copy is dropped and the file stays where it is. It goes by
// a rename aside in its own folder first: a writer waiting on the lease
// gets its name back, so no save lands in a file that is in no folder.
//
// The hash stored with an item is taken from the bytes in the vault after
// the move, so the integrity check on restore compares with what was
// actually kept. When that re-hash fails the scanner's hash is kept instead.
//
// The list on disk never names a vault file that is gone: a quarantine
// saves the list after the move (and moves the file back when it cannot),
// a restore or delete saves the list before the file leaves. The window in
// which the vault holds a file the list does not name (a kill between the
// move and the save) is closed at start-up, where every unlisted vault file
// is listed again (see recover_vault).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/audit_log.h"
#include "core/records/quarantine_list.h"
#include "core/records/shield_records.h"
#include "core/shield/hold/move.h"
#include "core/shield/scan/shield_scanner.h"
#include "platform/file_ops.h"
#include "util/result.h"

namespace tovali {

class App;

inline constexpr std::string_view kVaultFolderName = "quarantine";
inline constexpr std::string_view kQuarantineFileName = "quarantine.json";
// Ids are file names in the vault: short, and from an alphabet that can
// never form a path component other than a plain name.
inline constexpr std::size_t kMaxVaultIdLength = 80;
// Candidate names per base id (the base id and suffixes 2 to 99), so one
// quarantine tries a bounded number of names.
inline constexpr int kMaxVaultCandidates = 99;
inline constexpr std::string_view kVaultFullText =
    "Quarantine vault is full of identical files: all 99 vault names for files with this content quarantined in "
    "this second are taken. Try again in a moment.";
inline constexpr std::size_t kVaultIdHashPrefix = 12;

// What the vault operations need from outside.
struct VaultServices {
  FileOps* files = nullptr;
  const FileHasher* hasher = nullptr;  // none: items carry no hash
  // Runs once the id is chosen, before the file moves, with the item as it
  // will be (the hash still the scanner's); its failure stops the move.
  std::function<Result<void>(const QuarantineItem&)> before_move;
  // False in a batch: the vault folder is flushed once for the batch, just
  // before its list is saved, instead of after every rename.
  bool durable = true;
};

// While a quarantine, restore or delete runs, "quarantine-pending/<id>.json"
// holds its item: written before the list or the vault changes, removed once
// they agree again, so that a kill in between leaves the start-up pass the
// item itself.
inline constexpr std::string_view kPendingFolderName = "quarantine-pending";
std::filesystem::path pending_path(const std::filesystem::path& data_dir, const std::string& id);
// `durable` false (a batch): written without a flush; a note lost to a
// power cut leaves start-up the audit line instead.
[[nodiscard]] Result<void> write_pending_note(App& app, const std::filesystem::path& data_dir,
                                              const QuarantineItem& item, bool durable = true);
void drop_pending_note(const std::filesystem::path& data_dir, const std::string& id);
// Removes the note when it goes out of scope, unless kept for start-up.
class PendingNoteGuard {
 public:
  PendingNoteGuard(std::filesystem::path data_dir, std::string id) : dir_(std::move(data_dir)), id_(std::move(id)) {}
  ~PendingNoteGuard() {
    if (!kept_) drop_pending_note(dir_, id_);
  }
  PendingNoteGuard(const PendingNoteGuard&) = delete;
  PendingNoteGuard& operator=(const PendingNoteGuard&) = delete;
  void keep() { kept_ = true; }

 private:
  std::filesystem::path dir_;
  std::string id_;
  bool kept_ = false;
};

// A vault id that one operation works on (a quarantine choosing it, a
// restore or delete ending it): while it is held, the others find the id
// taken. Released when it goes out of scope.
class IdClaim {
 public:
  IdClaim(App& app, std::string id);
  ~IdClaim();
  IdClaim(const IdClaim&) = delete;
  IdClaim& operator=(const IdClaim&) = delete;
  bool claimed() const { return claimed_; }

 private:
  App& app_;
  std::string id_;
  bool claimed_ = false;
};

// A file that one move into the vault is working on, by the device and
// inode of the held file (so any path to it is the same file): while it is
// held, the others leave that file alone. Every quarantine of a held file
// (the watcher's and the user's) takes one for as long as it runs.
// Released when it goes out of scope.
class MoveClaim {
 public:
  MoveClaim(App& app, const FileIdentity& file);
  ~MoveClaim();
  MoveClaim(const MoveClaim&) = delete;
  MoveClaim& operator=(const MoveClaim&) = delete;
  bool claimed() const { return claimed_; }

 private:
  App& app_;
  std::pair<std::uint64_t, std::uint64_t> key_;  // device, inode
  bool claimed_ = false;
};

std::filesystem::path vault_dir(const std::filesystem::path& data_dir);
bool is_valid_vault_id(std::string_view id);
// The base id before any "-N" suffix: "<secs>-<first 12 of sha256>" or "<secs>-nohash".
std::string base_vault_id(std::uint64_t now, const std::optional<std::string>& sha256);
[[nodiscard]] Result<std::filesystem::path> vault_path_for_id(const std::filesystem::path& data_dir,
                                                              std::string_view id);

// True when `path` lies below `folder`, compared component by component.
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// An id that can name no vault file (the list file is outside input).
inline constexpr std::string_view kInvalidIdCode = "invalid_id";

// The path an item's file came from, as the bytes it had.
std::string original_native(const QuarantineItem& item);

// Moves the held file into the vault. `shown` is the path as the caller
// named it (its last component is the item's fileName); the item takes its
// score, flags and hash from the scan's `record`. Touches no shared state
// and takes no lock.
[[nodiscard]] Result<QuarantineItem> move_into_vault(const VaultServices& services,
                                                     const std::filesystem::path& data_dir, FileSpot& spot,
                                                     const std::filesystem::path& shown, const ScanRecord& record,
                                                     std::uint64_t now);
// The same for a path the user named, held first (see hold_for_scan).
[[nodiscard]] Result<QuarantineItem> move_into_vault(const VaultServices& services,
                                                     const std::filesystem::path& data_dir,
                                                     const std::filesystem::path& path, const ScanRecord& record,
                                                     std::uint64_t now);

// The saved list is read after start-up. Whatever reads or changes the
// list waits for it: an item is looked up in the whole list, and a change
// is never saved over a list only half known.
[[nodiscard]] Result<void> wait_for_list(App& app);

// Rewrites "quarantine.json" from the list (atomically) and returns the
// write's error. Call with no state lock held.
[[nodiscard]] Result<void> save_quarantine_list(App& app);
std::string quarantine_list_text(const std::vector<QuarantineItem>& items);

// Refuses a vault folder that is a symbolic link or not a folder, so that
// no move, hash or delete ever reaches outside the data folder through it.
// A vault folder that does not exist yet passes.
[[nodiscard]] Result<void> check_vault_folder(const std::filesystem::path& data_dir);

// The one quarantine, for the command and for the watcher alike:
// `move_into_vault`, the audit line (`action`), the item at the front of
// the list, the list saved, then the cloud event. When the list cannot be
// saved the item leaves the list, the file is moved back (never replacing
// anything) and the write's error is returned, so a quarantine that
// answers with an item is always on disk. Call with no state lock held.
//
// With `save` false (a batch: the watcher's poll) the list is not saved and
// the pending note stays; the caller saves once for the batch and then
// drops the notes (`finish_quarantine_batch`). A kill before that save
// leaves the notes, from which start-up lists the items again.
// The item takes its score, flags and hash from the scan's `record`.
// The caller holds the MoveClaim of the held `spot` throughout.
// When every vault name of this content and second is taken the failure
// is coded kVaultFullCode (kVaultFullText) and the file stays in place.
[[nodiscard]] Result<QuarantineItem> quarantine_file(App& app, const VaultServices& services, FileSpot& spot,
                                                     const std::filesystem::path& shown, const ScanRecord& record,
                                                     AuditAction action, bool save = true);
// Saves the list once for a batch of quarantines and drops their notes.
[[nodiscard]] Result<void> finish_quarantine_batch(App& app, const std::vector<QuarantineItem>& items);

// The flag of an item listed again at start-up because the vault held its
// file but the list did not name it.
inline constexpr std::string_view kRecoveredFlag =
    "Found in the quarantine folder after an interrupted quarantine; listed again so it can be restored or deleted";

// What the start-up pass found and did.
struct VaultRecovery {
  std::vector<QuarantineItem> recovered;       // listed again, newest first
  std::vector<std::filesystem::path> removed;  // stale temporary files of interrupted writes
  // Files an interrupted move had left under a hidden name, given back a
  // visible one beside where they were; the caller tells the user.
  std::vector<std::filesystem::path> kept;
  // Pending-quarantine files to remove once the list with `recovered` is saved.
  std::vector<std::filesystem::path> pending;
};

// Start-up, after the list was loaded and while the data folder is locked
// by this process: removes the temporary files that killed writes left in
// the data folder and the vault, and builds an item for every vault file
// the list does not name: its pending-quarantine item when there is one,
// else original path and name from its audit line (else the vault name, in
// `fallback_folder`); the hash always from the bytes. The caller inserts the items and saves the list.
VaultRecovery recover_vault(const std::filesystem::path& data_dir, const QuarantineList& listed,
                            const FileHasher* hasher, const std::filesystem::path& fallback_folder);

// The records of a "quarantine.json" that could not be read as a whole
// (one bad field, a duplicate key, a torn tail): each element that reads
// whole as an item, in file order, and how many elements there were.
struct SalvagedList {
  std::vector<QuarantineItem> items;
  std::size_t seen = 0;
};
SalvagedList salvage_quarantine_records(std::string_view text);

}  // namespace tovali
