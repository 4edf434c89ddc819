#pragma once
// Folders and files held by descriptor, so that a move acts on exactly the
// entry that was listed and looked at, never on whatever a path names a
// moment later. A folder is opened from a base folder (which may itself be
// a link: a Downloads folder on another disk) and every component below it
// without following a link: openat2(RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH)
// where the kernel has it, an O_NOFOLLOW walk one component at a time
// elsewhere. A folder or file swapped for a link after the listing is then
// refused instead of followed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "util/unique_fd.h"

namespace tovali {

// What a file was when it was looked at: which file (device and inode) and
// the marks every write leaves (size, modification and change times).
struct FileIdentity {
  std::uint64_t dev = 0, ino = 0, size = 0;
  std::int64_t mtime_ns = 0, ctime_ns = 0;
  bool regular = false;
  bool folder = false;
  bool link = false;  // only from a look that does not follow links
  std::uint32_t mode = 0;
  bool same_file(const FileIdentity& o) const { return dev == o.dev && ino == o.ino; }
  // The same file, written to by nobody since (a rename also changes the
  // change time, so that is compared only where no rename happened).
  bool unchanged_since(const FileIdentity& o) const {
    return same_file(o) && size == o.size && mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns;
  }
};

// An open folder and the path it was opened as (for messages and replies).
class Dir {
 public:
  Dir() = default;
  Dir(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  int fd() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path path_of(std::string_view name) const { return path_ / std::string(name); }

 private:
  UniqueFd fd_;
  std::filesystem::path path_;
};

// True for a name that can only be one plain entry of a folder.
bool is_plain_name(std::string_view name);

// Opens `base` (links followed), then each of `below` without following a
// link. With `create`, missing folders below `base` are made (mode 0777
// less the umask, as any program makes them). The Dir's path is `base`
// joined with `below`. Errors: the system's text; a link met below `base`
// has the code "link".
[[nodiscard]] Result<Dir> open_dir_beneath(const std::filesystem::path& base, const std::vector<std::string>& below,
                                           bool create);
// The components of an absolute path below "/", refusing "." and "..".
[[nodiscard]] Result<std::vector<std::string>> absolute_components(const std::filesystem::path& p);

// The longest name, in bytes, that the file system of `dir` takes (255
// where it does not say).
std::size_t name_max(const Dir& dir);

// lstat of `name` in `dir`.
[[nodiscard]] Result<FileIdentity> stat_at(const Dir& dir, std::string_view name);
FileIdentity identity_of_fd(int fd, bool* ok = nullptr);

// A file opened for reading without blocking on a FIFO, with what it was
// when opened. From open_file_at it is a regular file reached without
// following a link; from open_path_for_reading it may be of any kind.
class HeldFile {
 public:
  HeldFile() = default;
  HeldFile(UniqueFd fd, FileIdentity seen) : fd_(std::move(fd)), seen_(seen) {}
  int fd() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }
  const FileIdentity& seen() const { return seen_; }
  // fstat now.
  [[nodiscard]] Result<FileIdentity> now() const;
  // A path that opens this very file again for an in-process reader
  // ("/proc/self/fd/N"), or empty where /proc is missing.
  std::filesystem::path reopen_path() const;

  enum class Writers {
    None,     // no process has it open for writing; a read lease now guards it
    Busy,     // some process has it open for writing (or mapped for writing)
    Unknown,  // the kernel could not tell (no lease here) and no writer was found in /proc
  };
  // Asks the kernel whether anyone has the file open for writing by taking
  // a read lease on it (which only the file's owner, or a process with
  // CAP_LEASE, can take, and not on every file system). Where no lease can
  // be had, the open descriptors in /proc are looked through instead. While
  // the lease is held, a process that opens the file for writing waits
  // until it is released, and `lease_broken` turns true.
  Writers hold_against_writers();
  bool lease_held() const { return lease_; }
  bool lease_broken() const;
  void release_lease();

