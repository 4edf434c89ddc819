/*
 * Wraps the real file operations with a log, a hook and scripted errors. Most steps record
 * themselves, run the hook, check for a scripted error and only then touch the disk, so a refused
 * step is still logged and a hook can alter the folders just before the real call. The mutex
 * covers the log alone; the scripted fields are read without it.
 */
#include "platform/fake/fake_file_ops.h"

namespace tovali {
namespace fs = std::filesystem;

void FakeFileOps::note(std::string op, const fs::path& a, const fs::path& b) {
  std::lock_guard lock(mu_);
  calls_.push_back({std::move(op), a, b});
}

void FakeFileOps::hook(const std::string& op, const fs::path& path) {
  // A copy: the hook may replace itself while it runs.
  auto run = before;
  // Runs without mu_ held, so a hook may call calls() or further file operations.
  if (run) run(op, path);
}

std::vector<FakeFileOps::Call> FakeFileOps::calls() {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> FakeFileOps::ops() {
  std::vector<std::string> out;
  // Goes through calls() for a locked copy; taking mu_ here as well would deadlock.
  for (const auto& c : calls()) out.push_back(c.op);
  return out;
}

Result<void> FakeFileOps::create_dirs(const fs::path& dir) {
  note("create_dirs", dir);
  hook("create_dirs", dir);
  if (create_dirs_error) return *create_dirs_error;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return ok();
}

Result<Dir> FakeFileOps::open_dir(const fs::path& base, const std::vector<std::string>& below, bool create) {
  fs::path p = base;
  for (const auto& c : below) p /= c;
  // Here the hook comes before the log entry, and an open without create is not logged at all.
  hook("open_dir", p);
  // Making missing folders is this fake's "create_dirs" step.
  if (create) {
    note("create_dirs", p);
    if (create_dirs_error) return *create_dirs_error;
  }
  return open_dir_beneath(base, below, create);
}

Result<HeldFile> FakeFileOps::open_file(const Dir& dir, const std::string& name) {
  hook("open_file", dir.path_of(name));
  return open_file_at(dir, name);
}

Result<void> FakeFileOps::rename_noreplace(const Dir& from, const std::string& from_name, const Dir& to,
                                           const std::string& to_name) {
  note("rename", from.path_of(from_name), to.path_of(to_name));
  // Runs ahead of the refusal checks, so a hook can still set or clear rename_error for this very
  // rename.
  hook("rename", from.path_of(from_name));
  // Like a real cross-device or unsupported rename: within one folder a
  // rename always works, so the copy path can name its temporary file.
  if (rename_error && from.path() != to.path()) return *rename_error;
  // The permission that refuses a removal refuses a rename away as well.
  if (remove_fails_for && *remove_fails_for == from.path_of(from_name))
    return remove_error ? *remove_error : fail("Operation not permitted (os error 1)");
  return rename_noreplace_at(from, from_name, to, to_name);
}

Result<void> FakeFileOps::link(const Dir& from, const std::string& from_name, const Dir& to,
                               const std::string& to_name) {
  note("link", from.path_of(from_name), to.path_of(to_name));
  hook("link", from.path_of(from_name));
  if (link_error) return *link_error;
  return link_at(from, from_name, to, to_name);
}

Result<std::uint64_t> FakeFileOps::copy_exclusive(const HeldFile& src, const Dir& to, const std::string& name,
                                                  const std::function<bool()>& keep_going) {
  // The source is a held file rather than a path, so the first path stays empty and the target
  // goes in the second.
  note("copy", {}, to.path_of(name));
  hook("copy", to.path_of(name));
  if (copy_error) return *copy_error;
  auto copied = copy_held_exclusive(src, to, name, keep_going, short_copy_bytes);
  return copied;
}

Result<void> FakeFileOps::remove_file(const Dir& dir, const std::string& name) {
  fs::path path = dir.path_of(name);
  note("remove", path);
  hook("remove", path);
  // Compares paths as written without resolving them: a scripted /a/./b does not match /a/b.
  if (remove_fails_for && *remove_fails_for == path)
    return remove_error ? *remove_error : fail("Operation not permitted (os error 1)");
  return remove_file_at(dir, name);
}

Result<void> FakeFileOps::sync(const Dir& dir) {
  // A sync reaches the hook but leaves no entry in calls().
  hook("sync", dir.path());
  return sync_dir_fd(dir);
}

Result<void> FakeFileOps::remove_file_in(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is refused like a plain file. A
  // missing folder has another type as well and gets the same error.
  if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) {
    note("remove", folder / name);
    return fail("Not a directory (os error 20)");
  }
  TOVALI_TRY_ASSIGN(const Dir dir, open_dir_beneath(folder, {}, false));
  // Logs the removal itself, so this path adds no entry of its own and avoids a duplicate.
  return remove_file(dir, name);
}

}  // namespace tovali
