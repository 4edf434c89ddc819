/*
 * Declares a stateless set of file operations that mainly take opened folders and files instead of
 * paths, so a caller opens first and then links, renames, copies or removes by name.
 */
#pragma once
#include "platform/file_ops.h"

namespace tovali {

// openat2/O_NOFOLLOW folders, renameat2(RENAME_NOREPLACE), linkat(2), an
// O_EXCL copy with fsync, unlinkat(2).
class LinuxFileOps final : public FileOps {
 public:
  using FileOps::copy_exclusive;
  using FileOps::link;
  using FileOps::remove_file;
  using FileOps::rename_noreplace;
  // An override hides the base class's other overloads of its name, so the using lines above keep
  // those callable on this type.
  Result<void> create_dirs(const std::filesystem::path& dir) override;
  Result<Dir> open_dir(const std::filesystem::path& base, const std::vector<std::string>& below, bool create) override;
  Result<HeldFile> open_file(const Dir& dir, const std::string& name) override;
  // An existing `to_name` makes this fail and is not replaced.
  Result<void> rename_noreplace(const Dir& from, const std::string& from_name, const Dir& to,
                                const std::string& to_name) override;
  Result<void> link(const Dir& from, const std::string& from_name, const Dir& to, const std::string& to_name) override;
  // The source is an opened file, not a name to look up again.
  Result<std::uint64_t> copy_exclusive(const HeldFile& src, const Dir& to, const std::string& name,
                                       const std::function<bool()>& keep_going) override;
  Result<void> sync(const Dir& dir) override;
  Result<void> remove_file(const Dir& dir, const std::string& name) override;
  // open(O_DIRECTORY | O_NOFOLLOW), then unlinkat below that descriptor.
  Result<void> remove_file_in(const std::filesystem::path& folder, const std::string& name) override;
};

}  // namespace tovali