 private:
  UniqueFd fd_;
  FileIdentity seen_;
  bool lease_ = false;
};

// Opens the regular file `name` in `dir` (see HeldFile). A link, folder,
// FIFO or device is refused with the code "not_regular".
[[nodiscard]] Result<HeldFile> open_file_at(const Dir& dir, std::string_view name);

// Opens `path` for reading, links followed, never blocking on a FIFO or a
// device: `seen()` is the fstat of what was opened, of whatever kind, so a
// reader judges the very file it reads. Errors: the system's text; the code
// "missing" when the file is gone (ENOENT, or a folder on the way is not
// one).
[[nodiscard]] Result<HeldFile> open_path_for_reading(const std::filesystem::path& path);
// read(2) at the descriptor's position, retried when a signal cuts it
// short; 0 at the end of the file.
[[nodiscard]] Result<std::size_t> read_some(const HeldFile& file, char* buf, std::size_t n);
// Tells the kernel the file will be read once from start to end.
void advise_sequential(const HeldFile& file);

// Whether a path is followed to what it names or looked at as it is.
enum class Links { Follow, NoFollow };

// stat(2) or lstat(2) of a path, for checks where no descriptor is held.
// Errors: the system's text; the code "missing" for ENOENT.
[[nodiscard]] Result<FileIdentity> stat_path(const std::filesystem::path& path, Links links);
// Anything at all is at the path, a dangling link included.
bool anything_at(const std::filesystem::path& path);
// Nothing is at the path: it is missing, or a folder on its way is not a
// folder. A path that cannot be looked at (no permission, a link loop) is
// not "nothing".
bool nothing_at(const std::filesystem::path& path);
// The path, links followed, names a regular file / a folder.
bool names_regular_file(const std::filesystem::path& path);
bool names_folder(const std::filesystem::path& path);
// stat(2) or lstat(2) of `name` in `dir`.
[[nodiscard]] Result<FileIdentity> stat_at(const Dir& dir, std::string_view name, Links links);

// Opens the folder at `path`. With Links::NoFollow a link as its last
// component is refused (the code "link"); the folders on the way are
// followed as the path names them.
[[nodiscard]] Result<Dir> open_dir_path(const std::filesystem::path& path, Links links);
// Opens the folder `name` in `parent`. With Links::NoFollow a link there is
// refused (the code "link"), so a folder swapped for a link after `parent`
// was listed is never entered. The Dir's path is `parent`'s joined with
// `name`.
[[nodiscard]] Result<Dir> open_dir_at(const Dir& parent, std::string_view name, Links links);
// Removes `path` and, when it is a folder, everything below it. Links are
// removed as themselves, never followed. Nothing at the path is no error.
[[nodiscard]] Result<void> remove_tree(const std::filesystem::path& path);

// What a listing says an entry is, without a stat where the file system
// tells. Unknown: it did not say (stat_at tells). A link is Other.
enum class EntryKind : std::uint8_t { Unknown, Regular, Folder, Other };
// Calls `visit` with each entry of `dir` ("." and ".." left out), in the
// file system's order, until it returns false. The listing reads through
// the folder's descriptor (from its start, moving its position: one
// listing of a Dir at a time), so it lists the folder that was opened.
[[nodiscard]] Result<void> list_dir(const Dir& dir,
                                    const std::function<bool(std::string_view name, EntryKind kind)>& visit);

// True when some process (as far as /proc shows) has this file open for
// writing.
bool open_for_writing_in_proc(const FileIdentity& file);

// The system calls behind the file primitives (platform/file_ops.h), each
// on names inside open folders and each refusing to replace anything. A
// rename or link is not flushed here: the caller syncs the folder, once per
// move or once per batch of moves.
// Error codes: "exists" (the destination is taken), "unsupported" (the file
// system cannot do this), "stopped" (a copy told to stop), "no_space" (the
// copy would not fit in the destination's free space).
namespace error_code {
inline constexpr const char* kNoSpace = "no_space";
}  // namespace error_code
// A copy keeps the source's holes (a sparse file stays sparse), checks
// before it starts that the blocks it will write fit in the free space,
// and returns the length of the copy.
[[nodiscard]] Result<void> rename_noreplace_at(const Dir& from, const std::string& from_name, const Dir& to,
                                               const std::string& to_name);
[[nodiscard]] Result<void> link_at(const Dir& from, const std::string& from_name, const Dir& to,
                                   const std::string& to_name);
[[nodiscard]] Result<std::uint64_t> copy_held_exclusive(const HeldFile& src, const Dir& to, const std::string& name,
                                                        const std::function<bool()>& keep_going,
                                                        std::uint64_t leave_out_tail = 0);
// What statvfs tells of a file system's room, in its own units.
struct FsRoom {
  std::uint64_t blocks = 0;       // f_blocks: its whole size
  std::uint64_t free_blocks = 0;  // f_bavail: free to this user
  std::uint64_t block_size = 0;   // f_frsize
};
// The check a copy makes before it starts: refuses (kNoSpace) a copy of
// `needed` bytes into `folder` where `room` has less free. A file system
// that reports no size (f_blocks 0, as ramfs) is let try.
[[nodiscard]] Result<void> room_for_copy(std::string_view folder, std::uint64_t needed, const FsRoom& room);
// A removal is flushed unless `durable` is false (a cache emptied file by
// file, where a lost removal costs nothing).
[[nodiscard]] Result<void> remove_file_at(const Dir& dir, const std::string& name, bool durable = true);
// fsync of the folder: the names added or removed in it are on the disk.
[[nodiscard]] Result<void> sync_dir_fd(const Dir& dir);

}  // namespace tovali
