#include "core/app/saved_state.h"

#include <cstdio>

#include "core/app/app.h"
#include "core/app/audit_log.h"
#include "util/files.h"
#include "util/text.h"

namespace tovali {
namespace {

void log_line(const std::string& line) {
  std::fprintf(stderr, "tovali: %s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

std::optional<std::filesystem::path> SavedFile::folder(App& app) { return app.data_dir(); }

Result<void> SavedFile::remove_from(const std::filesystem::path& dir) {
  std::lock_guard save(lock_);
  const auto path = dir / name_;
  auto removed = remove_path(path);
  if (removed.ok() || removed.error().code == error_code::kMissing) return ok();
  return fail("Could not remove " + path_to_text(path) + ": " + removed.error().message);
}

Result<void> SavedFile::write_locked(App& app, const std::filesystem::path& dir, const Result<std::string>& text) {
  Result<void> r = ok();
  if (blocked_) {
    r = fail(*blocked_);
  } else if (!text.ok()) {
    r = text.error();
  } else {
    auto path = dir / name_;
    r = app.platform.state_writer ? app.platform.state_writer->replace(path, *text, mode_)
                                  : write_text_file(path, *text, mode_);
  }
  if (r.ok()) {
    if (last_error_) log_line(name_ + " saved again");
    last_error_.reset();
    return r;
  }
  // One line per new failure, not one per retry of the same one.
  if (last_error_ != r.error().message) log_line("could not save " + name_ + ": " + r.error().message);
  last_error_ = r.error().message;
  return r;
}

void SavedFile::set_aside(App& app, const std::filesystem::path& dir, const std::string& reason) {
  auto path = dir / name_;
  std::uint64_t now = app.now_secs();
  if (auto kept = keep_aside(path, now)) {
    blocked_.reset();
    kept_aside_ = *kept;
    std::string kept_text = path_to_text(*kept);
    log_line(name_ + " could not be used (" + reason + "); kept aside as " + kept_text);
    append_audit_log(dir, now, kAuditKeptAside, kept_text);
    return;
  }
  blocked_ = "Could not read " + name_ + " (" + reason +
             "); it is left as it is and will not be overwritten until it can be read.";
  log_line(*blocked_);
}

}  // namespace tovali
