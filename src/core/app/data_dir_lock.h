#pragma once
// The exclusive hold of one process on its data folder: flock(2) on the
// folder's own descriptor, kept for the life of the process. Every state
// file is rewritten whole from memory, so two processes sharing a folder
// would silently undo each other's changes; the second one is refused
// instead. A folder in use cannot be deleted and recreated under the
// holder's feet the way a lock file can, so deleting "tovali.lock" lets
// nobody in. That file is still locked too, for older builds that look only
// at it. The locks go with the process (also on a kill), never with a stale
// file, and they are not inherited by child processes.

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace tovali {

inline constexpr std::string_view kDataDirLockFileName = "tovali.lock";
// The error code of `acquire` when another process holds the folder.
inline constexpr const char* kDataDirLockedCode = "locked";

class DataDirLock {
 public:
  DataDirLock() = default;
  ~DataDirLock();
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;

  // Creates the folder when needed and takes the lock without waiting.
  // Fails with a sentence for the user (code kDataDirLockedCode) when
  // another process holds it, else with the system's reason.
  [[nodiscard]] Result<void> acquire(const std::filesystem::path& data_dir);
  bool held() const { return fd_ >= 0; }
  void release();

 private:
  int fd_ = -1;       // the data folder itself
  int file_fd_ = -1;  // "tovali.lock"
};

}  // namespace tovali
