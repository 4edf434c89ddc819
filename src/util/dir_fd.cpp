#include "util/dir_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "util/files.h"

namespace tovali {
namespace fs = std::filesystem;
namespace {

Error os_fail(int err) {
  const char* code = err == ELOOP ? error_code::kLink : err == ENOENT ? error_code::kMissing : "";
  return fail(os_error_text(err), code);
}

std::int64_t ns(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

FileIdentity identity(const struct stat& st) {
  FileIdentity id;
  id.dev = static_cast<std::uint64_t>(st.st_dev);
  id.ino = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.mtime_ns = ns(st.st_mtim);
  id.ctime_ns = ns(st.st_ctim);
  id.regular = S_ISREG(st.st_mode);
  id.folder = S_ISDIR(st.st_mode);
  id.link = S_ISLNK(st.st_mode);
  id.mode = static_cast<std::uint32_t>(st.st_mode);
  return id;
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// One component, never through a link. A folder made here has the mode any
// program would give it.
int open_component(int at, const std::string& name, bool create) {
  int fd = ::openat(at, name.c_str(), kDirFlags | O_NOFOLLOW);
  if (fd >= 0 || errno != ENOENT || !create) return fd;
  if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  return ::openat(at, name.c_str(), kDirFlags | O_NOFOLLOW);
}

// openat2 of the whole relative path; -1 with errno ENOSYS where the kernel
// (or a sandbox) does not offer it.
int open_beneath(int at, const std::string& rel) {
#ifdef SYS_openat2
  struct open_how how {};
  how.flags = kDirFlags;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, at, rel.c_str(), &how, sizeof how);
  if (fd < 0 && (errno == EPERM || errno == E2BIG || errno == EINVAL)) errno = ENOSYS;  // filtered or too old
  return static_cast<int>(fd);
#else
  (void)at;
  (void)rel;
  errno = ENOSYS;
  return -1;
#endif
}

Error move_failure(int err) {
  const char* code = "";
  if (err == EEXIST) code = error_code::kExists;
  else if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EPERM) code = error_code::kUnsupported;
  return fail(os_error_text(err), code);
}

constexpr std::size_t kCopyChunkBytes = 1 << 20;
// What one getdents64 call fills: the size glibc's own readdir uses.
constexpr std::size_t kListBufferBytes = 32 * 1024;

}  // namespace

Result<void> rename_noreplace_at(const Dir& from, const std::string& from_name, const Dir& to,
                                 const std::string& to_name) {
  if (!is_plain_name(from_name) || !is_plain_name(to_name)) return fail(os_error_text(EINVAL));
  if (::renameat2(from.fd(), from_name.c_str(), to.fd(), to_name.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    // EPERM from rename means a sticky folder or an immutable file, not a
    // missing feature; only link(2) reports EPERM for "not supported".
    if (err == EPERM) return fail(os_error_text(err));
    return move_failure(err);
  }
  return ok();
}

Result<void> link_at(const Dir& from, const std::string& from_name, const Dir& to, const std::string& to_name) {
  if (!is_plain_name(from_name) || !is_plain_name(to_name)) return fail(os_error_text(EINVAL));
  if (::linkat(from.fd(), from_name.c_str(), to.fd(), to_name.c_str(), 0) != 0) return move_failure(errno);
  return ok();
}

namespace {

// "1.5 GB", "820 MB", "4 KB": enough to compare two sizes at a glance,
// with `more` decimals where that is not enough.
std::string size_text(std::uint64_t bytes, int more) {
  const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 1000 && u < 4) v /= 1000, ++u;
  const int decimals = u == 0 ? 0 : (v >= 10 ? 0 : 1) + more;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f %s", decimals, v, units[u]);
  return buf;
}

// Two different sizes, each shown with as few decimals as tell them apart
// ("1.5 GB and 1.5 GB" says nothing). Twelve more show any size in bytes.
std::pair<std::string, std::string> sizes_apart(std::uint64_t a, std::uint64_t b) {
  std::pair<std::string, std::string> out;
  for (int more = 0; more <= 12; ++more) {
    out = {size_text(a, more), size_text(b, more)};
    if (out.first != out.second) break;
  }
  return out;
}

// The copy writes only the blocks the file really has (its holes stay
// holes): refuses a copy that would not fit in the free space of `to`.
Result<void> check_room(int src_fd, const Dir& to) {
  struct stat st {};
  struct statvfs fsv {};
  if (::fstat(src_fd, &st) != 0 || ::fstatvfs(to.fd(), &fsv) != 0) return ok();  // unknown: the write will tell
  const std::uint64_t needed = static_cast<std::uint64_t>(st.st_blocks) * 512;
  return room_for_copy(to.path().native(), needed, {fsv.f_blocks, fsv.f_bavail, fsv.f_frsize});
}

}  // namespace

Result<void> room_for_copy(std::string_view folder, std::uint64_t needed, const FsRoom& room) {
  // A file system that gives no size (ramfs) says 0 free while it has room:
  // its free space is unknown, and the write's ENOSPC tells instead.
  if (room.blocks == 0 || room.block_size == 0) return ok();
  const std::uint64_t free_bytes = room.free_blocks * room.block_size;
  if (needed <= free_bytes) return ok();
  const auto [needs, free] = sizes_apart(needed, free_bytes);
  return fail("There is not enough free space on the disk of " + std::string(folder) +
                  " for a copy of this file: it needs " + needs + " and " + free + " are free (os error " +
                  std::to_string(ENOSPC) + ")",
              error_code::kNoSpace);
}

namespace {

// The next stretch of data at or after `from` in `fd`, as [start, end),
// or none past the last one. A file system that cannot tell holes from
// data gives the whole rest as data.
std::optional<std::pair<off_t, off_t>> next_data(int fd, off_t from, off_t size) {
  if (from >= size) return std::nullopt;
  off_t start = ::lseek(fd, from, SEEK_DATA);
  if (start < 0) return errno == ENXIO ? std::nullopt : std::optional(std::pair(from, size));
  off_t end = ::lseek(fd, start, SEEK_HOLE);
  if (end < 0 || end > size) end = size;
  if (start >= end) return std::nullopt;
  return std::pair(start, end);
}

struct CopyStep {
  int err = 0;
  bool stopped = false;
};

// Copies [from, to) of `in` to the same place in `out`, chunk by chunk,
// asking `keep_going` before each.
CopyStep copy_range(int in, int out, off_t from, off_t to, std::vector<char>& buf,
                    const std::function<bool()>& keep_going) {
  for (off_t at = from; at < to;) {
    if (keep_going && !keep_going()) return {0, true};
    std::size_t want = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(buf.size()), to - at));
    ssize_t n = ::pread(in, buf.data(), want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {errno, false};
    if (n == 0) return {};  // shorter than it was: the caller's size check tells
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::pwrite(out, buf.data() + off, static_cast<std::size_t>(n - off), at + off);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return {errno, false};
      off += w;
    }
    at += n;
  }
  return {};
}

}  // namespace

