#include "core/account/queue.h"

#include <cerrno>
#include <cstdio>

#include "core/app/app.h"
#include "util/record_reader.h"

namespace tovali {
namespace {

Result<QueuedEvent> read_row(const Json& v) {
  if (!v.is_object()) return fail("invalid type: " + describe_json_value(v) + ", expected struct QueuedEvent");
  QueuedEvent e;
  RecordReader rd(v, "QueuedEvent");
  rd.text("table", e.table);
  auto payload = v.find("payload");
  rd.u32("attempts", e.attempts);
  rd.u64("enqueuedAtSecs", e.enqueued_at_secs);
  rd.u64("nextRetrySecs", e.next_retry_secs);
  TOVALI_TRY(rd.finish());
  if (payload == v.end()) return fail("missing field `payload` of struct QueuedEvent");
  e.payload = *payload;
  return e;
}

void trim_front(std::vector<QueuedEvent>& rows, std::uint64_t& dropped) {
  if (rows.size() <= kEventQueueLimit) return;
  std::size_t excess = rows.size() - kEventQueueLimit;
  rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(excess));
  dropped += excess;
}

}  // namespace

Json to_json(const QueuedEvent& e) {
  Json j = Json::object();
  j["table"] = e.table;
  j["payload"] = e.payload;
  j["attempts"] = e.attempts;
  j["enqueuedAtSecs"] = e.enqueued_at_secs;
  j["nextRetrySecs"] = e.next_retry_secs;
  return j;
}

Result<std::vector<QueuedEvent>> parse_event_queue(std::string_view text) {
  return read_record_list<QueuedEvent>(text, read_row);
}

std::string serialize_event_queue(const std::vector<QueuedEvent>& rows) {
  Json arr = Json::array();
  for (const auto& r : rows) arr.push_back(to_json(r));
  return to_compact_json(arr);
}

std::vector<QueuedEvent> EventQueue::load_locked(const std::filesystem::path& dir) {
  // A rejected file counts as empty, but is kept aside first so the next
  // rewrite cannot erase what it held.
  auto rows = app_.saved.event_queue.load<std::vector<QueuedEvent>>(app_, dir, utf8_text(parse_event_queue));
  std::vector<QueuedEvent> out = rows ? std::move(*rows) : std::vector<QueuedEvent>();
  remember_count(dir, out.size());
  return out;
}

Result<void> EventQueue::write_locked(const std::filesystem::path& dir, const std::vector<QueuedEvent>& rows) {
  auto r = app_.saved.event_queue.save_text_to(app_, dir, serialize_event_queue(rows));
  // A failed write may or may not have replaced the file: read it next time.
  if (r.ok()) remember_count(dir, rows.size());
  else counted_dir_.reset();
  return r;
}

void EventQueue::remember_count(const std::filesystem::path& dir, std::size_t rows) {
  counted_dir_ = dir;
  counted_ = rows;
}

std::vector<QueuedEvent> EventQueue::load(const std::filesystem::path& dir) {
  std::lock_guard lock(mu_);
  return load_locked(dir);
}

Result<void> EventQueue::save(const std::filesystem::path& dir, const std::vector<QueuedEvent>& rows) {
  std::lock_guard lock(mu_);
  return write_locked(dir, rows);
}

void EventQueue::enqueue(const std::filesystem::path& dir, std::string table, Json payload, std::uint64_t now) {
  std::lock_guard lock(mu_);
  auto rows = load_locked(dir);
  rows.push_back(QueuedEvent{std::move(table), std::move(payload), 0, now, now});
  std::uint64_t dropped = 0;
  trim_front(rows, dropped);
  // Only a row that reached the file counts as appended, so a flush never
  // mistakes an older row for it.
  if (write_locked(dir, rows).ok()) {
    ++appends_;
    dropped_ += dropped;
  }
}

std::size_t EventQueue::count(const std::filesystem::path& dir) {
  std::lock_guard lock(mu_);
  if (counted_dir_ == dir) return counted_;
  return load_locked(dir).size();
}

void EventQueue::remove(const std::filesystem::path& dir) {
  std::lock_guard lock(mu_);
  if (std::remove((dir / kEventQueueFile).c_str()) == 0 || errno == ENOENT) remember_count(dir, 0);
  else counted_dir_.reset();
}

EventQueue::Snapshot EventQueue::snapshot(const std::filesystem::path& dir) {
  std::lock_guard lock(mu_);
  return Snapshot{load_locked(dir), appends_};
}

void EventQueue::write_back(const std::filesystem::path& dir, const Snapshot& snap, std::vector<QueuedEvent> kept) {
  std::lock_guard lock(mu_);
  std::uint64_t added = appends_ - snap.appends;
  if (added > 0) {
    auto current = load_locked(dir);
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(added, current.size()));
    kept.insert(kept.end(), std::make_move_iterator(current.end() - static_cast<std::ptrdiff_t>(take)),
                std::make_move_iterator(current.end()));
  }
  trim_front(kept, dropped_);
  (void)write_locked(dir, kept);
}

std::uint64_t EventQueue::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

}  // namespace tovali
