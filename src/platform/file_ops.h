#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/dir_fd.h"
#include "util/result.h"

namespace tovali {

// One file as it was found: its folder held open (reached from "/" without
// following a link), its name there and the file held open. What the
// vault moves, and what the watcher holds from its listing to that move.
struct FileSpot {
  Dir folder;
  std::string name;
  HeldFile file;
  std::filesystem::path path() const { return folder.path_of(name); }
};

// Error codes of a move that did not start or was undone because the file
// is not as it was found: still being written, or changed, replaced or
// gone since. The watcher tries such a file again at a later poll.
inline constexpr std::string_view kBusyCode = "busy";
inline constexpr std::string_view kChangedCode = "changed";
// A copy across file systems that the file's owner wrote into, read or
// renamed while it ran: the copy was dropped and the file left in place,
// and the move can be tried again once the file holds still.
inline constexpr std::string_view kCopyChangedCode = "copy_changed";
// The same, and a new file took the name meanwhile: the file was kept in
// its folder under a side name that the message gives.
inline constexpr std::string_view kKeptBesideCode = "kept_beside";
// Every vault name for files of this content in this second is taken (a
// burst of identical files): the file stays in place, and a later second
// brings new names.
inline constexpr std::string_view kVaultFullCode = "vault_full";
// This system has no file moves (no FileOps was given): a file can be
// scanned, never moved.
inline constexpr std::string_view kNoFileMovesCode = "no_file_moves";

// The file primitives that vault moves are built from. They work on names
// inside folders held open by descriptor (see util/dir_fd.h), so a step
// acts on the folder that was opened even if a path to it now leads
// elsewhere. None of them ever replaces an existing file. Blocking (disk
// I/O); any thread.
class FileOps {
 public:
  // Error codes the callers branch on.
  static constexpr const char* kUnsupported = error_code::kUnsupported;  // the file system cannot do this
  static constexpr const char* kExists = error_code::kExists;            // the destination is taken
  static constexpr const char* kStopped = error_code::kStopped;          // the copy was told to stop
  static constexpr const char* kNoSpace = error_code::kNoSpace;          // the copy would not fit

  virtual ~FileOps() = default;
  // Creates the folder and every missing ancestor.
  [[nodiscard]] virtual Result<void> create_dirs(const std::filesystem::path& dir) = 0;
  // Opens `base` (links followed), then each folder of `below` without
  // following a link, making missing ones with `create`.
  [[nodiscard]] virtual Result<Dir> open_dir(const std::filesystem::path& base, const std::vector<std::string>& below,
                                             bool create) = 0;
  // Opens and holds the regular file `name` in `dir`; a link is refused.
  [[nodiscard]] virtual Result<HeldFile> open_file(const Dir& dir, const std::string& name) = 0;
  // Renames on one file system, failing when the destination exists.
  [[nodiscard]] virtual Result<void> rename_noreplace(const Dir& from, const std::string& from_name, const Dir& to,
                                                      const std::string& to_name) = 0;
  // Adds the name `to_name` for the file `from_name` (a link is linked as
  // itself, never followed), failing when the destination exists.
  [[nodiscard]] virtual Result<void> link(const Dir& from, const std::string& from_name, const Dir& to,
                                          const std::string& to_name) = 0;
  // Copies the bytes of the held file, from its start, into `name` in `to`,
  // created exclusively and flushed to disk before it returns; holes stay
  // holes, and a copy that would not fit in the free space is refused
  // before it starts (kNoSpace). Returns the length of the copy.
  // `keep_going` is asked between chunks; when it says no the copy stops
  // with kStopped. A failed copy removes its file.
  [[nodiscard]] virtual Result<std::uint64_t> copy_exclusive(const HeldFile& src, const Dir& to,
                                                             const std::string& name,
                                                             const std::function<bool()>& keep_going) = 0;
  // Makes the names added to or removed from `dir` durable (fsync).
  [[nodiscard]] virtual Result<void> sync(const Dir& dir) = 0;
  // Removes exactly the name `name` in `dir`; a folder is refused.
  [[nodiscard]] virtual Result<void> remove_file(const Dir& dir, const std::string& name) = 0;
  // Removes the file `name` in `folder` without following a link at either:
  // a `folder` that is a symbolic link (or not a folder) and a `name` that
  // is a folder are refused, so nothing outside `folder` is ever removed.
  [[nodiscard]] virtual Result<void> remove_file_in(const std::filesystem::path& folder, const std::string& name) = 0;

  // The same steps named by paths (each path's folder opened as it is
  // now), for one-off moves and tests.
  [[nodiscard]] Result<void> rename_noreplace(const std::filesystem::path& src, const std::filesystem::path& dst) {
    return between_folders(src, dst,
                           [this](const Dir& from, const std::string& a, const Dir& to, const std::string& b) {
                             return rename_noreplace(from, a, to, b);
                           });
  }
  [[nodiscard]] Result<void> link(const std::filesystem::path& src, const std::filesystem::path& dst) {
    return between_folders(src, dst,
                           [this](const Dir& from, const std::string& a, const Dir& to, const std::string& b) {
                             return link(from, a, to, b);
                           });
  }
  [[nodiscard]] Result<std::uint64_t> copy_exclusive(const std::filesystem::path& src,
                                                     const std::filesystem::path& dst) {
    TOVALI_TRY_ASSIGN(const Dir from, open_dir(src.parent_path(), {}, false));
    TOVALI_TRY_ASSIGN(const HeldFile file, open_file(from, src.filename().native()));
    TOVALI_TRY_ASSIGN(const Dir to, open_dir(dst.parent_path(), {}, false));
    return copy_exclusive(file, to, dst.filename().native(), [] { return true; });
  }
  [[nodiscard]] Result<void> remove_file(const std::filesystem::path& path) {
    TOVALI_TRY_ASSIGN(const Dir dir, open_dir(path.parent_path(), {}, false));
    return remove_file(dir, path.filename().native());
  }

 private:
  // Opens the folders of both paths as they are now, source first, and runs
  // the two-folder step on the two names.
  template <class Step>
  Result<void> between_folders(const std::filesystem::path& src, const std::filesystem::path& dst, Step step) {
    TOVALI_TRY_ASSIGN(const Dir from, open_dir(src.parent_path(), {}, false));
    TOVALI_TRY_ASSIGN(const Dir to, open_dir(dst.parent_path(), {}, false));
    return step(from, src.filename().native(), to, dst.filename().native());
  }
};

}  // namespace tovali
