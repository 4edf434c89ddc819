#pragma once
// The cloud event queue, "event-queue.json": events waiting for upload,
// oldest first, at most 500. The file is the only store of the rows; every
// change reads it and rewrites it whole under the queue lock, which is never
// held across a network request and under which no other lock is taken.
// Only this object writes the file (the data folder lock keeps out a second
// process), so the row count is remembered from its own last read or write
// and the status the page polls never parses the file again.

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
  // Deletes the file (sign-out); a missing file is fine.
  void remove(const std::filesystem::path& dir);

  // For a flush: the rows as they stand, and the append count at that moment.
  struct Snapshot {
    std::vector<QueuedEvent> rows;
    std::uint64_t appends = 0;
  };
  Snapshot snapshot(const std::filesystem::path& dir);
  // Writes `kept` followed by every row appended since `snapshot`, trimmed to
  // the newest 500.
  void write_back(const std::filesystem::path& dir, const Snapshot& snapshot, std::vector<QueuedEvent> kept);

  // Rows the 500 cap pushed out, since this object was made (for tests).
  std::uint64_t dropped() const;

 private:
  std::vector<QueuedEvent> load_locked(const std::filesystem::path& dir);
  Result<void> write_locked(const std::filesystem::path& dir, const std::vector<QueuedEvent>& rows);
  void remember_count(const std::filesystem::path& dir, std::size_t rows);
  App& app_;
  mutable std::mutex mu_;  // event_queue_lock
  // Rows in the file of `counted_dir_`; none when the file's state is not
  // known (nothing read yet, or a write or removal that failed midway).
  std::optional<std::filesystem::path> counted_dir_;
  std::size_t counted_ = 0;
  std::uint64_t appends_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace tovali
