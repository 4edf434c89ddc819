#pragma once
// State-file helpers. Every state file is written whole to a temporary file
// in its own folder, flushed to disk, then renamed over the old one, so a
// crash or a full disk never leaves a torn file behind.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tovali {

// The system's message for an errno value, as "<message> (os error <n>)".
std::string os_error_text(int err);

// Makes a write past the file-size limit (RLIMIT_FSIZE) fail with EFBIG,
// which every writer here reports and cleans up after, instead of ending
// the process with SIGXFSZ mid-save. The start-up of both hosts calls it.
void ignore_file_size_signal();

// Creates `dir` and every missing ancestor; folders it creates get `mode`
// less the umask (0700: only this user; 0777: as any program makes a
// folder of the user's own).
Result<void> create_dirs(const std::filesystem::path& dir, unsigned mode = 0700);

// Creates the parent folders, then atomically replaces `path` with `bytes`.
// `mode` applies to the new file (0600 for files that hold secrets).
Result<void> write_text_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

// A file's bytes handed out in pieces: `pieces(put)` calls `put` with each
// piece in order, so a long file is written without being built as one
// string first.
using TextPut = std::function<void(std::string_view)>;
using TextPieces = std::function<void(const TextPut& put)>;
// As write_text_file, with the bytes that `pieces` hands out.
Result<void> write_text_file_from(const std::filesystem::path& path, const TextPieces& pieces, unsigned mode = 0644);

// Appends one line (a newline is added) to `path`, creating it if needed.
Result<void> append_line(const std::filesystem::path& path, std::string_view line);

// Writes `bytes` to `path` in place (truncating it), with no temporary
// file and no flush: for notes that only matter to a later start-up and
// are rewritten atomically when they must last. A link at the path is
// refused, never written through; a failed write removes the file.
Result<void> write_file_unsynced(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// Removes the name at `path` (a link itself, never what it names); a
// folder is refused. Errors: the system's text; the code "missing" for
// ENOENT.
Result<void> remove_path(const std::filesystem::path& path);

// The path with every link, "." and ".." resolved, relative paths from the
// working folder (realpath(3)). Errors: the system's text; the code
// "missing" for ENOENT.
Result<std::filesystem::path> real_path(const std::filesystem::path& path);

// `path` when absolute, else the working folder joined with it. Nothing is
// looked up: the result names what `path` names, links and all.
Result<std::filesystem::path> absolute_path(const std::filesystem::path& path);

// Makes a fresh folder "<parent>/<prefix>XXXXXX" only this user can enter.
Result<std::filesystem::path> make_private_folder(const std::filesystem::path& parent, std::string_view prefix);

// This process's id, for names no other process will pick.
std::uint64_t process_id();

// Whole file as bytes; none when it is missing (ENOENT, also a missing
// parent) only. Anything else (no permission, an I/O error, a folder or a
// link loop at the name) is an error: the file is there and must not be
// treated as empty, or the next save would destroy it.
[[nodiscard]] Result<std::optional<std::string>> read_file_checked(const std::filesystem::path& path);

// Whole file as bytes; none when it is missing or unreadable. For files
// that nothing ever writes back (configuration, test fixtures).
std::optional<std::string> read_file(const std::filesystem::path& path);

// Hands each line of the file to `line` in order, without the line feed
// (text after the last line feed is a line too), reading the file a piece
// at a time instead of keeping it whole. False when the file is missing
// or cannot be read; the lines handed out before a read error stand.
bool for_each_line(const std::filesystem::path& path, const std::function<void(std::string_view)>& line);

// Renames a file that failed to parse or to read to "<name>.corrupt-<secs>"
// (then "-2", "-3"... when taken; an earlier kept copy is never replaced)
// so that the next save cannot destroy it. Returns the new path, or none if
// it could not be moved (then the caller must not overwrite the file).
std::optional<std::filesystem::path> keep_aside(const std::filesystem::path& path, std::uint64_t secs);

// The marker in the names of the temporary files of atomic writes:
// "<name>.tmp-<pid>-<n>". A kill during a write leaves one behind.
inline constexpr std::string_view kTempFileMarker = ".tmp-";
bool is_temp_file_name(std::string_view name);

}  // namespace tovali
