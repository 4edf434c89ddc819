#include "core/app/data_dir_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "util/files.h"
#include "util/text.h"

namespace tovali {

DataDirLock::~DataDirLock() { release(); }

void DataDirLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<void> DataDirLock::acquire(const std::filesystem::path& data_dir) {
  if (held()) return ok();
  auto made = create_dirs(data_dir);
  if (!made.ok())
    return fail("Tovali cannot use its data folder " + path_to_text(data_dir) + ": " + made.error().message);
  auto path = data_dir / kDataDirLockFileName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0)
    return fail("Tovali cannot lock its data folder " + path_to_text(data_dir) + ": " + os_error_text(errno));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK)
      return fail("Another Tovali process is already using the data folder " + path_to_text(data_dir) +
                      ". Close it first, or give this one a different data folder.",
                  "locked");
    return fail("Tovali cannot lock its data folder " + path_to_text(data_dir) + ": " + os_error_text(err));
  }
  fd_ = fd;
  return ok();
}

}  // namespace tovali
