#pragma once
// The cloud event queue, "event-queue.json": events waiting for upload,
// oldest first, at most 500. The file is the store of the rows; every change
// rewrites it whole under the queue lock, which is never held across a
// network request and under which no other lock is taken. Only this object
// writes the file (the data folder lock keeps out a second process), so the
// rows are remembered from its own last read or write: the status the page
// polls and the flush's step after each upload never parse the file again.
// A flush reads the file afresh when it starts.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace tovali {

class App;

inline constexpr std::size_t kEventQueueLimit = 500;
inline constexpr const char* kEventQueueFile = "event-queue.json";

struct QueuedEvent {
  std::string table;
  Json payload;
  std::uint32_t attempts = 0;
  std::uint64_t enqueued_at_secs = 0;
  std::uint64_t next_retry_secs = 0;
  bool operator==(const QueuedEvent&) const = default;
};

Json to_json(const QueuedEvent& e);
// The whole file: five required keys per row, unknown keys skipped; any bad
// row rejects the file.
Result<std::vector<QueuedEvent>> parse_event_queue(std::string_view text);
std::string serialize_event_queue(const std::vector<QueuedEvent>& rows);

// The queue file of a data folder and its lock. Reads and writes go through
// the app's saved-state file, so a rejected file is kept aside before it
// counts as empty.
class EventQueue {
 public:
  explicit EventQueue(App& app) : app_(app) {}
  // Missing, unreadable or rejected file: empty.
  std::vector<QueuedEvent> load(const std::filesystem::path& dir);
  Result<void> save(const std::filesystem::path& dir, const std::vector<QueuedEvent>& rows);
  // Appends one row (attempts 0, due at once), dropping the oldest past 500.
  void enqueue(const std::filesystem::path& dir, std::string table, Json payload, std::uint64_t now);
  // Reads the file only when no read or write of `dir` under the lock has
  // left a count behind.
  std::size_t count(const std::filesystem::path& dir);
  // When the soonest waiting row is due, if that is after `now`; none when
  // one is due already or none waits. Reads the file only as `count` does.
  std::optional<std::uint64_t> next_retry_after(const std::filesystem::path& dir, std::uint64_t now);
  // Deletes the file (sign-out); a missing file is fine.
  void remove(const std::filesystem::path& dir);

  // For a flush: the rows as the file holds them now.
  std::vector<QueuedEvent> snapshot(const std::filesystem::path& dir);
  // True while `row` is still waiting: the cap may have pushed it out since
  // the snapshot, and then it is not sent.
  bool holds(const std::filesystem::path& dir, const QueuedEvent& row);
  // The flush is done with `row`, as `snapshot` gave it: the file loses it
  // (`updated` none) or holds `updated` in its place, and is written before
  // the flush sends anything else, so an interrupted flush repeats at most
  // the one upload in flight. The first row equal to `row` is the one: equal
  // rows cannot be told apart, and a row the cap pushed out meanwhile is
  // simply not there. False when the file could not be written.
  bool settle(const std::filesystem::path& dir, const QueuedEvent& row, const std::optional<QueuedEvent>& updated);
  // Rewrites the file as it stands, so a flush always leaves one ("[]" when
  // nothing waits).
  void finish_flush(const std::filesystem::path& dir);

  // Rows the 500 cap pushed out, since this object was made (for tests).
  std::uint64_t dropped() const;

 private:
  // Reads the file into the remembered rows; a rejected file is kept aside
  // and counts as empty.
  void load_locked(const std::filesystem::path& dir);
  // The remembered rows are those of `dir` (read when they were not).
  void know_locked(const std::filesystem::path& dir);
  void set_rows_locked(std::vector<QueuedEvent> rows);
  void erase_locked(std::size_t at, std::size_t n);
  // Writes the remembered rows to the file of `dir`; on a failure they are
  // forgotten, so the next change starts from whatever the file holds.
  Result<void> commit_locked(const std::filesystem::path& dir);
  std::optional<std::size_t> find_locked(const QueuedEvent& row) const;
  App& app_;
  mutable std::mutex mu_;  // event_queue_lock
  // The rows of the file of `known_dir_` and each one's compact text, so a
  // rewrite only joins them; none when the file's state is not known
  // (nothing read yet, or a write or removal that failed midway).
  std::optional<std::filesystem::path> known_dir_;
  std::vector<QueuedEvent> known_;
  std::vector<std::string> known_text_;
  std::uint64_t dropped_ = 0;
};

}  // namespace tovali
