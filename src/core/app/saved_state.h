#pragma once
// Saved state: the one way every state file in the data folder is written
// and read back. A `SavedFile` stands for one file mirrored by one AppState
// field; App holds one per file (`app.saved.alerts`, `app.saved.session`...).
//
// After a change to the field, with no state lock held:
//
//   Result<void> r = app.saved.alerts.save(app, app.state.alerts, alerts_list_text);
//
// A change that must not stand unless it reached the disk (a setting):
//
//   auto r = app.saved.settings.change_and_save(app, app.state.settings,
//                                               [&](Settings& s) { s.x = y; }, settings_text);
//
// At start-up, before `data_dir` is set:
//
//   if (auto list = app.saved.alerts.load(app, dir, read_alerts_file)) app.state.alerts.set(std::move(*list));
//
// What it promises:
// - Saves of one file run one at a time under its save lock, each writing a
//   copy of the field taken inside that lock (field lock held only for the
//   copy), so the file always ends up holding the latest state.
// - The write is atomic (temporary file, fsync, rename). Its error is
//   returned and written to standard error; the next save writes the whole
//   state again, so a list that failed to save is retried then.
// - Without a data folder nothing is written and the save succeeds: the
//   state lives in memory for the run.
// - "Missing" means the file does not exist, nothing else. A file that
//   exists but cannot be read or parsed is renamed aside
//   ("<name>.corrupt-<secs>") with one line on standard error and one audit
//   line naming the kept copy. When it cannot even be moved, it is left as
//   it is and every later save of it fails instead of writing over it.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "util/files.h"
#include "util/guarded.h"
#include "util/result.h"
#include "util/text.h"

namespace tovali {

class App;

// Start-up's vault pass removes the temporary files that interrupted
// writes left in the data folder. It runs after the window shows, while
// other state files are being saved, and a write in flight would lose its
// temporary file to it; so every write shares this fence and the pass
// holds it alone. The thread holding it alone writes through it.
class WriteFence {
 public:
  class Alone {
   public:
    explicit Alone(WriteFence& f) : f_(f) {
      f_.mu_.lock();
      f_.owner_ = std::this_thread::get_id();
    }
    ~Alone() {
      f_.owner_ = std::thread::id();
      f_.mu_.unlock();
    }
    Alone(const Alone&) = delete;
    Alone& operator=(const Alone&) = delete;

   private:
    WriteFence& f_;
  };
  // Held for the length of one write.
  std::shared_lock<std::shared_mutex> share() {
    if (owner_.load() == std::this_thread::get_id()) return {};
    return std::shared_lock(mu_);
  }

 private:
  std::shared_mutex mu_;
  std::atomic<std::thread::id> owner_{};
};

class SavedFile {
 public:
  explicit SavedFile(std::string name, unsigned mode = 0644) : name_(std::move(name)), mode_(mode) {}
  SavedFile(const SavedFile&) = delete;
  SavedFile& operator=(const SavedFile&) = delete;

  const std::string& name() const { return name_; }

  // Writes `to_text(copy of field)`. `to_text` returns std::string or
  // Result<std::string> (a file that is protected before it is written).
  template <class T, class ToText>
  Result<void> save(App& app, Guarded<T>& field, ToText&& to_text) {
    std::lock_guard save(lock_);
    if (held_) return fail(held_text());
    auto dir = folder(app);
    T copy = field.copy();
    if (!dir) return ok();
    return write_locked(app, *dir, std::forward<ToText>(to_text)(copy));
  }

  // Applies `change` and saves the result as one step. When the write
  // fails, the field is put back as it was (unless another writer changed
  // it meanwhile) and the error is returned.
  template <class T, class Change, class ToText>
  Result<void> change_and_save(App& app, Guarded<T>& field, Change&& change, ToText&& to_text) {
    std::lock_guard save(lock_);
    if (held_) return fail(held_text());
    auto dir = folder(app);
    T before{}, after{};
    field.with([&](T& v) {
      before = v;
      std::forward<Change>(change)(v);
      after = v;
    });
    if (!dir) return ok();
    auto written = write_locked(app, *dir, std::forward<ToText>(to_text)(after));
    if (!written.ok()) {
      field.with([&](T& v) {
        if (v == after) v = before;
      });
    }
    return written;
  }

