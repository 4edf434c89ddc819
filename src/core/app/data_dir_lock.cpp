/*
 * Holds a data folder for one process through two flock locks. acquire creates the folder, locks
 * the folder's own descriptor and then the lock file inside it, and stores the descriptors only
 * once both locks are taken. A failure on the way closes what was opened, so held() stays false
 * and acquire can be tried again.
 */
#include "core/app/data_dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

#include "util/files.h"
#include "util/text.h"

namespace tovali {

DataDirLock::~DataDirLock() { release(); }

void DataDirLock::release() {
  // Closing the descriptor gives up its flock. The reset to -1 makes a second call, such as the
  // destructor's after an explicit release, do nothing.
  if (fd_ >= 0) ::close(fd_);
  if (file_fd_ >= 0) ::close(file_fd_);
  fd_ = file_fd_ = -1;
}

namespace {

// Takes the exclusive lock without waiting; the error is errno.
int lock_now(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

Result<void> DataDirLock::acquire(const std::filesystem::path& data_dir) {
  if (held()) return ok();
  auto made = create_dirs(data_dir);
  if (!made.ok())
    return fail("Tovali cannot use its data folder " + path_to_text(data_dir) + ": " + made.error().message);
  auto refused = [&](int err) -> Error {
    if (err == EWOULDBLOCK)
      return fail("Another Tovali process is already using the data folder " + path_to_text(data_dir) +
                      ". Close it first, or give this one a different data folder.",
                  kDataDirLockedCode);
    return fail(os_error_text(err));
  };
  int dir = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return refused(errno);
  if (int err = lock_now(dir)) {
    ::close(dir);
    return refused(err);
  }
  auto path = data_dir / kDataDirLockFileName;
  int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (file < 0) {
    // Saved first because close may overwrite errno.
    int err = errno;
    ::close(dir);
    return refused(err);
  }
  if (int err = lock_now(file)) {
    ::close(file);
    ::close(dir);
    return refused(err);
  }
  fd_ = dir;
  file_fd_ = file;
  return ok();
}

}  // namespace tovali
