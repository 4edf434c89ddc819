#pragma once
// The exclusive hold of one process on its data folder: flock(2) on
// "tovali.lock" inside it, kept for the life of the process. Every state
// file is rewritten whole from memory, so two processes sharing a folder
// would silently undo each other's changes; the second one is refused
// instead. The lock goes with the process (also on a kill), never with a
// stale file, and it is not inherited by child processes.

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace tovali {

inline constexpr std::string_view kDataDirLockFileName = "tovali.lock";

class DataDirLock {
 public:
  DataDirLock() = default;
  ~DataDirLock();
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;

  // Creates the folder when needed and takes the lock without waiting.
  // Fails with a sentence for the user when another process holds it.
  [[nodiscard]] Result<void> acquire(const std::filesystem::path& data_dir);
  bool held() const { return fd_ >= 0; }
  void release();

 private:
  int fd_ = -1;
};

}  // namespace tovali