  // Reads and parses the file from `dir`. None when it is missing or was
  // set aside (see above); `parse` takes the bytes and returns Result<T>.
  template <class T, class Parse>
  std::optional<T> load(App& app, const std::filesystem::path& dir, Parse&& parse) {
    return take<T>(app, dir, [&](std::string&& bytes) { return std::forward<Parse>(parse)(std::string_view(bytes)); });
  }
  // The same, with `parse` taking the bytes (std::string&&) to keep them:
  // a long list can then hold the file's own text instead of a copy.
  template <class T, class Parse>
  std::optional<T> take(App& app, const std::filesystem::path& dir, Parse&& parse) {
    std::lock_guard save(lock_);
    kept_aside_.reset();
    auto bytes = read_file_checked(dir / name_);
    if (!bytes.ok()) {
      set_aside(app, dir, bytes.error().message);
      return std::nullopt;
    }
    if (!bytes->has_value()) return std::nullopt;
    auto parsed = std::forward<Parse>(parse)(std::move(**bytes));
    if (!parsed.ok()) {
      set_aside(app, dir, parsed.error().message);
      return std::nullopt;
    }
    blocked_.reset();
    return std::move(parsed).value();
  }

  // While the file is still being read after start-up, `save` and
  // `change_and_save` fail: the field does not hold what the file does
  // yet, and writing it would lose the rest. The loader's own writes
  // (save_text_to) go through.
  void hold_saves() { held_ = true; }
  void release_saves() { held_ = false; }

  // Writes `text` to the file in `dir` under the save lock: the start-up
  // pass, which runs before `data_dir` is set.
  Result<void> save_text_to(App& app, const std::filesystem::path& dir, std::string_view text) {
    std::lock_guard save(lock_);
    return write_text_locked(app, dir, text);
  }

  // The same for a long file handed out in pieces (a list of 100,000
  // items), written as it comes instead of joined first.
  Result<void> save_pieces_to(App& app, const std::filesystem::path& dir, const TextPieces& pieces);

  // Deletes the file in `dir` under the save lock (sign-out); a missing
  // file is fine.
  Result<void> remove_from(const std::filesystem::path& dir);

  // The copy that the last load set aside, when it did (none otherwise): a
  // reader that can take back part of a damaged file reads it from there.
  std::optional<std::filesystem::path> kept_aside() {
    std::lock_guard save(lock_);
    return kept_aside_;
  }

  // True while a file that could not be set aside blocks every save.
  bool blocked() {
    std::lock_guard save(lock_);
    return blocked_.has_value();
  }

  // The error of the last save when it failed; none once a save worked (or
  // before any). Does not wait for a save that is running.
  std::optional<std::string> save_failure() {
    std::lock_guard look(failure_lock_);
    return failure_;
  }

 private:
  std::optional<std::filesystem::path> folder(App& app);
  Result<void> write_locked(App& app, const std::filesystem::path& dir, const Result<std::string>& text);
  Result<void> write_text_locked(App& app, const std::filesystem::path& dir, std::string_view text);
  Result<void> note_outcome(Result<void> r);
  void set_aside(App& app, const std::filesystem::path& dir, const std::string& reason);
  std::string held_text() const { return name_ + " has not been read yet, so it is not written over."; }

  const std::string name_;
  const unsigned mode_;
  std::mutex lock_;
  std::optional<std::string> blocked_;     // why the file on disk must not be replaced
  std::optional<std::string> last_error_;  // the last failed write, logged once
  std::optional<std::filesystem::path> kept_aside_;
  std::mutex failure_lock_;  // taken alone, for the status reply
  std::optional<std::string> failure_;
  std::atomic<bool> held_{false};
};

// Every state file of the data folder. Secrets and device data are private (0600).
struct SavedFiles {
  SavedFile settings{"settings.json"};
  SavedFile alerts{"alerts.json"};
  SavedFile scans{"scans.json"};
  SavedFile quarantine{"quarantine.json"};
  SavedFile session{"account-session.json", 0600};
  SavedFile device{"account-device.json", 0600};
  SavedFile event_queue{"event-queue.json", 0600};
  SavedFile technician_log{"technician-log.json"};
  SavedFile device_profile{"device-profile.json", 0600};
  WriteFence fence;

  struct Failure {
    std::string file;
    std::string error;
  };
  // The first file, in the order above, whose last save failed.
  std::optional<Failure> save_failure();
  // The names of all of them, in that order.
  std::vector<std::string> failed_files();
};

// Wraps a parser of text so that bytes that are not UTF-8 are refused
// before it runs.
template <class Parse>
auto utf8_text(Parse parse) {
  return [parse](std::string_view bytes) -> decltype(parse(bytes)) {
    if (!is_valid_utf8(bytes)) return fail("stream did not contain valid UTF-8");
    return parse(bytes);
  };
}

}  // namespace tovali
