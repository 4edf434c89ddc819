/*
 * Keeps waiting cloud events in a JSON file in the data folder, with a copy in memory that spares
 * most calls a read. known_ holds the rows, known_text_ the JSON of the row at the same index, and
 * known_dir_ the folder they belong to; when it is unset, the next use reads the file. Public
 * methods take mu_, and those ending in _locked expect it to be held. A change is made in memory
 * first, then commit_locked writes the whole file. Rows are handed out as copies and found again
 * by value, so others may be added in between.
 */
#include "core/account/queue.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/app/app.h"
#include "util/record_fields.h"

namespace tovali {
namespace {

// These keys are the format of the saved file: after a rename, rows already on disk no longer
// match.
const RecordFields<QueuedEvent> kQueuedEventFields{"QueuedEvent",
                                                   {
                                                       {"table", &QueuedEvent::table},
                                                       {"payload", &QueuedEvent::payload},
                                                       {"attempts", &QueuedEvent::attempts},
                                                       {"enqueuedAtSecs", &QueuedEvent::enqueued_at_secs},
                                                       {"nextRetrySecs", &QueuedEvent::next_retry_secs},
                                                   },
                                                   RecordReader::Form::Object};

// The cap's drops are silent to the user, so the log counts every one.
void log_drop(std::uint64_t total) {
  std::fprintf(stderr,
               "tovali: event queue full (%zu events): dropped the oldest waiting event (%llu dropped since start)\n",
               kEventQueueLimit, static_cast<unsigned long long>(total));
  std::fflush(stderr);
}

}  // namespace

Json to_json(const QueuedEvent& e) { return kQueuedEventFields.to_json(e); }

Result<std::vector<QueuedEvent>> parse_event_queue(std::string_view text) {
  return read_record_list<QueuedEvent>(text, [](const Json& v) { return kQueuedEventFields.read(v); });
}

std::string serialize_event_queue(const std::vector<QueuedEvent>& rows) {
  Json arr = Json::array();
  for (const auto& r : rows) arr.push_back(to_json(r));
  return to_compact_json(arr);
}

// Builds both lists together, which keeps row i and text i the same event. Code that changes one
// list must change the other in the same step, or commit_locked writes stale text.
void EventQueue::set_rows_locked(std::vector<QueuedEvent> rows) {
  known_ = std::move(rows);
  known_text_.clear();
  known_text_.reserve(known_.size());
  for (const auto& r : known_) known_text_.push_back(to_compact_json(to_json(r)));
}

void EventQueue::load_locked(const std::filesystem::path& dir) {
  // A rejected file counts as empty, but is kept aside first so the next
  // rewrite cannot erase what it held.
  auto rows = app_.saved.event_queue.load<std::vector<QueuedEvent>>(app_, dir, utf8_text(parse_event_queue));
  set_rows_locked(rows ? std::move(*rows) : std::vector<QueuedEvent>());
  // Set even when nothing could be loaded, so a missing file counts as a known empty queue and is
  // not looked for on each call.
  known_dir_ = dir;
}

void EventQueue::know_locked(const std::filesystem::path& dir) {
  // Changes made to the file by other means go unnoticed here; load and snapshot read it each
  // time.
  if (known_dir_ != dir) load_locked(dir);
}

void EventQueue::erase_locked(std::size_t at, std::size_t n) {
  // Removes rows at to at + n - 1 from both lists. The range must lie within them; n = 0 removes
  // nothing.
  known_.erase(known_.begin() + static_cast<std::ptrdiff_t>(at), known_.begin() + static_cast<std::ptrdiff_t>(at + n));
  known_text_.erase(known_text_.begin() + static_cast<std::ptrdiff_t>(at),
                    known_text_.begin() + static_cast<std::ptrdiff_t>(at + n));
}

Result<void> EventQueue::commit_locked(const std::filesystem::path& dir) {
  // The compact array is its compact rows joined by commas.
  std::size_t size = 2 + known_text_.size();
  for (const auto& t : known_text_) size += t.size();
  std::string text;
  text.reserve(size);
  text += '[';
  for (std::size_t i = 0; i < known_text_.size(); ++i) {
    if (i) text += ',';
    text += known_text_[i];
  }
  text += ']';
  auto r = app_.saved.event_queue.save_text_to(app_, dir, text);
  // A failed write may or may not have replaced the file: read it next time.
  if (r.ok()) known_dir_ = dir;
  else known_dir_.reset();
  return r;
}

std::optional<std::size_t> EventQueue::find_locked(const QueuedEvent& row) const {
  // Compares whole rows, so a row whose attempts or retry time has changed since it was copied is
  // no longer found. Of equal rows the first is taken, and either would do.
  auto at = std::find(known_.begin(), known_.end(), row);
  if (at == known_.end()) return std::nullopt;
  return static_cast<std::size_t>(at - known_.begin());
}

std::vector<QueuedEvent> EventQueue::load(const std::filesystem::path& dir) {
  std::lock_guard lock(mu_);
  load_locked(dir);
  return known_;
}

Result<void> EventQueue::save(const std::filesystem::path& dir, const std::vector<QueuedEvent>& rows) {
  std::lock_guard lock(mu_);
  // Memory changes before the write. If the write fails, known_dir_ is unset and these rows are
  // replaced by what the file holds at the next use.
  set_rows_locked(rows);
  return commit_locked(dir);
}

void EventQueue::enqueue(const std::filesystem::path& dir, std::string table, Json payload, std::uint64_t now) {
  std::lock_guard lock(mu_);
  know_locked(dir);
  // No attempts yet, and a retry time of now, so the row is due at once.
  known_.push_back(QueuedEvent{std::move(table), std::move(payload), 0, now, now});
  known_text_.push_back(to_compact_json(to_json(known_.back())));
  // The comparison keeps the unsigned subtraction from wrapping on a short queue. The excess is 1
  // for a full queue, and more if the loaded file was already over the limit.
  const std::size_t excess = known_.size() > kEventQueueLimit ? known_.size() - kEventQueueLimit : 0;
  // New rows go to the back, so the front holds the oldest.
  erase_locked(0, excess);
  // Only a row that reached the file pushed another out.
  if (commit_locked(dir).ok() && excess > 0) {
    dropped_ += excess;
    log_drop(dropped_);
  }
}

std::size_t EventQueue::count(const std::filesystem::path& dir) {
  std::lock_guard lock(mu_);
  know_locked(dir);
  return known_.size();
}

std::optional<std::uint64_t> EventQueue::next_retry_after(const std::filesystem::path& dir, std::uint64_t now) {
  std::lock_guard lock(mu_);
  know_locked(dir);
  std::optional<std::uint64_t> soonest;
  for (const auto& row : known_) {
    // One row already due makes the answer none, as there is nothing to wait for; an empty queue
    // gives none too, so callers need count to tell them apart. At now = 100, rows due at 130 and
    // 110 give 110, and a further row due at 90 gives none.
    if (row.next_retry_secs <= now) return std::nullopt;
    if (!soonest || row.next_retry_secs < *soonest) soonest = row.next_retry_secs;
  }
  return soonest;
}

void EventQueue::remove(const std::filesystem::path& dir) {
  std::lock_guard lock(mu_);
  if (app_.saved.event_queue.remove_from(dir).ok()) {
    // With the file gone the queue is known to be empty and needs no read. After a failure its
    // state is uncertain, so the other branch forces one.
    set_rows_locked({});
    known_dir_ = dir;
  } else {
    known_dir_.reset();
  }
}

std::vector<QueuedEvent> EventQueue::snapshot(const std::filesystem::path& dir) {
  std::lock_guard lock(mu_);
  load_locked(dir);
  return known_;
}

bool EventQueue::holds(const std::filesystem::path& dir, const QueuedEvent& row) {
  std::lock_guard lock(mu_);
  know_locked(dir);
  return find_locked(row).has_value();
}

bool EventQueue::settle(const std::filesystem::path& dir, const QueuedEvent& row,
                        const std::optional<QueuedEvent>& updated) {
  std::lock_guard lock(mu_);
  know_locked(dir);
  auto at = find_locked(row);
  // The row may have been removed or pushed out by the cap since it was copied. Nothing is left to
  // settle then, so this counts as success and writes nothing.
  if (!at) return true;
  if (updated) {
    // Replaced in place, so the row keeps its turn in the order that decides which is dropped
    // first.
    known_[*at] = *updated;
    known_text_[*at] = to_compact_json(to_json(*updated));
  } else {
    erase_locked(*at, 1);
  }
  // False means the write failed; the file is read again at the next use, and the row may come
  // back as it was before.
  return commit_locked(dir).ok();
}

void EventQueue::finish_flush(const std::filesystem::path& dir) {
  std::lock_guard lock(mu_);
  // Writes the file even if no row changed. A failure is not reported, but commit_locked then
  // makes the next use read the file again.
  know_locked(dir);
  (void)commit_locked(dir);
}

std::uint64_t EventQueue::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

}  // namespace tovali
