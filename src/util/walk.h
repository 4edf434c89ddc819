#pragma once
// The one walk over a folder tree, for every look through the user's
// folders (the watcher's polls, the first scan, a folder scan). Each folder
// is held by descriptor and the next one opened relative to it, so a folder
// swapped for a link after its listing is refused rather than followed, and
// a link is followed only where the caller asks for it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "util/dir_fd.h"
#include "util/result.h"

namespace tovali {

struct WalkOptions {
  // Links below the root (the root itself is always followed). NoFollow:
  // left out, as FIFOs, sockets and devices always are. Follow: a link to a
  // file is visited under its own name and a link to a folder is entered,
  // but only once the rest of the tree is done, so that one link to a big
  // folder elsewhere cannot spend the file budget before the files beside
  // it; each folder (by device and inode) is then entered once, so a link
  // back up the tree ends instead of looping.
  Links links = Links::NoFollow;
  // The subfolders of a folder at this depth or less are entered (the root
  // is depth 0; -1: the root's own files only).
  int max_depth = std::numeric_limits<int>::max();
  // The walk ends once this many visits have counted.
  std::size_t max_files = std::numeric_limits<std::size_t>::max();
  // Names of folders never entered; none when empty.
  std::function<bool(std::string_view name)> skip_folder;
  // Asked before each folder and each entry; false ends the walk.
  std::function<bool()> keep_going;
};

// A regular file met by the walk; valid during its visit only.
class WalkedFile {
 public:
  // The root's path joined with the names below it (native bytes).
  const std::string& path() const { return path_; }
  // The last component, as the folder listed it.
  std::string_view name() const { return name_; }
  // Its size, from one stat relative to its open folder (the listing gives
  // none) taken at the first call; none when it has gone or is no longer a
  // regular file.
  std::optional<std::uint64_t> size();

 private:
  friend class FolderWalk;
  const Dir* dir_ = nullptr;
  std::string path_;
  std::string_view name_;
  Links links_ = Links::NoFollow;
  bool looked_ = false;
  std::optional<std::uint64_t> size_;
};

// What a walk could not look through.
struct WalkSummary {
  // Folders that could not be opened or listed (no permission, gone since
  // their folder was listed); those skipped by the options are not counted.
  std::size_t folders_left_out = 0;
};

// Walks `root` depth first: each folder's files in the listing's order as
// it is listed, then its subfolders, the last listed first, each with its
// whole tree, however deep. `visit` is called for each regular file and
// returns whether it counts toward `max_files`. A folder that cannot be
// opened or listed is left out (and counted); only a root that cannot be
// opened is an error.
[[nodiscard]] Result<WalkSummary> walk_files(const std::filesystem::path& root, const WalkOptions& options,
                                             const std::function<bool(WalkedFile&)>& visit);

}  // namespace tovali
