/*
 * Implements the file operations by passing nearly every call to shared helpers, with no state of
 * its own. Callers open folders and files first and then act on names below them; only the removal
 * by folder path opens and closes its own descriptor.
 */
#include "platform/linux/linux_file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include "util/files.h"

namespace tovali {
namespace fs = std::filesystem;

Result<void> LinuxFileOps::create_dirs(const fs::path& dir) { return tovali::create_dirs(dir); }

Result<Dir> LinuxFileOps::open_dir(const fs::path& base, const std::vector<std::string>& below, bool create) {
  return open_dir_beneath(base, below, create);
}

Result<HeldFile> LinuxFileOps::open_file(const Dir& dir, const std::string& name) { return open_file_at(dir, name); }

Result<void> LinuxFileOps::rename_noreplace(const Dir& from, const std::string& from_name, const Dir& to,
                                            const std::string& to_name) {
  return rename_noreplace_at(from, from_name, to, to_name);
}

Result<void> LinuxFileOps::link(const Dir& from, const std::string& from_name, const Dir& to,
                                const std::string& to_name) {
  return link_at(from, from_name, to, to_name);
}

Result<std::uint64_t> LinuxFileOps::copy_exclusive(const HeldFile& src, const Dir& to, const std::string& name,
                                                   const std::function<bool()>& keep_going) {
  return copy_held_exclusive(src, to, name, keep_going);
}

Result<void> LinuxFileOps::remove_file(const Dir& dir, const std::string& name) { return remove_file_at(dir, name); }

Result<void> LinuxFileOps::sync(const Dir& dir) { return sync_dir_fd(dir); }

Result<void> LinuxFileOps::remove_file_in(const fs::path& folder, const std::string& name) {
  // Only a plain entry name is accepted: a slash, "." or ".." could reach outside the folder or
  // mean the folder itself.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return fail(os_error_text(EINVAL));
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return fail(os_error_text(errno));
  struct stat st {};
  int err = 0;
  // The first failing step ends the chain. Its errno is kept in `err` because the later close may
  // overwrite it.
  if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) err = errno;
  else if (S_ISDIR(st.st_mode)) err = EISDIR;
  else if (::unlinkat(dfd, name.c_str(), 0) != 0) err = errno;
  // Flushes the folder so the removal outlasts a crash; the result does not change the answer.
  if (!err) ::fsync(dfd);
  ::close(dfd);
  if (err) return fail(os_error_text(err));
  return ok();
}

}  // namespace tovali
