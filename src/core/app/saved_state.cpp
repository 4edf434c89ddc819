/*
 * Writes, deletes and sets aside the state files, and keeps the outcome of the last write. Writes
 * end in note_outcome, which stores a failure twice: last_error_ belongs to the save lock and
 * decides what is logged, while failure_ has its own lock so a status query need not wait for a
 * running write. A blocked file is refused before its bytes are touched.
 */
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

// Call with lock_ held. The block outranks a failed text: for a blocked file an empty view goes
// down, and write_text_locked refuses before looking at it.
Result<void> SavedFile::write_locked(App& app, const std::filesystem::path& dir, const Result<std::string>& text) {
  if (!blocked_ && !text.ok()) return note_outcome(text.error());
  return write_text_locked(app, dir, text.ok() ? std::string_view(*text) : std::string_view());
}

// The text is written where it lies: a long list is not copied first.
Result<void> SavedFile::write_text_locked(App& app, const std::filesystem::path& dir, std::string_view text) {
  if (blocked_) return note_outcome(fail(*blocked_));
  auto path = dir / name_;
  Result<void> r = ok();
  {
    // Released before note_outcome logs, so a thread waiting to hold the fence alone waits for the
    // write only.
    auto shared = app.saved.fence.share();
    r = app.platform.state_writer ? app.platform.state_writer->replace(path, text, mode_)
                                  : write_text_file(path, text, mode_);
  }
  return note_outcome(std::move(r));
}

Result<void> SavedFile::save_pieces_to(App& app, const std::filesystem::path& dir, const TextPieces& pieces) {
  std::lock_guard save(lock_);
  // A stand-in writer takes whole texts.
  if (blocked_ || app.platform.state_writer) {
    // For a blocked file the pieces are never produced; the text stays empty and the call below
    // just reports the block.
    std::string text;
    if (!blocked_) pieces([&](std::string_view piece) { text += piece; });
    return write_text_locked(app, dir, text);
  }
  Result<void> r = ok();
  {
    auto shared = app.saved.fence.share();
    r = write_text_file_from(dir / name_, pieces, mode_);
  }
  return note_outcome(std::move(r));
}

// Call with lock_ held, as last_error_ has no other guard. Two failures in a row with the same
// message log one line, and the next success logs "saved again" once.
Result<void> SavedFile::note_outcome(Result<void> r) {
  {
    std::lock_guard look(failure_lock_);
    if (r.ok()) failure_.reset();
    else failure_ = r.error().message;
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

// Runs under the lock_ taken by the load. A successful move clears the block, so the next save can
// create a new file under the old name.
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

std::optional<SavedFiles::Failure> SavedFiles::save_failure() {
  for (SavedFile* f :
       {&settings, &alerts, &scans, &quarantine, &session, &device, &event_queue, &technician_log, &device_profile}) {
    if (auto error = f->save_failure()) return Failure{f->name(), std::move(*error)};
  }
  return std::nullopt;
}

// Takes each failure lock briefly in turn, so the list is not one snapshot across the files.
std::vector<std::string> SavedFiles::failed_files() {
  std::vector<std::string> out;
  for (SavedFile* f :
       {&settings, &alerts, &scans, &quarantine, &session, &device, &event_queue, &technician_log, &device_profile}) {
    if (f->save_failure()) out.push_back(f->name());
  }
  return out;
}

}  // namespace tovali
