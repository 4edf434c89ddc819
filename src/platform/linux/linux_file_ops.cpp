#include "platform/linux/linux_file_ops.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "util/files.h"

namespace tovali {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kCopyChunkBytes = 1 << 20;  // large enough to keep the disk busy, small on the stack budget

Error os_failure(int err) {
  const char* code = "";
  if (err == EEXIST) code = FileOps::kExists;
  else if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EPERM) code = FileOps::kUnsupported;
  return fail(os_error_text(err), code);
}

// Makes a new or removed name in `dir` durable.
void sync_dir(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<void> LinuxFileOps::create_dirs(const fs::path& dir) { return tovali::create_dirs(dir); }

Result<void> LinuxFileOps::rename_noreplace(const fs::path& src, const fs::path& dst) {
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    // EPERM from rename means a sticky folder or an immutable file, not a
    // missing feature; only link(2) reports EPERM for "not supported".
    if (err == EPERM) return fail(os_error_text(err));
    return os_failure(err);
  }
  sync_dir(dst.parent_path());
  return ok();
}

Result<void> LinuxFileOps::link(const fs::path& src, const fs::path& dst) {
  if (::link(src.c_str(), dst.c_str()) != 0) return os_failure(errno);
  sync_dir(dst.parent_path());
  return ok();
}

Result<std::uint64_t> LinuxFileOps::copy_exclusive(const fs::path& src, const fs::path& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (in < 0) return os_failure(errno);
  struct stat st{};
  if (::fstat(in, &st) != 0) {
    int err = errno;
    ::close(in);
    return os_failure(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(in);
    return fail(os_error_text(EINVAL));
  }
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, st.st_mode & 07777);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return os_failure(err);
  }
  std::vector<char> buf(kCopyChunkBytes);
  std::uint64_t total = 0;
  int err = 0;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      off += w;
      total += static_cast<std::uint64_t>(w);
    }
    if (err) break;
  }
  // The source may only go once the copy is on the disk.
  if (!err && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && !err) err = errno;
  ::close(in);
  if (err) {
    ::unlink(dst.c_str());
    return os_failure(err);
  }
  sync_dir(dst.parent_path());
  return total;
}

Result<void> LinuxFileOps::remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(os_error_text(errno));
  sync_dir(path.parent_path());
  return ok();
}

Result<void> LinuxFileOps::remove_file_in(const fs::path& folder, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return fail(os_error_text(EINVAL));
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return fail(os_error_text(errno));
  struct stat st{};
  int err = 0;
  if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) err = errno;
  else if (S_ISDIR(st.st_mode)) err = EISDIR;
  else if (::unlinkat(dfd, name.c_str(), 0) != 0) err = errno;
  if (!err) ::fsync(dfd);
  ::close(dfd);
  if (err) return fail(os_error_text(err));
  return ok();
}

}  // namespace tovali
