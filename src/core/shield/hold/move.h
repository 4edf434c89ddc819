#pragma once
// shield/hold: holding and moving one file, below both the watcher and the
// vault. It finds a file without following a link, holds it open so that
// what is scanned is what later moves, and moves exactly it, never
// replacing anything; a hidden name a move makes outside the vault is noted
// there first (the note's form is here, its settling in vault/recovery.cpp).
// It includes no other File Shield room.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_ops.h"
#include "util/dir_fd.h"
#include "util/result.h"

namespace tovali {

// A move that did not start because another program still writes the file
// (coded kBusyCode).
inline constexpr std::string_view kBusyText =
    "This file is still open for writing in another program, so Tovali did not move it. Try again once it is "
    "finished.";
// A move that did not start, or was undone, because the file changed since
// it was found (coded kChangedCode).
inline constexpr std::string_view kChangedText =
    "This file changed while Tovali was handling it, so it was left where it is. Try again once it has stopped "
    "changing.";
// A file whose MoveClaim another move holds (coded kBusyCode).
inline constexpr std::string_view kAlreadyMovingText =
    "This file is already being moved into quarantine. Look at the quarantine list in a moment.";
inline constexpr std::string_view kNoFileMovesText = "File moves are not available on this system.";

// Finds the file `name` in the folder `base` / `below`: `base` has its links
// resolved first, then the whole way from "/" is walked without following
// one. Codes: "missing", "link", "not_regular".
[[nodiscard]] Result<FileSpot> find_file(FileOps& files, const std::filesystem::path& base,
                                         const std::vector<std::string>& below, const std::string& name);
// Finds a file the user named: links resolved, a link's target found.
[[nodiscard]] Result<FileSpot> find_named_file(FileOps& files, const std::filesystem::path& path);
// Finds the listed file `path` below the longest of `roots` that holds it
// (`path` begins with the root's own spelling): the root as `base`, its
// components below it as `below`. A path below none of them is found from
// its own folder.
[[nodiscard]] Result<FileSpot> find_listed_file(FileOps& files, const std::vector<std::filesystem::path>& roots,
                                                const std::filesystem::path& path);

// How `hold_for_scan` finds its file.
struct HoldRequest {
  // The watched folders a listed file lies below: it is found from the one
  // it lies in (find_listed_file). None: a file the user named, whose links
  // are resolved, so that the file itself goes into the vault, never just a
  // link to it, and its original path is where it really lay.
  const std::vector<std::filesystem::path>* listed_below = nullptr;
  // The size the listing gave, which the file must still have.
  std::optional<std::uint64_t> listed_size;
  // The caller's claim on the found file (its MoveClaim), made before anyone
  // writing it is looked for; false: another move is taking it.
  std::function<bool(const FileIdentity& file)> claim;
};
// Finds the file, holds it open and makes sure no other program has it open
// for writing (a read lease, dropped again before the scan, since a writer
// would wait for it all along), so what is scanned is what later moves.
// Failures: kNoFileMovesCode (no `files`); "File no longer exists" coded
// "missing" (gone, or not a regular file); kChangedCode (a link where the
// listing had none, or the named path changed on the way); kBusyCode (being
// written: another size than listed, a writer, or the claim refused); any
// other is a file that is there but cannot be opened.
[[nodiscard]] Result<FileSpot> hold_for_scan(FileOps* files, const std::filesystem::path& path,
                                             const HoldRequest& how = {});

// Moves the held file to `to_name` in `to` without ever replacing anything
// there (the promises are told in vault/vault.h). Fails with kChangedCode when the file is not the one
// held, unchanged, and kBusyCode when another process has it open for
// writing.
// Which side of a move is the vault: a hidden name the move makes outside
// it (the original set aside, a copy coming out) is first noted in the
// vault, so start-up knows where to look (see recovery.cpp).
enum class VaultSide { None, Into, OutOf };
[[nodiscard]] Result<void> move_spot(FileOps& files, FileSpot& src, const Dir& to, const std::string& to_name,
                                     bool durable = true, VaultSide vault = VaultSide::None);
// Moves one file without ever replacing `dst`; creates dst's folder.
[[nodiscard]] Result<void> move_file(FileOps& files, const std::filesystem::path& src, const std::filesystem::path& dst,
                                     VaultSide vault = VaultSide::None);

// The name a restore uses when the original name is taken:
// "report.pdf" -> "report (restored by Tovali).pdf". A name that would pass
// `max_bytes` (the file system's limit) has its stem shortened, on a
// character boundary, keeping the marker and the extension.
inline constexpr std::string_view kRestoredMarker = " (restored by Tovali)";
std::string restored_sibling_name(std::string_view file_name, std::size_t max_bytes = 255);

// The name a file kept in its folder gets when its own name was taken
// meanwhile: the marker goes before the whole chain of extensions, so
// "w0.pdf.exe" -> "w0 (restored by Tovali).pdf.exe" still shows what it
// claims to be; `n` from 2 numbers it: "w0 (restored by Tovali 2).pdf.exe".
// Shortened as restored_sibling_name is.
inline constexpr int kMaxKeptBesideNames = 99;
std::string kept_beside_name(std::string_view file_name, int n = 1, std::size_t max_bytes = 255);

// The temporary name of a copy across file systems, before it takes its
// real name, and of an original set aside: "<prefix>.tmp-<pid>-<n>", short
// whatever the file is called.
inline constexpr std::string_view kMoveTempPrefix = ".tovali-move";

// The note in the vault of one hidden name outside it, written before the
// name is made and removed once it is gone: "<prefix><pid>-<n>".
inline constexpr std::string_view kHiddenNotePrefix = ".tovali-hidden-";
// In the data folder once every hidden name is noted: a vault without it
// (from an older build) has its items' folders looked through once at
// start-up.
inline constexpr std::string_view kHiddenNamesNotedMarker = "quarantine-asides-noted";
struct HiddenNameNote {
  // An original set aside (kept unless its bytes are the vault copy's), or
  // a copy out of the vault (Tovali's own, a prefix of the vault copy).
  enum class Kind { Aside, Copy } kind = Kind::Aside;
  std::string folder;      // the folder's path, as bytes
  std::string name;        // the hidden name in it
  std::string own_name;    // the name the file had, or was going to take
  std::string vault_name;  // the vault file it is a copy of
  // The set-aside file itself, so that start-up can tell it under the side
  // name a kill left it with.
  std::uint64_t dev = 0, ino = 0;
};
std::string hidden_note_text(const HiddenNameNote& note);
std::optional<HiddenNameNote> read_hidden_note(std::string_view text);

}  // namespace tovali
