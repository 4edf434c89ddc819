#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "util/result.h"

namespace tovali {

// The file primitives that vault moves are built from. None of them ever
// replaces an existing file. Blocking (disk I/O); any thread.
class FileOps {
 public:
  // Error codes the callers branch on.
  static constexpr const char* kUnsupported = "unsupported";  // the file system cannot do this
  static constexpr const char* kExists = "exists";            // the destination is taken

  virtual ~FileOps() = default;
  // Creates the folder and every missing ancestor.
  [[nodiscard]] virtual Result<void> create_dirs(const std::filesystem::path& dir) = 0;
  // Renames on one file system, failing when `dst` exists.
  [[nodiscard]] virtual Result<void> rename_noreplace(const std::filesystem::path& src,
                                                      const std::filesystem::path& dst) = 0;
  // Adds the name `dst` for the file `src`, failing when `dst` exists.
  [[nodiscard]] virtual Result<void> link(const std::filesystem::path& src, const std::filesystem::path& dst) = 0;
  // Copies the bytes of `src` into a file `dst` that the call creates
  // exclusively, flushed to disk before it returns. Returns the number of
  // bytes written. A failed copy removes the file it created.
  [[nodiscard]] virtual Result<std::uint64_t> copy_exclusive(const std::filesystem::path& src,
                                                             const std::filesystem::path& dst) = 0;
  // Removes exactly one name; a folder is refused.
  [[nodiscard]] virtual Result<void> remove_file(const std::filesystem::path& path) = 0;
  // Removes the file `name` in `folder` without following a link at either:
  // a `folder` that is a symbolic link (or not a folder) and a `name` that
  // is a folder are refused, so nothing outside `folder` is ever removed.
  [[nodiscard]] virtual Result<void> remove_file_in(const std::filesystem::path& folder, const std::string& name) = 0;
};

}  // namespace tovali
