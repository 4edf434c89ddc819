#include "core/shield/watch/file_handler.h"

#include <cstdio>
#include <set>
#include <utility>

#include "core/app/app.h"
#include "core/app/settings.h"
#include "core/shield/hold/move.h"
#include "core/shield/scan/scanner.h"
#include "core/shield/watch/alerts.h"
#include "core/shield/watch/faults.h"
#include "core/shield/watch/scan_history.h"

namespace tovali {
namespace fs = std::filesystem;
namespace {

// The vault stopped a copy into another disk because the file changed while
// it was copied (its own code for that case).
bool is_copy_changed(const Error& e) { return e.code == kCopyChangedCode || e.code == kKeptBesideCode; }

// The move did not start, or was undone, because the file is not as it was
// scanned: a later poll scans and tries it again.
bool move_waits_for_file(const Error& e) { return e.code == kBusyCode || e.code == kChangedCode || is_copy_changed(e); }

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

// Not handled now; a later poll looks at the file again.
ScanOutcome deferred(HeldBack held) {
  ScanOutcome o;
  o.deferred = true;
  o.held = held;
  return o;
}

// What a file that could not be held waits for. Gone, or no longer the
// plain file that was listed: nothing to say. Any other failure is a file
// that is there but cannot be opened.
HeldBack held_back_by(const Error& e) {
  if (e.code == error_code::kMissing || e.code == kChangedCode) return HeldBack::None;
  return e.code == kBusyCode ? HeldBack::BeingWritten : HeldBack::Unreadable;
}

}  // namespace

FileHandler::FileHandler(App& app, const ShieldScanner& scanner, const WatcherVault& vault)
    : app_(app), scanner_(scanner), vault_(vault), mover_(app, scanner, vault) {}

FileHandler::Batch::~Batch() {
  contained("batch", [&] { h_.flush(); });
  h_.batching_ = false;
}

ScanOutcome FileHandler::handle(const std::vector<fs::path>& folders, const fs::path& path, const HandleOptions& how) {
  // The entry as listed, held open from here to the move, so a file or
  // folder swapped for a link since the listing is never followed.
  auto held = hold_for_scan(app_.platform.file_ops, path, {.listed_below = &folders, .listed_size = how.listed_size});
  // Without file moves here the file is scanned all the same, never moved.
  const bool unmovable = !held.ok() && held.error().code == kNoFileMovesCode;
  if (!held.ok() && !unmovable) return deferred(held_back_by(held.error()));
  if (held.ok() && moving_into_vault(app_, held->file.seen())) return deferred(HeldBack::None);

  HandledFile h;
  h.path = path.native();
  // Named by its interface, so that tools that read the code follow the call.
  const ShieldScanner& scanner = scanner_;
  h.record = scanner.scan(app_, path);
  h.file_name = h.record.file_name;
  h.flags = h.record.flags;
  h.record_low_scores = how.record_low_scores;
  h.notify = how.notify;
  h.has_spot = held.ok();
  h.listed_size = how.listed_size.value_or(0);

  h.auto_quarantine = app_.state.settings.copy().auto_quarantine_high_risk;
  // Without a data folder there is no vault: skipped, and nothing noted.
  if (h.record.score < kHighRiskScore || !h.auto_quarantine || !app_.data_dir()) return finish(h, std::nullopt);
  // The saved list is read after start-up; a file that comes before it is
  // done is taken again at a later poll.
  if (!app_.state.quarantine_loaded.wait(kListLoadWait)) return deferred(HeldBack::None);
  if (unmovable) return finish(h, Result<QuarantineItem>(std::move(held).error()));
  const std::uint32_t score = h.record.score;
  auto ended = mover_.move(std::move(h), std::move(held).value(), how.may_finish_later);
  if (!ended) {
    ScanOutcome o;
    o.score = score;
    o.moving = true;
    return o;
  }
  return finish(ended->file, std::move(ended->result));
}

void FileHandler::finish_moves(bool wait, const PutOff& put_off,
                               const std::function<void(const std::string& path)>& freed) {
  mover_.take_ended(wait, [&](Mover::Ended& e) {
    ScanOutcome o;
    contained("move", [&] { o = finish(e.file, std::move(e.result)); });
    if (o.deferred) put_off(e.file.path, e.file.listed_size, o.held);
    if (o.quarantined) freed(e.file.path);
  });
}

ScanOutcome FileHandler::finish(HandledFile& h, std::optional<Result<QuarantineItem>> moved) {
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
      // was copied: what was scanned is not what lies there now. A file
      // kept under a side name is a new file that the polls judge; where it
      // went is said now.
      if (moved->error().code == kKeptBesideCode) tell_kept_beside(moved->error().message);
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

void FileHandler::tell_kept_beside(const std::string& message) {
  std::fprintf(stderr, "tovali: watcher: %s\n", message.c_str());
  if (!app_.platform.notifier || !app_.state.settings.copy().notifications_enabled) return;
  (void)app_.platform.notifier->notify("Tovali File Shield: file kept under a new name", message);
}

void FileHandler::defer(const std::string& path, HeldBack held) {
  const std::uint64_t now = app_.now_secs();
  Deferral& d = deferred_.try_emplace(path, Deferral{now}).first->second;
  if (held == HeldBack::None || d.reported || now <= d.since + kHeldBackReportSecs) return;
  contained("held-back file", [&] { report_held_back(path, held, d); });
}

void FileHandler::report_held_back(const std::string& path, HeldBack held, Deferral& d) {
  // Judged on what can be read (the scanner falls back on the name), and
  // said; the move waits until the file allows it.
  ScanRecord record = scanner_.scan(app_, fs::path(path));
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

void FileHandler::forget_deferred(const std::function<bool(const std::string& path)>& gone) {
  std::erase_if(deferred_, [&](const auto& entry) { return gone(entry.first); });
}

void FileHandler::tell_waiting() {
  const std::size_t files = std::exchange(waiting_, 0);
  if (files == 0 || !app_.platform.notifier || !app_.state.settings.copy().notifications_enabled) return;
  auto n = waiting_for_vault_notification(files);
  (void)app_.platform.notifier->notify(n.title, n.body);
}

void FileHandler::flush() {
  if (!batch_.empty()) {
    auto saved = vault_.finish_batch(app_, batch_);
    if (!saved.ok()) log_watcher_fault("quarantine list not saved", saved.error().message);
    batch_.clear();
  }
  // The history and the alerts of the batch, each written once (a failed
  // write is logged by the save and retried by the next).
  if (scans_dirty_) (void)save_scans(app_);
  if (alerts_dirty_) (void)save_alerts(app_);
  scans_dirty_ = alerts_dirty_ = false;
}

}  // namespace tovali
