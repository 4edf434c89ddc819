#include "core/shield/watch/watcher.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "core/account/events.h"
#include "core/app/app.h"
#include "core/app/settings.h"
#include "core/shield/watch/alerts.h"
#include "core/shield/scan/scanner.h"
#include "util/dir_fd.h"
#include "util/files.h"
#include "util/text.h"
#include "util/walk.h"

namespace tovali {
namespace fs = std::filesystem;
namespace {

const SizeNeeded no_sizes = [](const std::string&) { return false; };

// A restored file may reach its folder after the poll that first sees its
// mark has taken its listing; the mark waits this many polls for it.
constexpr int kMarkPolls = 3;

// The last component of a snapshot path (never ends in a separator), as
// lossy text.
std::string file_name_text(std::string_view path) {
  auto slash = path.rfind('/');
  return utf8_lossy(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Folders are the user's own: created with the usual permissions, failures
// ignored.
void create_user_folder(const fs::path& folder) { (void)create_dirs(folder, 0777); }

void log_fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "tovali: watcher: %s: %s\n", what, detail.c_str());
}

// Runs `fn`; a fault in it is logged and swallowed, so the watcher goes on.
template <class F>
bool contained(const char* what, F&& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    log_fault(what, e.what());
  } catch (...) {
    log_fault(what, "unknown fault");
  }
  return false;
}

}  // namespace

bool is_skipped_dir_name(std::string_view name) {
  std::string lower = ascii_lower(name);
  return std::find(SKIPPED_DIR_NAMES.begin(), SKIPPED_DIR_NAMES.end(), lower) != SKIPPED_DIR_NAMES.end();
}

namespace {

// The walk behind every snapshot. `visit(path, size_of)` is called for each
// regular file in walk order with the path (a buffer reused between calls)
// and a function that stats the file for its size (none when it has gone or
// is no longer a regular file); it returns whether the file is recorded,
// and only recorded files count toward the limit.
// `memo`: what the last poll's walk of this folder listed, so that folders
// that have not changed are not listed again.
template <class Visit>
void walk_folder(const fs::path& folder, Visit&& visit, FolderMemo* memo = nullptr) {
  // The watched folder itself may be a link (a Downloads folder on another
  // disk); below it no link is followed. Links, FIFOs, sockets and devices
  // are never recorded: opening a FIFO would block the watcher for ever.
  WalkOptions options;
  options.max_depth = kSnapshotMaxEnterDepth;
  options.max_files = kSnapshotMaxFiles;
  options.skip_folder = [](std::string_view name) { return name.starts_with('.') || is_skipped_dir_name(name); };
  options.memo = memo;
  (void)walk_files(folder, options, [&](WalkedFile& file) {
    auto size_of = [&] { return file.size(); };
    return visit(std::as_const(file.path()), size_of);
  });
}

}  // namespace

FolderSnapshot folder_snapshot(const fs::path& folder) { return folder_snapshot(folder, {}); }

FolderSnapshot folder_snapshot(const fs::path& folder, const SizeNeeded& size_needed) {
  FolderSnapshot out;
  walk_folder(folder, [&](const std::string& path, auto& size_of) {
    std::uint64_t size = 0;
    if (!size_needed || size_needed(path)) {
      auto s = size_of();
      if (!s) return false;
      size = *s;
    }
    out.push_back({path, size});
    return true;
  });
  return out;
}

NotificationText risky_file_notification(std::uint32_t score, const std::string& file_name,
                                         const std::vector<std::string>& flags, bool quarantined, bool failed,
                                         HeldBack held) {
  NotificationText n;
  n.title = quarantined                      ? "Tovali File Shield: risky file quarantined"
            : failed                         ? "Tovali File Shield: risky file could not be quarantined"
            : held == HeldBack::BeingWritten ? "Tovali File Shield: risky file not moved (still being written)"
            : held == HeldBack::Unreadable   ? "Tovali File Shield: risky file not moved (cannot be read)"
                                             : "Tovali File Shield: risky file found";
  n.body = "Risk " + std::to_string(score) + "/100 \u2014 " + file_name + ". " + (flags.empty() ? "" : flags.front());
  return n;
}