Result<std::uint64_t> copy_held_exclusive(const HeldFile& src, const Dir& to, const std::string& name,
                                          const std::function<bool()>& keep_going, std::uint64_t leave_out_tail) {
  if (!is_plain_name(name)) return fail(os_error_text(EINVAL));
  TOVALI_TRY_ASSIGN(const auto seen, src.now());
  TOVALI_TRY(check_room(src.fd(), to));
  int out = ::openat(to.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (out < 0) return move_failure(errno);
  std::vector<char> buf(kCopyChunkBytes);
  const off_t limit = static_cast<off_t>(seen.size > leave_out_tail ? seen.size - leave_out_tail : 0);
  // Finding the holes moves the descriptor's position; others read from it.
  const off_t position = ::lseek(src.fd(), 0, SEEK_CUR);
  CopyStep step;
  for (off_t at = 0; !step.err && !step.stopped;) {
    auto data = next_data(src.fd(), at, limit);
    if (!data) break;
    step = copy_range(src.fd(), out, data->first, data->second, buf, keep_going);
    at = data->second;
  }
  if (position >= 0) (void)::lseek(src.fd(), position, SEEK_SET);
  int err = step.err;
  const bool stopped = step.stopped;
  // A hole at the end is kept by the length alone.
  if (!err && !stopped && ::ftruncate(out, limit) != 0) err = errno;
  // The source may only go once the copy is on the disk.
  if (!err && !stopped && ::fsync(out) != 0) err = errno;
  // The copy keeps the file's permission bits, as a rename would.
  if (!err && !stopped) (void)::fchmod(out, static_cast<mode_t>(seen.mode & 07777));
  if (::close(out) != 0 && !err) err = errno;
  if (err || stopped) {
    ::unlinkat(to.fd(), name.c_str(), 0);
    if (stopped) return fail("The copy was stopped", error_code::kStopped);
    return move_failure(err);
  }
  ::fsync(to.fd());
  struct stat copied {};
  if (::fstatat(to.fd(), name.c_str(), &copied, AT_SYMLINK_NOFOLLOW) != 0) return move_failure(errno);
  return static_cast<std::uint64_t>(copied.st_size);
}

Result<void> remove_file_at(const Dir& dir, const std::string& name, bool durable) {
  if (!is_plain_name(name)) return fail(os_error_text(EINVAL));
  struct stat st {};
  if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (::unlinkat(dir.fd(), name.c_str(), 0) != 0) return fail(os_error_text(errno));
  if (durable) ::fsync(dir.fd());
  return ok();
}

Result<void> sync_dir_fd(const Dir& dir) {
  if (::fsync(dir.fd()) != 0) return fail(os_error_text(errno));
  return ok();
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<std::vector<std::string>> absolute_components(const fs::path& p) {
  if (!p.is_absolute()) return fail("Not an absolute path");
  std::vector<std::string> out;
  for (const auto& part : p.relative_path()) {
    const std::string& s = part.native();
    if (s.empty()) continue;  // a trailing separator
    if (!is_plain_name(s)) return fail("Invalid path");
    out.push_back(s);
  }
  return out;
}

Result<Dir> open_dir_beneath(const fs::path& base, const std::vector<std::string>& below, bool create) {
  for (const auto& c : below)
    if (!is_plain_name(c)) return fail(os_error_text(EINVAL));
  UniqueFd root(::open(base.c_str(), kDirFlags));
  if (!root.valid()) return os_fail(errno);
  fs::path path = base;
  for (const auto& c : below) path /= c;
  if (below.empty()) return Dir(std::move(root), path);

  std::string rel;
  for (const auto& c : below) rel += (rel.empty() ? "" : "/") + c;
  int fd = open_beneath(root.get(), rel);
  if (fd >= 0) return Dir(UniqueFd(fd), path);
  if (errno != ENOSYS && !(create && errno == ENOENT)) {
    // openat2 answers EXDEV for an escape and ELOOP for a link.
    int err = errno == EXDEV ? ELOOP : errno;
    return os_fail(err);
  }
  UniqueFd cur = std::move(root);
  for (const auto& c : below) {
    int next = open_component(cur.get(), c, create);
    if (next < 0) {
      int err = errno;
      // O_NOFOLLOW | O_DIRECTORY on a link: ELOOP, or ENOTDIR on some kernels.
      if (err == ENOTDIR) {
        struct stat st {};
        if (::fstatat(cur.get(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
      }
      return os_fail(err);
    }
    cur = UniqueFd(next);
  }
  return Dir(std::move(cur), path);
}

std::size_t name_max(const Dir& dir) {
  long n = ::fpathconf(dir.fd(), _PC_NAME_MAX);
  return n > 0 ? static_cast<std::size_t>(n) : 255;
}

Result<FileIdentity> stat_at(const Dir& dir, std::string_view name) { return stat_at(dir, name, Links::NoFollow); }

Result<FileIdentity> stat_at(const Dir& dir, std::string_view name, Links links) {
  struct stat st {};
  const int flags = links == Links::NoFollow ? AT_SYMLINK_NOFOLLOW : 0;
  if (::fstatat(dir.fd(), std::string(name).c_str(), &st, flags) != 0) return os_fail(errno);
  return identity(st);
}

FileIdentity identity_of_fd(int fd, bool* ok) {
  struct stat st {};
  bool good = ::fstat(fd, &st) == 0;
  if (ok) *ok = good;
  return good ? identity(st) : FileIdentity{};
}

Result<HeldFile> open_file_at(const Dir& dir, std::string_view name) {
  if (!is_plain_name(name)) return fail(os_error_text(EINVAL));
  int fd = ::openat(dir.fd(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP) return fail(os_error_text(err), error_code::kNotRegular);
    return os_fail(err);
  }
  UniqueFd held(fd);
  bool good = false;
  FileIdentity seen = identity_of_fd(fd, &good);
  if (!good) return os_fail(errno);
  if (!seen.regular) return fail("Not a regular file", error_code::kNotRegular);
  return HeldFile(std::move(held), seen);
}

namespace {

// open(2) of a path too long for the kernel to take whole: one folder at a
// time from its first component, links followed as a plain open follows
// them.
int open_long_path(const fs::path& path, int flags) {
  if (!path.is_absolute()) {
    errno = ENAMETOOLONG;
    return -1;
  }
  UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) parts.push_back(part.native());
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  for (std::size_t i = 0; dir.valid() && i + 1 < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    dir = UniqueFd(::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (!dir.valid()) return -1;
  if (parts.empty()) return ::openat(dir.get(), ".", flags);
  return ::openat(dir.get(), parts.back().c_str(), flags);
}

}  // namespace

Result<HeldFile> open_path_for_reading(const fs::path& path) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.valid() && errno == ENAMETOOLONG) fd = UniqueFd(open_long_path(path, flags));
  bool good = fd.valid();
  FileIdentity seen = good ? identity_of_fd(fd.get(), &good) : FileIdentity{};
  if (!good) {
    int err = errno;
    return fail(os_error_text(err), err == ENOENT || err == ENOTDIR ? error_code::kMissing : "");
  }
  return HeldFile(std::move(fd), seen);
}

Result<std::size_t> read_some(const HeldFile& file, char* buf, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(file.fd(), buf, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return fail(os_error_text(errno));
  }
}

void advise_sequential(const HeldFile& file) { (void)::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL); }

Result<FileIdentity> stat_path(const fs::path& path, Links links) {
  struct stat st {};
  int r = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (r != 0) return os_fail(errno);
  return identity(st);
}

bool anything_at(const fs::path& path) { return stat_path(path, Links::NoFollow).ok(); }

bool nothing_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool names_regular_file(const fs::path& path) {
  auto st = stat_path(path, Links::Follow);
  return st.ok() && st->regular;
}

bool names_folder(const fs::path& path) {
  auto st = stat_path(path, Links::Follow);
  return st.ok() && st->folder;
}

Result<Dir> open_dir_path(const fs::path& path, Links links) {
  int fd = ::open(path.c_str(), kDirFlags | (links == Links::NoFollow ? O_NOFOLLOW : 0));
  if (fd < 0) {
    int err = errno;
    // O_NOFOLLOW | O_DIRECTORY on a link: ELOOP, or ENOTDIR on some kernels.
    struct stat st {};
    if (err == ENOTDIR && links == Links::NoFollow && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      err = ELOOP;
    return os_fail(err);
  }
  return Dir(UniqueFd(fd), path);
}

Result<Dir> open_dir_at(const Dir& parent, std::string_view name, Links links) {
  if (!is_plain_name(name)) return fail(os_error_text(EINVAL));
  const std::string n(name);
  int fd = ::openat(parent.fd(), n.c_str(), kDirFlags | (links == Links::NoFollow ? O_NOFOLLOW : 0));
  if (fd < 0) {
    int err = errno;
    // O_NOFOLLOW | O_DIRECTORY on a link: ELOOP, or ENOTDIR on some kernels.
    struct stat st {};
    if (err == ENOTDIR && links == Links::NoFollow &&
        ::fstatat(parent.fd(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      err = ELOOP;
    return os_fail(err);
  }
  // The joined path built as one string: a walk opens a folder this way for
  // every folder it enters, and path's own join copies the parent's parsed
  // components first.
  std::string path = parent.path().native();
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return Dir(UniqueFd(fd), fs::path(std::move(path)));
}

Result<void> list_dir(const Dir& dir, const std::function<bool(std::string_view name, EntryKind kind)>& visit) {
  // getdents64 on the folder's own descriptor: no second descriptor and no
  // stream to set up, so a walk over many small folders pays nothing extra.
  if (::lseek(dir.fd(), 0, SEEK_SET) != 0) return fail(os_error_text(errno));
  alignas(struct dirent64) char buf[kListBufferBytes];
  for (;;) {
    ssize_t n = ::getdents64(dir.fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return ok();
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
      at += e->d_reclen;
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      EntryKind kind = e->d_type == DT_REG       ? EntryKind::Regular
                       : e->d_type == DT_DIR     ? EntryKind::Folder
                       : e->d_type == DT_UNKNOWN ? EntryKind::Unknown
                                                 : EntryKind::Other;
      if (!visit(name, kind)) return ok();
    }
  }
}

namespace {

// Empties the open folder: files and links unlinked, folders emptied the
// same way and then removed.
Result<void> remove_contents(const Dir& dir) {
  std::vector<std::string> names;
  TOVALI_TRY(list_dir(dir, [&](std::string_view name, EntryKind) {
    names.emplace_back(name);
    return true;
  }));
  for (const auto& name : names) {
    struct stat st {};
    if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return os_fail(errno);
    }
    if (S_ISDIR(st.st_mode)) {
      TOVALI_TRY_ASSIGN(const Dir sub, open_dir_at(dir, name, Links::NoFollow));
      TOVALI_TRY(remove_contents(sub));
    }
    if (::unlinkat(dir.fd(), name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
      return os_fail(errno);
  }
  return ok();
}

}  // namespace

Result<void> remove_tree(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return ok();
    return os_fail(errno);
  }
  if (S_ISDIR(st.st_mode)) {
    TOVALI_TRY_ASSIGN(const Dir dir, open_dir_path(path, Links::NoFollow));
    TOVALI_TRY(remove_contents(dir));
  }
  if (::remove(path.c_str()) != 0 && errno != ENOENT) return os_fail(errno);
  return ok();
}

Result<FileIdentity> HeldFile::now() const {
  bool good = false;
  FileIdentity id = identity_of_fd(fd_.get(), &good);
  if (!good) return os_fail(errno);
  return id;
}

fs::path HeldFile::reopen_path() const {
  fs::path p = "/proc/self/fd/" + std::to_string(fd_.get());
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_ino) != seen_.ino) return {};
  return p;
}

HeldFile::Writers HeldFile::hold_against_writers() {
  if (lease_) return Writers::None;
  // A broken lease is signalled to its holder; the default for that signal
  // (SIGIO) would end the process, so an ignored one is asked for instead.
  (void)::fcntl(fd_.get(), F_SETSIG, SIGURG);
  if (::fcntl(fd_.get(), F_SETLEASE, F_RDLCK) == 0) {
    lease_ = true;
    return Writers::None;
  }
  if (errno == EAGAIN || errno == EBUSY) return Writers::Busy;
  // Not the owner, no lease support on this file system, or leases off.
  return open_for_writing_in_proc(seen_) ? Writers::Busy : Writers::Unknown;
}

bool HeldFile::lease_broken() const {
  if (!lease_) return false;
  return ::fcntl(fd_.get(), F_GETLEASE) != F_RDLCK;
}

void HeldFile::release_lease() {
  if (!lease_) return;
  (void)::fcntl(fd_.get(), F_SETLEASE, F_UNLCK);
  lease_ = false;
}

bool open_for_writing_in_proc(const FileIdentity& file) {
  auto procs = open_dir_path("/proc", Links::Follow);
  if (!procs) return false;
  bool found = false;
  std::string fd_path, info_path;
  (void)list_dir(*procs, [&](std::string_view pid, EntryKind) {
    if (pid[0] < '0' || pid[0] > '9') return true;
    const std::string base = "/proc/" + std::string(pid);
    auto fds = open_dir_path(base + "/fd", Links::Follow);
    if (!fds) return true;  // another user's process, or gone
    (void)list_dir(*fds, [&](std::string_view fd, EntryKind) {
      fd_path = base + "/fd/" + std::string(fd);
      struct stat st {};
      if (::stat(fd_path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_ino) != file.ino ||
          static_cast<std::uint64_t>(st.st_dev) != file.dev)
        return true;
      info_path = base + "/fdinfo/" + std::string(fd);
      auto info = read_file(info_path);
      if (!info) return true;
      auto at = info->find("flags:");
      if (at == std::string::npos) return true;
      unsigned long flags = std::strtoul(info->c_str() + at + 6, nullptr, 8);
      found = (flags & O_ACCMODE) != O_RDONLY;
      return !found;
    });
    return !found;
  });
  return found;
}

}  // namespace tovali
