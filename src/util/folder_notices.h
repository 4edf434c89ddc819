#pragma once
// Word from the kernel that a folder changed, so that a walk of a big tree
// need not look at every folder it remembers. A folder marked here, and
// not reported since, has gained or lost no name and kept its times.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tovali {

class FolderNotices {
 public:
  virtual ~FolderNotices() = default;
  // Starts noticing changes to the folder open as `fd` (any descriptor of
  // it, O_PATH will do): names made, removed or moved in it, and changes to
  // its own times, owner or mode, or its removal or move. The key its
  // notices come under (never 0; two folders may rarely share one, which
  // only costs a needless look); none where it cannot be marked (a file
  // system that another machine may change, the share of marks used up),
  // which is not asked again for the same folder.
  virtual std::optional<std::uint64_t> mark(int fd) = 0;
  // Appends the keys of folders reported since the last call. False when
  // some notice may have been lost (the queue ran over, a file system was
  // mounted or unmounted): then no mark can be trusted for this walk.
  virtual bool take(std::vector<std::uint64_t>& keys) = 0;
  // Marks placed by this object and still held by it.
  virtual std::size_t marks() const = 0;
};

// The kernel's fanotify, as an unprivileged user may use it (Linux 5.13 or
// later). Its marks come from their own per-user pool, apart from the
// inotify watches that editors and file managers share, and this process
// takes at most half of that pool. Null where the kernel refuses, with the
// system's error number in `error` when asked.
std::unique_ptr<FolderNotices> kernel_folder_notices(int* error = nullptr);

}  // namespace tovali
