#include "core/shield/watch/snapshot.h"

#include <algorithm>

#include "util/text.h"

namespace tovali {
namespace fs = std::filesystem;

bool is_skipped_dir_name(std::string_view name) {
  std::string lower = ascii_lower(name);
  return std::find(SKIPPED_DIR_NAMES.begin(), SKIPPED_DIR_NAMES.end(), lower) != SKIPPED_DIR_NAMES.end();
}

void walk_folder(const fs::path& folder, const std::function<bool(WalkedFile&)>& visit, FolderMemo* memo) {
  // The watched folder itself may be a link (a Downloads folder on another
  // disk); below it no link is followed. Links, FIFOs, sockets and devices
  // are never recorded: opening a FIFO would block the watcher for ever.
  WalkOptions options;
  options.max_depth = kSnapshotMaxEnterDepth;
  options.max_files = kSnapshotMaxFiles;
  options.skip_folder = [](std::string_view name) { return name.starts_with('.') || is_skipped_dir_name(name); };
  options.memo = memo;
  (void)walk_files(folder, options, visit);
}

FolderSnapshot folder_snapshot(const fs::path& folder) { return folder_snapshot(folder, {}); }

FolderSnapshot folder_snapshot(const fs::path& folder, const SizeNeeded& size_needed) {
  FolderSnapshot out;
  walk_folder(folder, [&](WalkedFile& file) {
    std::uint64_t size = 0;
    if (!size_needed || size_needed(file.path())) {
      auto s = file.size();
      if (!s) return false;
      size = *s;
    }
    out.push_back({file.path(), size});
    return true;
  });
  return out;
}

}  // namespace tovali
