#pragma once
#include "platform/file_ops.h"

namespace tovali {

// renameat2(RENAME_NOREPLACE), link(2), an O_EXCL copy with fsync, unlink(2).
class LinuxFileOps final : public FileOps {
 public:
  Result<void> create_dirs(const std::filesystem::path& dir) override;
  Result<void> rename_noreplace(const std::filesystem::path& src, const std::filesystem::path& dst) override;
  Result<void> link(const std::filesystem::path& src, const std::filesystem::path& dst) override;
  Result<std::uint64_t> copy_exclusive(const std::filesystem::path& src, const std::filesystem::path& dst) override;
  Result<void> remove_file(const std::filesystem::path& path) override;
  // open(O_DIRECTORY | O_NOFOLLOW), then unlinkat below that descriptor.
  Result<void> remove_file_in(const std::filesystem::path& folder, const std::string& name) override;
};

}  // namespace tovali
