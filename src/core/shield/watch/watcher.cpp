#include "core/shield/watch/watcher.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/app/app.h"
#include "core/app/settings.h"
#include "core/shield/hold/move.h"
#include "core/shield/scan/scanner.h"
#include "core/shield/watch/faults.h"
#include "core/shield/watch/notifications.h"
#include "core/shield/watch/scan_history.h"
#include "core/shield/watch/watched_folders.h"
#include "util/dir_fd.h"
#include "util/files.h"
#include "util/folder_notices.h"
#include "util/text.h"

namespace tovali {
namespace fs = std::filesystem;
namespace {

// The vault of options that name none: the files are scanned, never moved.
class UnboundVault final : public WatcherVault {
 public:
  Result<QuarantineItem> quarantine(App&, const FileHasher&, FileSpot&, const fs::path&,
                                    const ScanRecord&) const override {
    return fail(std::string(kNoFileMovesText), std::string(kNoFileMovesCode));
  }
  Result<void> finish_batch(App&, const std::vector<QuarantineItem>&) const override { return ok(); }
};

const WatcherVault& unbound_vault() {
  static const UnboundVault vault;
  return vault;
}

// The scanner of options that name none: each file's handling fails, and
// is contained as a scanner's fault is.
class UnboundScanner final : public ShieldScanner {
 public:
  ScanRecord scan(App&, const fs::path&) const override { throw std::logic_error("no file scanner bound"); }
  Result<std::string> sha256(const fs::path&) const override { return fail(std::string(kNoScannerText)); }
};

const ShieldScanner& unbound_scanner() {
  static const UnboundScanner scanner;
  return scanner;
}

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

}  // namespace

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

Watcher::Watcher(App& app, WatcherOptions options)
    : app_(app),
      options_(std::move(options)),
      handler_(app, options_.scanner ? *options_.scanner : unbound_scanner(),
               options_.vault ? *options_.vault : unbound_vault()) {
  app_.watcher.set(this);
}

Watcher::~Watcher() {
  // A copy still running ends first; what it did is recorded and saved.
  contained("moves", [&] {
    FileHandler::Batch batch(handler_);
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
  FileHandler::Batch batch(handler_);
  handler_.begin_poll(options_.move_wait);
  finish_moves(false);
  View view = look(poll, settings.watcher_enabled);
  if (take_new(view, poll, settings.watcher_enabled)) forget_left(view, poll);  // else stopping
  handler_.tell_waiting();
}

Watcher::View Watcher::look(std::uint64_t poll, bool sizes) {
  // The current view, kept in two parts: known files are only stamped with
  // this poll's number (one look-up, no stat, no copy of the path), and the
  // rest, with their sizes, are collected.
  View view;
  view.known_before = known_.size();
  for (const auto& f : folders_) {
    auto memo = memos_.try_emplace(f.native(), [] { return kernel_folder_notices(); }).first;
    walk_folder(
        f,
        [&](WalkedFile& file) {
          const std::string& path = file.path();
          if (auto it = known_.find(path); it != known_.end()) {
            if (it->second != poll) {
              it->second = poll;
              ++view.known_seen;
            }
            return true;
          }
          std::uint64_t size = 0;
          if (sizes) {
            auto s = file.size();
            if (!s) return false;
            size = *s;
          }
          auto [at, added] = view.fresh_at.try_emplace(path, view.fresh.size());
          if (added) view.fresh.push_back({path, size});
          else view.fresh[at->second].size = size;
          return true;
        },
        &memo->second);
  }
  return view;
}

bool Watcher::take_new(View& view, std::uint64_t poll, bool enabled) {
  take_marks(view.fresh_at);

  if (!enabled) {
    // Files that appear while the watcher is off are never scanned later.
    for (auto& nf : view.fresh) known_.emplace(std::move(nf.path), poll);
    pending_.clear();
    handler_.forget_deferred();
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
      contained("scan", [&] {
        o = handler_.handle(
            folders_, nf.path,
            {.record_low_scores = true, .notify = true, .listed_size = nf.size, .may_finish_later = true});
      });
      if (o.deferred) {
        // Looked at again once it holds still and nobody writes it.
        known_.erase(nf.path);
        defer(nf.path, nf.size, o.held);
        ++pending_in_view;
      } else if (o.quarantined) {
        // The watcher's own move freed the name: a file written there next
        // is a new file, even before a poll has seen the name gone.
        known_.erase(nf.path);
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
  handler_.forget_deferred([&](const std::string& path) { return !pending_.contains(path) && !known_.contains(path); });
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
      if (last_fault != e.what()) log_watcher_fault("poll", e.what());
      last_fault = e.what();
    } catch (...) {
      if (last_fault != "unknown fault") log_watcher_fault("poll", "unknown fault");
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
    FileHandler::Batch batch(handler_);
    for (std::uint64_t i = 1; i <= total; ++i) {
      const fs::path& path = candidates[i - 1];
      // A path gone by now is passed over but still counted.
      if (names_regular_file(path)) {
        contained("first scan", [&] {
          ScanOutcome o = handler_.handle(folders_, path, {});
          // Still being written: the polls take it as a new file; so is a
          // file written under the name of one moved into the vault.
          if (o.deferred || o.quarantined) known_.erase(path.native());
          if (o.score >= kHighRiskScore) ++high_risk;
          if (o.quarantined) ++quarantined;
        });
      }
      app_.state.first_scan_scanned.set(i);
      if (i % kFirstScanBatch == 0) {
        handler_.flush();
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
  if (!saved.ok()) log_watcher_fault("first scan not marked done", saved.error().message);

  app_.state.first_scan_running.set(false);
  app_.platform.events->emit(kFirstScanEvent);

  bool notifications = app_.state.settings.copy().notifications_enabled;
  if (notifications && high_risk > 0 && app_.platform.notifier) {
    auto n = first_scan_notification(total, high_risk, quarantined);
    (void)app_.platform.notifier->notify(n.title, n.body);
  }
}

void Watcher::finish_moves(bool wait) {
  handler_.finish_moves(
      wait,
      [&](const std::string& path, std::uint64_t size, HeldBack held) {
        known_.erase(path);
        defer(path, size, held);
      },
      [&](const std::string& path) { known_.erase(path); });
}

void Watcher::defer(const std::string& path, std::uint64_t size, HeldBack held) {
  pending_.insert_or_assign(path, size);
  handler_.defer(path, held);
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
