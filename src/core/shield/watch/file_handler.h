#pragma once
// What the watcher does with one file it takes up: the scan, the automatic
// quarantine, the record in the history, the alert and the notification;
// and the files whose handling was put off, with what was said of them.
//
// A file that cannot be moved yet (held open for writing, unreadable, or
// changed while it was handled) is looked at again at each poll at which it
// holds still; once that has lasted over a minute it is judged on what can
// be read and said, and still moved when it allows. A file that finds every
// vault name of its second taken by identical files, or that the user's own
// quarantine is moving, is looked at again too, but never judged as held
// back. A move into the vault that outlasts a short wait goes on on its own
// thread (see mover.h), and the poll after it ends records it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/records/shield_records.h"
#include "core/shield/scan/shield_scanner.h"
#include "core/shield/watch/mover.h"
#include "core/shield/watch/notifications.h"
#include "core/shield/watch/watcher_vault.h"
#include "platform/file_ops.h"
#include "util/result.h"

namespace tovali {

class App;

inline constexpr std::uint32_t kAlertScore = 25;
// A file whose move has been put off for longer than this (held open for
// writing, unreadable, changed while it was being handled) is judged on what
// can be read, recorded and alerted on, and still moved once it allows.
inline constexpr std::uint64_t kHeldBackReportSecs = 60;

// How one file is taken up.
struct HandleOptions {
  bool record_low_scores = false;  // a score below the alert score is recorded too
  bool notify = false;             // a high score is told in a notification
  // The size the listing gave, which the file must still have.
  std::optional<std::uint64_t> listed_size;
  // Its move may go on on a thread of its own (a poll's, not the first scan's).
  bool may_finish_later = false;
};

// What the handling of one file did.
struct ScanOutcome {
  std::uint32_t score = 0;
  bool quarantined = false;
  // Not handled now: the file was still being written, changed since it
  // was listed, or is no longer the entry that was listed; or the vault
  // names of this second are taken by identical files, or another move
  // already takes it into the vault. A later poll looks at it again;
  // nothing was recorded.
  bool deferred = false;
  HeldBack held = HeldBack::None;
  // The move into the vault still runs; a later poll records the file.
  bool moving = false;
};

// Runs on the watcher's thread, as the watcher's steps do.
class FileHandler {
 public:
  FileHandler(App& app, const ShieldScanner& scanner, const WatcherVault& vault);

  // Scan, automatic quarantine, history, alert, notification for one file.
  // The file is found (and held) from its watched folder without following
  // a link before it is scanned.
  ScanOutcome handle(const std::vector<std::filesystem::path>& folders, const std::filesystem::path& path,
                     const HandleOptions& how);

  // A poll begins: what it may wait for its moves, in all.
  void begin_poll(std::chrono::milliseconds move_wait) { mover_.begin_poll(move_wait); }
  // Records and alerts on the moves that have ended (all, with `wait`);
  // `put_off` gets each file that waits for a later poll.
  using PutOff = std::function<void(const std::string& path, std::uint64_t size, HeldBack held)>;
  // `freed` gets each path whose file went into the vault.
  void finish_moves(bool wait, const PutOff& put_off, const std::function<void(const std::string& path)>& freed);
  std::size_t moves_running() const { return mover_.running(); }

  // A file put off again (the caller takes it as pending): judged once that
  // has lasted.
  void defer(const std::string& path, HeldBack held);
  // Forgets the put-off files for which `gone` is true; `forget_deferred()`
  // forgets all of them.
  void forget_deferred(const std::function<bool(const std::string& path)>& gone);
  void forget_deferred() { deferred_.clear(); }
  // The poll's one notice of the files left waiting for vault names.
  void tell_waiting();

  // While it lives (a poll, the first scan, the last moves), the history,
  // the alerts and the quarantines are written once, when it ends, rather
  // than after every file; also when a fault ends the poll early.
  class Batch {
   public:
    explicit Batch(FileHandler& h) : h_(h) { h_.batching_ = true; }
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    FileHandler& h_;
  };
  // Saves the list once for the quarantines since the last flush, and the
  // history and the alerts where they changed.
  void flush();

 private:
  // A file whose handling was put off, since when, and what was said.
  struct Deferral {
    std::uint64_t since = 0;
    bool reported = false;
    std::uint32_t reported_score = 0;
    bool waiting_told = false;  // counted in a notice of files waiting for vault names
  };
  ScanOutcome finish(HandledFile& h, std::optional<Result<QuarantineItem>> moved);
  void report_held_back(const std::string& path, HeldBack held, Deferral& d);
  // A file the vault kept under a side name: said on standard error and in
  // a notification, with the name.
  void tell_kept_beside(const std::string& message);

  App& app_;
  const ShieldScanner& scanner_;
  const WatcherVault& vault_;
  Mover mover_;
  // Quarantines of the running poll (or first-scan stretch), saved together.
  std::vector<QuarantineItem> batch_;
  // Set while a Batch lives.
  bool batching_ = false;
  bool scans_dirty_ = false, alerts_dirty_ = false;
  std::unordered_map<std::string, Deferral> deferred_;
  std::size_t waiting_ = 0;  // files newly left waiting for vault names this poll
};

}  // namespace tovali
