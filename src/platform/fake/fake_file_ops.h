#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_ops.h"

namespace tovali {

// Does the real work (the same system calls as the Linux form), records
// every call and can be told to refuse any step, to copy short, to fail
// removing one path, or to run a hook just before a step (a test's swap of
// a folder for a link at exactly that moment).
class FakeFileOps final : public FileOps {
 public:
  struct Call {
    std::string op;  // "create_dirs", "rename", "link", "copy", "remove"
    std::filesystem::path a, b;
    bool operator==(const Call&) const = default;
  };

  // `rename_error` applies to renames between two folders only.
  std::optional<Error> rename_error, link_error, copy_error, create_dirs_error;
  // Removing this exact path, or renaming it away, fails with this error.
  std::optional<std::filesystem::path> remove_fails_for;
  std::optional<Error> remove_error;
  // The copy leaves out this many trailing bytes but reports what it wrote.
  std::uint64_t short_copy_bytes = 0;
  // Runs before each step, opens included ("open_dir", "open_file",
  // "rename", "link", "copy", "remove"), with the path it is about to use.
  std::function<void(const std::string& op, const std::filesystem::path& path)> before;

  using FileOps::copy_exclusive;
  using FileOps::link;
  using FileOps::remove_file;
  using FileOps::rename_noreplace;
  Result<void> create_dirs(const std::filesystem::path& dir) override;
  Result<Dir> open_dir(const std::filesystem::path& base, const std::vector<std::string>& below, bool create) override;
  Result<HeldFile> open_file(const Dir& dir, const std::string& name) override;
  Result<void> rename_noreplace(const Dir& from, const std::string& from_name, const Dir& to,
                                const std::string& to_name) override;
  Result<void> link(const Dir& from, const std::string& from_name, const Dir& to, const std::string& to_name) override;
  Result<std::uint64_t> copy_exclusive(const HeldFile& src, const Dir& to, const std::string& name,
                                       const std::function<bool()>& keep_going) override;
  Result<void> sync(const Dir& dir) override;
  Result<void> remove_file(const Dir& dir, const std::string& name) override;
  Result<void> remove_file_in(const std::filesystem::path& folder, const std::string& name) override;

  std::vector<Call> calls();
  std::vector<std::string> ops();

 private:
  void note(std::string op, const std::filesystem::path& a, const std::filesystem::path& b = {});
  void hook(const std::string& op, const std::filesystem::path& path);
  std::mutex mu_;
  std::vector<Call> calls_;
};

}  // namespace tovali
