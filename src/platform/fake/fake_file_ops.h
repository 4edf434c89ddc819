#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_ops.h"

namespace tovali {

// Does the real work through std::filesystem, records every call and can be
// told to refuse any step, to copy short, or to fail removing one path.
class FakeFileOps final : public FileOps {
 public:
  struct Call {
    std::string op;  // "create_dirs", "rename", "link", "copy", "remove"
    std::filesystem::path a, b;
    bool operator==(const Call&) const = default;
  };

  // `rename_error` applies to renames between two folders only.
  std::optional<Error> rename_error, link_error, copy_error, create_dirs_error;
  // Removing this exact path fails with this error.
  std::optional<std::filesystem::path> remove_fails_for;
  std::optional<Error> remove_error;
  // The copy leaves out this many trailing bytes but reports what it wrote.
  std::uint64_t short_copy_bytes = 0;

  Result<void> create_dirs(const std::filesystem::path& dir) override;
  Result<void> rename_noreplace(const std::filesystem::path& src, const std::filesystem::path& dst) override;
  Result<void> link(const std::filesystem::path& src, const std::filesystem::path& dst) override;
  Result<std::uint64_t> copy_exclusive(const std::filesystem::path& src, const std::filesystem::path& dst) override;
  Result<void> remove_file(const std::filesystem::path& path) override;
  Result<void> remove_file_in(const std::filesystem::path& folder, const std::string& name) override;

  std::vector<Call> calls();
  std::vector<std::string> ops();

 private:
  void note(std::string op, const std::filesystem::path& a, const std::filesystem::path& b = {});
  std::mutex mu_;
  std::vector<Call> calls_;
};

}  // namespace tovali
