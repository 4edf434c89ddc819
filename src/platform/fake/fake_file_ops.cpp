#include "platform/fake/fake_file_ops.h"

#include <fstream>
#include <iterator>

namespace tovali {
namespace fs = std::filesystem;
namespace {

bool taken(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

Error exists_error() { return Error("File exists (os error 17)", FileOps::kExists); }

}  // namespace

void FakeFileOps::note(std::string op, const fs::path& a, const fs::path& b) {
  std::lock_guard lock(mu_);
  calls_.push_back({std::move(op), a, b});
}

std::vector<FakeFileOps::Call> FakeFileOps::calls() {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> FakeFileOps::ops() {
  std::vector<std::string> out;
  for (const auto& c : calls()) out.push_back(c.op);
  return out;
}

Result<void> FakeFileOps::create_dirs(const fs::path& dir) {
  note("create_dirs", dir);
  if (create_dirs_error) return *create_dirs_error;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return ok();
}

Result<void> FakeFileOps::rename_noreplace(const fs::path& src, const fs::path& dst) {
  note("rename", src, dst);
  // Like a real cross-device or unsupported rename: within one folder a
  // rename always works, so the copy path can name its temporary file.
  if (rename_error && src.parent_path() != dst.parent_path()) return *rename_error;
  if (taken(dst)) return exists_error();
  std::error_code ec;
  fs::rename(src, dst, ec);
  if (ec) return fail(ec.message());
  return ok();
}

Result<void> FakeFileOps::link(const fs::path& src, const fs::path& dst) {
  note("link", src, dst);
  if (link_error) return *link_error;
  if (taken(dst)) return exists_error();
  std::error_code ec;
  fs::create_hard_link(src, dst, ec);
  if (ec) return fail(ec.message());
  return ok();
}

Result<std::uint64_t> FakeFileOps::copy_exclusive(const fs::path& src, const fs::path& dst) {
  note("copy", src, dst);
  if (copy_error) return *copy_error;
  if (taken(dst)) return exists_error();
  std::ifstream in(src, std::ios::binary);
  if (!in) return fail("No such file or directory (os error 2)");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes.resize(bytes.size() - std::min<std::uint64_t>(short_copy_bytes, bytes.size()));
  std::ofstream out(dst, std::ios::binary);
  out << bytes;
  if (!out) return fail("Input/output error (os error 5)");
  return static_cast<std::uint64_t>(bytes.size());
}

Result<void> FakeFileOps::remove_file(const fs::path& path) {
  note("remove", path);
  if (remove_fails_for && *remove_fails_for == path)
    return remove_error ? *remove_error : fail("Operation not permitted (os error 1)");
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(path, ec))) return fail("Is a directory (os error 21)");
  if (!fs::remove(path, ec)) return fail(ec ? ec.message() : "No such file or directory (os error 2)");
  return ok();
}

Result<void> FakeFileOps::remove_file_in(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) {
    note("remove", folder / name);
    return fail("Not a directory (os error 20)");
  }
  return remove_file(folder / name);
}

}  // namespace tovali