NotificationText waiting_for_vault_notification(std::size_t files) {
  NotificationText n;
  n.title = "Tovali File Shield: risky files waiting for quarantine";
  const bool one = files == 1;
  n.body = std::to_string(files) + " more risky " + (one ? "file" : "files") +
           " with the same content as the ones just quarantined " + (one ? "is" : "are") + " still where " +
           (one ? "it was" : "they were") + ". Tovali moves " + (one ? "it" : "them") +
           " into quarantine in a moment; do not open " + (one ? "it" : "them") + " meanwhile.";
  return n;
}

NotificationText first_scan_notification(std::uint64_t total, std::uint64_t high_risk, std::uint64_t quarantined) {
  NotificationText n;
  n.title = "Tovali first scan complete";
  std::string checked = "Checked " + std::to_string(total) + " existing files. ";
  std::string high = std::to_string(high_risk) + " high-risk file(s) ";
  if (quarantined == high_risk)
    n.body = checked + high + "held in quarantine \u2014 review in File Shield.";
  else if (quarantined == 0)
    n.body = checked + high + "found, none moved to quarantine \u2014 review in File Shield.";
  else
    n.body = checked + high + "found, " + std::to_string(quarantined) + " held in quarantine \u2014 review in File Shield.";
  return n;
}

// While it lives (a poll, the first scan, the last moves), the history, the
// alerts and the quarantines are written once, when it ends, rather than
// after every file; also when a fault ends the poll early.
class Watcher::Batch {
 public:
  explicit Batch(Watcher& w) : w_(w) { w_.batching_ = true; }
  ~Batch() {
    contained("batch", [&] { w_.flush_batch(); });
    w_.batching_ = false;
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

 private:
  Watcher& w_;
};

// What one poll sees: the files it does not know yet, with their sizes (a
// path met twice keeps the size seen last), and how many known ones it met.
struct Watcher::View {
  struct Fresh {
    std::string path;
    std::uint64_t size;
  };
  std::vector<Fresh> fresh;
  std::unordered_map<std::string, std::size_t> fresh_at;
  std::size_t known_before = 0, known_seen = 0;
};

Watcher::Watcher(App& app, WatcherOptions options) : app_(app), options_(std::move(options)) {
  app_.watcher.set(this);
}

Watcher::~Watcher() {
  // A copy still running ends first; what it did is recorded and saved.
  contained("moves", [&] {
    Batch batch(*this);
    finish_moves(true);
  });
  app_.watcher.with([this](Watcher*& w) {
    if (w == this) w = nullptr;
  });
}

bool Watcher::sleep(std::chrono::milliseconds d) {
  if (!options_.sleep) {
    std::this_thread::sleep_for(d);
    return true;
  }
  if (!options_.sleep(d)) stopping_ = true;
  return !stopping_;
}

void Watcher::mark_known(const fs::path& path) {
  Mark m;
  m.path = path.native();
  if (auto st = stat_path(path, Links::Follow); st.ok()) {
    m.dev = st->dev;
    m.ino = st->ino;
    m.has_identity = true;
  }
  m.polls_left = kMarkPolls;
  std::lock_guard lock(incoming_mu_);
  incoming_.push_back(std::move(m));
}

void Watcher::take_marks(const std::unordered_map<std::string, std::size_t>& fresh) {
  {
    std::lock_guard lock(incoming_mu_);
    for (auto& m : incoming_) marks_.push_back(std::move(m));
    incoming_.clear();
  }
  std::erase_if(marks_, [&](Mark& m) {
    if (known_.contains(m.path)) return true;
    if (fresh.contains(m.path)) {
      known_.insert_or_assign(m.path, poll_);
      pending_.erase(m.path);
      return true;
    }
    return --m.polls_left < 0;
  });
}

bool Watcher::is_marked(const std::string& path) {
  if (marks_.empty()) return false;
  auto st = stat_path(path, Links::NoFollow);
  if (!st.ok()) return false;
  for (auto it = marks_.begin(); it != marks_.end(); ++it) {
    if (it->has_identity && it->dev == st->dev && it->ino == st->ino) {
      marks_.erase(it);
      return true;
    }
  }
  return false;
}

void Watcher::start() {
  folders_ = watched_folders(app_);
  for (const auto& f : folders_) create_user_folder(f);
  app_.state.watching_path.set(folders_.empty() ? std::nullopt : std::optional<fs::path>(folders_.front()));
  app_.state.watcher_running.set(true);
  for (const auto& f : folders_)
    for (auto& e : folder_snapshot(f, no_sizes)) known_.emplace(std::move(e.path), poll_);
  pending_.clear();
  first_scan(folders_);
}

void Watcher::refresh_folders() {
  auto folders = watched_folders(app_);
  if (folders == folders_) return;
  for (const auto& f : folders) {
    if (std::find(folders_.begin(), folders_.end(), f) != folders_.end()) continue;
    // Files already in a folder that has just become watched are left alone.
    create_user_folder(f);
    for (auto& e : folder_snapshot(f, no_sizes)) known_.emplace(std::move(e.path), poll_);
  }
  folders_ = std::move(folders);
  std::erase_if(memos_, [&](const auto& m) {
    return std::find(folders_.begin(), folders_.end(), fs::path(m.first)) == folders_.end();
  });
  app_.state.watching_path.set(folders_.empty() ? std::nullopt : std::optional<fs::path>(folders_.front()));
}

void Watcher::poll_once() {
  Settings settings = app_.state.settings.copy();
  refresh_folders();

  const std::uint64_t poll = ++poll_;
  Batch batch(*this);
  move_budget_ = options_.move_wait;
  finish_moves(false);
  View view = look(poll, settings.watcher_enabled);
  if (take_new(view, poll, settings.watcher_enabled)) forget_left(view, poll);  // else stopping
  tell_waiting();
}

void Watcher::tell_waiting() {
  const std::size_t files = std::exchange(waiting_, 0);
  if (files == 0 || !app_.platform.notifier || !app_.state.settings.copy().notifications_enabled) return;
  auto n = waiting_for_vault_notification(files);
  (void)app_.platform.notifier->notify(n.title, n.body);
}

Watcher::View Watcher::look(std::uint64_t poll, bool sizes) {
  // The current view, kept in two parts: known files are only stamped with
  // this poll's number (one look-up, no stat, no copy of the path), and the
  // rest, with their sizes, are collected.
  View view;
  view.known_before = known_.size();
  for (const auto& f : folders_) {
    walk_folder(f, [&](const std::string& path, auto& size_of) {
      if (auto it = known_.find(path); it != known_.end()) {
        if (it->second != poll) {
          it->second = poll;
          ++view.known_seen;
        }
        return true;
      }
      std::uint64_t size = 0;
      if (sizes) {
        auto s = size_of();
        if (!s) return false;
        size = *s;
      }
      auto [at, added] = view.fresh_at.try_emplace(path, view.fresh.size());
      if (added) view.fresh.push_back({path, size});
      else view.fresh[at->second].size = size;
      return true;
    }, &memos_[f.native()]);
  }
  return view;
}

bool Watcher::take_new(View& view, std::uint64_t poll, bool enabled) {
  take_marks(view.fresh_at);

  if (!enabled) {
    // Files that appear while the watcher is off are never scanned later.
    for (auto& nf : view.fresh) known_.emplace(std::move(nf.path), poll);
    pending_.clear();
    deferred_.clear();
    return true;
  }
  std::size_t pending_in_view = 0;
  for (const auto& nf : view.fresh) {
    if (stopping_) return false;
    if (known_.contains(nf.path)) continue;  // a restored file, marked above
    // Partial downloads and dot-files stay out of both sets: the finished
    // download appears under a new name.
    if (is_skipped_name(file_name_text(nf.path))) continue;
    auto it = pending_.find(nf.path);
    if (is_marked(nf.path)) {
      if (it != pending_.end()) pending_.erase(it);
      known_.emplace(nf.path, poll);
      continue;
    }
    // An empty file is not yet stable: some browsers create the final
    // name empty and move the finished download over it later.
    if (it != pending_.end() && it->second == nf.size && nf.size > 0) {
      pending_.erase(it);
      known_.emplace(nf.path, poll);
      ScanOutcome o;
      contained("scan", [&] { o = handle(nf.path, true, true, nf.size, true); });
      if (o.deferred) {
        // Looked at again once it holds still and nobody writes it.
        known_.erase(nf.path);
        defer(nf.path, nf.size, o.held);
        ++pending_in_view;
      }
    } else {
      pending_.insert_or_assign(nf.path, nf.size);
      ++pending_in_view;
    }
  }
  if (pending_.size() != pending_in_view)
    std::erase_if(pending_, [&](const auto& entry) { return !view.fresh_at.contains(entry.first); });
  return true;
}

void Watcher::forget_left(const View& view, std::uint64_t poll) {
  // A put-off file that has left is forgotten; one being moved stays known.
  std::erase_if(deferred_, [&](const auto& entry) {
    return !pending_.contains(entry.first) && !known_.contains(entry.first);
  });
  // Forget what has left the view; only a poll at which a known file went
  // missing pays for the sweep.
  if (view.known_seen != view.known_before)
    std::erase_if(known_, [&](const auto& entry) { return entry.second != poll; });
}

void Watcher::run() {
  contained("start", [&] { start(); });
  std::string last_fault;
  while (!stopping_) {
    if (!sleep(kPollInterval)) break;
    try {
      poll_once();
      last_fault.clear();
    } catch (const std::exception& e) {
      // Said once, not every 3 s while the fault lasts.
      if (last_fault != e.what()) log_fault("poll", e.what());
      last_fault = e.what();
    } catch (...) {
      if (last_fault != "unknown fault") log_fault("poll", "unknown fault");
      last_fault = "unknown fault";
    }
  }
}

void Watcher::first_scan(const std::vector<fs::path>& folders) {
  Settings settings = app_.state.settings.copy();
  if (settings.first_scan_done || !settings.watcher_enabled) return;

  std::vector<fs::path> candidates;
  std::unordered_set<std::string> collected;
  // Files the user restored from the vault stay where they put them.
  const std::set<std::string> restored = app_.state.first_scan_skips.copy();
  for (const auto& folder : folders) {
    if (candidates.size() >= kFirstScanMaxFiles) break;
    for (auto& e : folder_snapshot(folder, no_sizes)) {
      if (is_skipped_name(file_name_text(e.path)) || restored.contains(e.path)) continue;
      if (!collected.insert(e.path).second) continue;
      candidates.emplace_back(std::move(e.path));
      if (candidates.size() >= kFirstScanMaxFiles) break;
    }
  }
  // Component by component, as paths compare.
  std::sort(candidates.begin(), candidates.end());
  const std::uint64_t total = candidates.size();

  app_.state.first_scan_total.set(total);
  app_.state.first_scan_scanned.set(0);
  app_.state.first_scan_running.set(true);
  app_.platform.events->emit(kFirstScanEvent);

  std::uint64_t high_risk = 0, quarantined = 0;
  {
    Batch batch(*this);
    for (std::uint64_t i = 1; i <= total; ++i) {
      const fs::path& path = candidates[i - 1];
      // A path gone by now is passed over but still counted.
      if (names_regular_file(path)) {
        contained("first scan", [&] {
          ScanOutcome o = scan_and_alert(path, false, false);
          // Still being written: the polls take it as a new file.
          if (o.deferred) known_.erase(path.native());
          if (o.score >= kHighRiskScore) ++high_risk;
          if (o.quarantined) ++quarantined;
        });
      }
      app_.state.first_scan_scanned.set(i);
      if (i % kFirstScanBatch == 0) {
        flush_batch();
        app_.platform.events->emit(kFirstScanEvent);
        if (!sleep(kFirstScanPause)) {
          // Only a process that is ending stops here; the scan is due again
          // at the next start.
          app_.state.first_scan_running.set(false);
          return;
        }
      }
    }
  }
  // Not saved, not done: the scan is due again at the next start.
  auto saved = change_and_save_settings(app_, [&](Settings& s) {
    s.first_scan_done = true;
    s.first_scan_files = total;
    s.first_scan_high_risk = high_risk;
  });
  if (!saved.ok()) log_fault("first scan not marked done", saved.error().message);

  app_.state.first_scan_running.set(false);
  app_.platform.events->emit(kFirstScanEvent);

  bool notifications = app_.state.settings.copy().notifications_enabled;
  if (notifications && high_risk > 0 && app_.platform.notifier) {
    auto n = first_scan_notification(total, high_risk, quarantined);
    (void)app_.platform.notifier->notify(n.title, n.body);
  }
}

void Watcher::flush_batch() {
  if (!batch_.empty()) {
    auto saved = options_.vault.finish_batch(app_, batch_);
    if (!saved.ok()) log_fault("quarantine list not saved", saved.error().message);
    batch_.clear();
  }
  // The history and the alerts of the batch, each written once (a failed
  // write is logged by the save and retried by the next).
  if (scans_dirty_) (void)save_scans(app_);
  if (alerts_dirty_) (void)save_alerts(app_);
  scans_dirty_ = alerts_dirty_ = false;
}

namespace {

// The vault stopped a copy into another disk because the file changed while
// it was copied (its own code for that case).
bool is_copy_changed(const Error& e) { return e.code == kCopyChangedCode; }

// The move did not start, or was undone, because the file is not as it was
// scanned: a later poll scans and tries it again.
bool move_waits_for_file(const Error& e) {
  return e.code == kBusyCode || e.code == kChangedCode || is_copy_changed(e);
}

// Every vault name for this content in this second is taken (a burst of
// identical files); the next second has new ones.
bool is_vault_full(const Error& e) { return e.code == kVaultFullCode; }

// Another move (the user's own quarantine) is taking this very file into
// the vault: a later poll finds it gone, or free to be handled as usual.
bool moving_into_vault(App& app, const FileIdentity& file) {
  return app.state.vault_moves.read([&](const std::set<FileKey>& moving, std::uint64_t) {
    return moving.contains(FileKey{file.dev, file.ino});
  });
}

// The listed entry, found below its watched folder without following a link.
struct Found {
  std::optional<FileSpot> spot;
  bool deferred = false;
  HeldBack held = HeldBack::None;
};

Found find_listed(const WatcherVault& vault, FileOps& ops, const std::vector<fs::path>& folders, const fs::path& path,
                  std::optional<std::uint64_t> listed_size) {
  Found out;
  auto found = vault.find(ops, folders, path);
  out.deferred = true;
  if (!found.ok()) {
    // Gone, or no longer the plain file that was listed: nothing to say. Any
    // other failure is a file that is there but cannot be opened.
    const std::string& code = found.error().code;
    if (code != error_code::kMissing && code != error_code::kLink && code != error_code::kNotRegular)
      out.held = HeldBack::Unreadable;
    return out;
  }
  out.held = HeldBack::BeingWritten;
  if (listed_size && found->file.seen().size != *listed_size) return out;
  if (found->file.hold_against_writers() == HeldFile::Writers::Busy) return out;
  found->file.release_lease();  // a writer would wait for it during the scan
  out.spot.emplace(std::move(found).value());
  out.deferred = false;
  out.held = HeldBack::None;
  return out;
}

}  // namespace

// One file between its scan and its record.
struct Watcher::Handling {
  std::string path;
  ScanRecord record;
  // The alert and the notification use the flags as the scanner gave them.
  std::string file_name;
  std::vector<std::string> flags;
  bool record_low_scores = false, notify = false, has_spot = false, auto_quarantine = false;
  std::uint64_t listed_size = 0;
};

// A quarantine running on a thread of its own.
struct Watcher::Move {
  Handling h;
  FileSpot spot;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<Result<QuarantineItem>> result;
  std::thread thread;
};

ScanOutcome Watcher::scan_and_alert(const fs::path& path, bool record_low_scores, bool notify,
                                    std::optional<std::uint64_t> listed_size) {
  return handle(path, record_low_scores, notify, listed_size, false);
}

ScanOutcome Watcher::handle(const fs::path& path, bool record_low_scores, bool notify,
                            std::optional<std::uint64_t> listed_size, bool may_finish_later) {
  // The entry as listed, held open from here to the move, so a file or
  // folder swapped for a link since the listing is never followed.
  Found found;
  if (app_.platform.file_ops) {
    found = find_listed(options_.vault, *app_.platform.file_ops, folders_, path, listed_size);
    if (found.spot && moving_into_vault(app_, found.spot->file.seen())) {
      found.spot.reset();
      found.deferred = true;
    }
    if (found.deferred) {
      ScanOutcome o;
      o.deferred = true;
      o.held = found.held;
      return o;
    }
  }

  Handling h;
  h.path = path.native();
  h.record = options_.scanner.scan(app_, path);
  h.file_name = h.record.file_name;
  h.flags = h.record.flags;
  h.record_low_scores = record_low_scores;
  h.notify = notify;
  h.has_spot = found.spot.has_value();
  h.listed_size = listed_size.value_or(0);

  h.auto_quarantine = app_.state.settings.copy().auto_quarantine_high_risk;
  // Without a data folder there is no vault: skipped, and nothing noted.
  if (h.record.score < kHighRiskScore || !h.auto_quarantine || !app_.data_dir()) return finish(h, std::nullopt);
  // The saved list is read after start-up; a file that comes before it is
  // done is taken again at a later poll.
  if (!app_.state.quarantine_loaded.wait(kListLoadWait)) {
    ScanOutcome o;
    o.deferred = true;
    return o;
  }
  if (!found.spot) return finish(h, options_.vault.quarantine(app_, options_.scanner.sha256, nullptr, path, h.record, true));
  auto move = std::make_shared<Move>();
  move->h = std::move(h);
  move->spot = std::move(*found.spot);
  // One poll waits for its moves at most `move_wait` in all, however many
  // big files it meets. Only one move is left running at a time: while one
  // runs, the next ones are made here, as the first scan makes them.
  const bool may_run_on = may_finish_later && moves_.empty();
  const auto began = std::chrono::steady_clock::now();
  auto moved = run_move(move, may_run_on ? std::optional(move_budget_) : std::nullopt);
  if (may_run_on) {
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    move_budget_ = spent < move_budget_ ? move_budget_ - spent : std::chrono::milliseconds(0);
  }
  if (!moved) {
    moves_.push_back(std::move(move));
    ScanOutcome o;
    o.score = moves_.back()->h.record.score;
    o.moving = true;
    return o;
  }
  return finish(move->h, std::move(moved));
}

std::optional<Result<QuarantineItem>> Watcher::run_move(std::shared_ptr<Move> move,
                                                        std::optional<std::chrono::milliseconds> wait) {
  auto work = [this, m = move.get()] {
    std::optional<Result<QuarantineItem>> r;
    try {
      r.emplace(options_.vault.quarantine(app_, options_.scanner.sha256, &m->spot, fs::path(m->h.path), m->h.record,
                                          false));
    } catch (const std::exception& e) {
      r.emplace(fail(std::string("Could not move file: ") + e.what()));
    }
    std::lock_guard lock(m->mu);
    m->result = std::move(r);
    m->done = true;
    m->cv.notify_all();
  };
  if (!wait) {
    work();
    return std::move(move->result);
  }
  try {
    move->thread = std::thread(work);
  } catch (const std::system_error&) {
    work();  // no thread to be had: the poll waits for the move
  }
  {
    std::unique_lock lock(move->mu);
    if (!move->cv.wait_for(lock, *wait, [&] { return move->done; })) return std::nullopt;
  }
  if (move->thread.joinable()) move->thread.join();
  return std::move(move->result);
}

void Watcher::finish_moves(bool wait) {
  for (std::size_t i = 0; i < moves_.size();) {
    std::shared_ptr<Move> m = moves_[i];
    {
      std::unique_lock lock(m->mu);
      if (wait) m->cv.wait(lock, [&] { return m->done; });
      if (!m->done) {
        ++i;
        continue;
      }
    }
    if (m->thread.joinable()) m->thread.join();
    moves_.erase(moves_.begin() + static_cast<std::ptrdiff_t>(i));
    ScanOutcome o;
    contained("move", [&] { o = finish(m->h, std::move(m->result)); });
    if (o.deferred) {
      known_.erase(m->h.path);
      defer(m->h.path, m->h.listed_size, o.held);
    }
  }
}

ScanOutcome Watcher::finish(Handling& h, std::optional<Result<QuarantineItem>> moved) {
  ScanRecord& record = h.record;
  const std::uint32_t score = record.score;
  bool quarantined = false, failed = false;
  if (moved) {
    if (moved->ok()) {
      if (h.has_spot) batch_.push_back(moved->value());
      record.quarantined_id = moved->value().id;
      quarantined = true;
    } else if (h.has_spot && is_vault_full(moved->error())) {
      // Left in place for a later second's names. The files of one burst
      // are told of together, once per poll and once per file.
      if (h.notify) {
        Deferral& d = deferred_.try_emplace(h.path, Deferral{app_.now_secs()}).first->second;
        if (!std::exchange(d.waiting_told, true)) ++waiting_;
      }
      ScanOutcome o;
      o.score = score;
      o.deferred = true;
      return o;
    } else if (h.has_spot && move_waits_for_file(moved->error())) {
      // Written to or replaced between the scan and the move, or while it
      // was copied: what was scanned is not what lies there now.
      ScanOutcome o;
      o.deferred = true;
      o.held = HeldBack::BeingWritten;
      return o;
    } else {
      record.flags.push_back("Auto-quarantine failed: " + moved->error().message);
      failed = true;
    }
  }
  // Already judged while it was held back and nothing new since: recorded
  // again, not alerted on again.
  bool told = false;
  if (auto d = deferred_.find(h.path); d != deferred_.end()) {
    told = d->second.reported && !quarantined && score <= d->second.reported_score;
    deferred_.erase(d);
  }

  if (score < kAlertScore && !h.record_low_scores) return {score, quarantined};
  record_scan(app_, record, ScanKind::Download, !batching_);
  scans_dirty_ = scans_dirty_ || batching_;
  if (score < kAlertScore || told) return {score, quarantined};

  const AlertFileFate fate = quarantined              ? AlertFileFate::Quarantined
                             : score < kHighRiskScore ? AlertFileFate::BelowHighRisk
                             : !h.auto_quarantine     ? AlertFileFate::AutoQuarantineOff
                                                      : AlertFileFate::NotMoved;
  store_alert(app_, make_alert(app_.now_secs(), h.file_name, score, h.flags, fate), !batching_);
  alerts_dirty_ = alerts_dirty_ || batching_;

  if (h.notify && score >= kHighRiskScore && app_.platform.notifier &&
      app_.state.settings.copy().notifications_enabled) {
    auto n = risky_file_notification(score, h.file_name, h.flags, quarantined, failed);
    (void)app_.platform.notifier->notify(n.title, n.body);
  }
  return {score, quarantined};
}

void Watcher::defer(const std::string& path, std::uint64_t size, HeldBack held) {
  pending_.insert_or_assign(path, size);
  const std::uint64_t now = app_.now_secs();
  Deferral& d = deferred_.try_emplace(path, Deferral{now}).first->second;
  if (held == HeldBack::None || d.reported || now <= d.since + kHeldBackReportSecs) return;
  contained("held-back file", [&] { report_held_back(path, held, d); });
}

void Watcher::report_held_back(const std::string& path, HeldBack held, Deferral& d) {
  // Judged on what can be read (the scanner falls back on the name), and
  // said; the move waits until the file allows it.
  ScanRecord record = options_.scanner.scan(app_, fs::path(path));
  record.not_moved = held == HeldBack::BeingWritten ? kNotMovedBeingWritten : kNotMovedUnreadable;
  d.reported = true;
  d.reported_score = record.score;
  const std::uint32_t score = record.score;
  const std::string file_name = record.file_name;
  const std::vector<std::string> flags = record.flags;
  const std::optional<std::string> not_moved = record.not_moved;
  record_scan(app_, std::move(record), ScanKind::Download, !batching_);
  scans_dirty_ = scans_dirty_ || batching_;
  if (score < kAlertScore) return;

  Alert alert = make_alert(app_.now_secs(), file_name, score, flags);
  alert.not_moved = not_moved;
  store_alert(app_, std::move(alert), !batching_);
  alerts_dirty_ = alerts_dirty_ || batching_;
  if (score >= kHighRiskScore && app_.platform.notifier && app_.state.settings.copy().notifications_enabled) {
    auto n = risky_file_notification(score, file_name, flags, false, false, held);
    (void)app_.platform.notifier->notify(n.title, n.body);
  }
}

void mark_known(App& app, const fs::path& path) {
  // Under the slot's lock, so the watcher cannot end mid-call.
  app.watcher.with([&](Watcher* w) {
    if (w) w->mark_known(path);
  });
}

struct WatcherThread::Shared {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::thread thread;
};

Result<std::unique_ptr<WatcherThread>> WatcherThread::start(App& app, WatcherOptions options) {
  std::unique_ptr<WatcherThread> t(new WatcherThread);
  t->shared_ = std::make_shared<Shared>();
  options.sleep = [shared = t->shared_](std::chrono::milliseconds d) {
    std::unique_lock lock(shared->mu);
    return !shared->cv.wait_for(lock, d, [&] { return shared->stop; });
  };
  try {
    t->shared_->thread = std::thread([&app, options = std::move(options)]() mutable {
      contained("thread", [&] {
        Watcher w(app, std::move(options));
        w.run();
      });
    });
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  return t;
}

WatcherThread::~WatcherThread() {
  {
    std::lock_guard lock(shared_->mu);
    shared_->stop = true;
  }
  shared_->cv.notify_all();
  if (shared_->thread.joinable()) shared_->thread.join();
}

}  // namespace tovali
