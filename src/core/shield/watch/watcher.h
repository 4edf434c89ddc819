#pragma once
// shield/watch: File Shield running over time. The folder watcher, the
// alerts it and the scans raise (with the folders it guards) and the scan
// history. It uses scan/ to score; it holds a file aside through the
// `WatcherVault` it is handed (File Shield's roof binds it to vault/, which
// this room never includes).
//
// The folder watcher: one background thread that polls the watched folders
// every 3 s, comparing folder listings (no change notifications), scans a
// new file once its size has held still between two polls, and on its first
// start makes a one-time scan of the files already there.
//
// Two bookkeeping sets, private to the watcher thread, carry the state
// between polls: `known_files` (dealt with, or left alone on purpose) and
// `pending_files` (new, with the size seen last). A path that leaves the
// folders is forgotten from both, so if it comes back it counts as new.
//
// Everything that takes time is a step the caller drives: `start` (the
// start snapshots and the first scan), `poll_once` (one poll, without its
// sleep) and the sleeps themselves, which go through an injected function.
// The thread is a thin loop around these, so tests never wait for a poll.
//
// A file that cannot be moved yet (held open for writing, unreadable, or
// changed while it was handled) is looked at again at each poll at which it
// holds still; once that has lasted over a minute it is judged on what can
// be read and said, and still moved when it allows. A file that finds every
// vault name of its second taken by identical files, or that the user's own
// quarantine is moving, is looked at again too, but never judged as held
// back. A move into the vault that outlasts a short wait (a big copy to
// another disk) goes on on its own thread while the polls go on, and the
// poll after it ends records it.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/records/shield_records.h"
#include "core/shield/scan/shield_scanner.h"
#include "core/shield/watch/scan_history.h"
#include "platform/file_ops.h"
#include "util/result.h"
#include "util/walk.h"

namespace tovali {

class App;

// Folder names the walk never enters, compared after ASCII lower-casing.
inline constexpr std::array<std::string_view, 8> SKIPPED_DIR_NAMES{
    "$recycle.bin", "system volume information", "node_modules", ".git", "appdata", "library", ".trash", ".cache"};

// One walk records at most this many files, so a huge folder bounds the
// work of every poll.
inline constexpr std::size_t kSnapshotMaxFiles = 5'000;
// Folders at this depth or less are entered (the watched folder is depth 0):
// files down to four levels below it are seen.
inline constexpr int kSnapshotMaxEnterDepth = 3;
inline constexpr std::chrono::milliseconds kPollInterval{3'000};
inline constexpr std::size_t kFirstScanMaxFiles = 5'000;
// The first scan reports progress and yields the disk every this many files.
inline constexpr std::size_t kFirstScanBatch = 25;
inline constexpr std::chrono::milliseconds kFirstScanPause{10};
inline constexpr std::uint32_t kAlertScore = 25;
// A file whose move has been put off for longer than this (held open for
// writing, unreadable, changed while it was being handled) is judged on what
// can be read, recorded and alerted on, and still moved once it allows.
inline constexpr std::uint64_t kHeldBackReportSecs = 60;

inline constexpr std::string_view kFirstScanEvent = "tovali-first-scan";

// One recorded file of a walk: its path (native bytes) and the size the
// listing gave.
struct SnapshotEntry {
  std::string path;
  std::uint64_t size = 0;
  bool operator==(const SnapshotEntry&) const = default;
};
// Entries in walk order; a path appears once.
using FolderSnapshot = std::vector<SnapshotEntry>;

// Depth-first walk of one folder: the folder's own files first, at most
// 5,000 files, links never followed, dot-folders and SKIPPED_DIR_NAMES left
// out. Only regular files are recorded: a FIFO or device is never opened.
// Reports no errors; what cannot be listed or read is skipped.
FolderSnapshot folder_snapshot(const std::filesystem::path& folder);
// The same walk; a file for which `size_needed` is false is recorded with
// size 0 and costs no stat (a poll needs sizes only of files it does not
// know yet, and the start and the first scan need none).
using SizeNeeded = std::function<bool(const std::string& path)>;
FolderSnapshot folder_snapshot(const std::filesystem::path& folder, const SizeNeeded& size_needed);

// Lower-cases A-Z only and compares with SKIPPED_DIR_NAMES.
bool is_skipped_dir_name(std::string_view name);

// Waits for the given time on the watcher thread; false means the watcher
// is being stopped and should return at once.
using WatcherSleep = std::function<bool(std::chrono::milliseconds)>;

// The vault as the watcher asks for it: declared here, bound to the vault
// by File Shield's roof (core/shield/watcher_setup.h). Each runs on the
// thread that calls it and takes no lock of the watcher's.
struct WatcherVault {
  // Finds the listed `path` below the one of the watched `folders` it lies
  // in, without following a link, and holds it open. Codes: "missing",
  // "link", "not_regular"; any other failure is a file that cannot be opened.
  std::function<Result<FileSpot>(FileOps& files, const std::vector<std::filesystem::path>& folders,
                                 const std::filesystem::path& path)>
      find;
  // The automatic quarantine of a scanned file: the held `spot`, or by
  // `path` where none could be held (then always saved). With `save` false
  // it is one of a batch, saved by `finish_batch`. A failure coded
  // kBusyCode, kChangedCode, kCopyChangedCode or kVaultFullCode left the
  // file in place.
  std::function<Result<QuarantineItem>(App& app, const Sha256Fn& sha256, FileSpot* spot,
                                       const std::filesystem::path& path, const ScanRecord& record, bool save)>
      quarantine;
  // Saves the list once for a batch of quarantines.
  std::function<Result<void>(App& app, const std::vector<QuarantineItem>& items)> finish_batch;
};

// The running program's options come from File Shield's roof
// (`shield_watcher_options`): the built-in scanner and the vault.
struct WatcherOptions {
  ShieldScanner scanner;
  WatcherVault vault;
  WatcherSleep sleep;  // empty: sleeps for real and never stops
  // How long a poll waits for a move into the vault; a move still running
  // then (a big copy to another disk) is finished at a later poll, so the
  // other folders are not held up by it.
  std::chrono::milliseconds move_wait{1'000};
};

// Why a file's handling was put off, where that is worth telling the user
// once it has lasted.
enum class HeldBack { None, BeingWritten, Unreadable };

// What `scan_and_alert` did with one file.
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

// The notification texts. `quarantined`: the file was moved into the vault;
// `failed`: an automatic quarantine was tried and failed.
struct NotificationText {
  std::string title;
  std::string body;
};
// `held`: the file was judged without being moved, for that reason.
NotificationText risky_file_notification(std::uint32_t score, const std::string& file_name,
                                         const std::vector<std::string>& flags, bool quarantined, bool failed,
                                         HeldBack held = HeldBack::None);
// Files of one burst of identical content left in place for a moment
// because the vault names of this second are taken: one notice per poll.
NotificationText waiting_for_vault_notification(std::size_t files);
NotificationText first_scan_notification(std::uint64_t total, std::uint64_t high_risk, std::uint64_t quarantined);

// The watcher's state and steps. All steps run on one thread (the watcher
// thread, or a test's); only `mark_known` may be called from elsewhere.
class Watcher {
 public:
  explicit Watcher(App& app, WatcherOptions options = {});
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // The start: creates the folders, sets `watching_path` and
  // `watcher_running`, takes every present file as known, then runs the
  // first scan when it is due.
  void start();
  // One poll (the caller sleeps before it).
  void poll_once();
  // start(), then sleep and poll until the sleep says stop. A fault in one
  // poll is caught; nothing else ends the loop.
  void run();

  // The one-time scan of the files present at start.
  void first_scan(const std::vector<std::filesystem::path>& folders);
  // Scan, automatic quarantine, history, alert, notification for one file.
  // The file is found (and held) from its watched folder without following
  // a link before it is scanned; with `listed_size` it must still have the
  // size the listing gave.
  ScanOutcome scan_and_alert(const std::filesystem::path& path, bool record_low_scores, bool notify,
                             std::optional<std::uint64_t> listed_size = std::nullopt);

  // The next polls leave `path` alone while it stays where it is (a file the
  // user just restored from the vault). Any thread.
  void mark_known(const std::filesystem::path& path);

  // Moves still running on their own threads (see WatcherOptions::move_wait).
  std::size_t moves_running() const { return moves_.size(); }

  // Known paths, each with the number of the last poll that saw it.
  const std::unordered_map<std::string, std::uint64_t>& known_files() const { return known_; }
  const std::unordered_map<std::string, std::uint64_t>& pending_files() const { return pending_; }

 private:
  // A restored file, by the path it went back to and by its identity, so a
  // watched folder reached through a link still finds it.
  struct Mark {
    std::string path;
    std::uint64_t dev = 0, ino = 0;
    bool has_identity = false;
    int polls_left = 0;
  };
  // A file whose handling was put off, since when, and what was said.
  struct Deferral {
    std::uint64_t since = 0;
    bool reported = false;
    std::uint32_t reported_score = 0;
    bool waiting_told = false;  // counted in a notice of files waiting for vault names
  };
  struct Handling;
  struct Move;
  class Batch;
  struct View;
  // The three phases of a poll: the walk of the folders, the new files
  // taken up (false: the watcher is stopping), and what has left forgotten.
  View look(std::uint64_t poll, bool sizes);
  bool take_new(View& view, std::uint64_t poll, bool enabled);
  void forget_left(const View& view, std::uint64_t poll);
  bool sleep(std::chrono::milliseconds d);
  ScanOutcome handle(const std::filesystem::path& path, bool record_low_scores, bool notify,
                     std::optional<std::uint64_t> listed_size, bool may_finish_later);
  ScanOutcome finish(Handling& h, std::optional<Result<QuarantineItem>> moved);
  // Runs the held file's quarantine: with `wait`, on a thread of its own,
  // waited for that long (none when it still runs; the caller keeps it in
  // moves_); without, on this thread.
  std::optional<Result<QuarantineItem>> run_move(std::shared_ptr<Move> move, std::optional<std::chrono::milliseconds> wait);
  // Records and alerts on the moves that have ended (all, with `wait`).
  void finish_moves(bool wait);
  // A file put off again: back to pending, and judged once that has lasted.
  void defer(const std::string& path, std::uint64_t size, HeldBack held);
  void report_held_back(const std::string& path, HeldBack held, Deferral& d);
  // The poll's one notice of the files left waiting for vault names.
  void tell_waiting();
  // Saves the list once for the quarantines since the last flush.
  void flush_batch();
  // Takes up the watched folders when they changed; files already in a
  // newly watched folder count as known.
  void refresh_folders();
  void take_marks(const std::unordered_map<std::string, std::size_t>& fresh);
  bool is_marked(const std::string& path);

  App& app_;
  WatcherOptions options_;
  std::vector<std::filesystem::path> folders_;
  std::unordered_map<std::string, std::uint64_t> known_;
  std::unordered_map<std::string, std::uint64_t> pending_;
  std::uint64_t poll_ = 0;
  bool stopping_ = false;
  // Quarantines of the running poll (or first-scan stretch), saved together.
  std::vector<QuarantineItem> batch_;
  // Set while a Batch lives: a poll, the first scan, the last moves.
  bool batching_ = false;
  bool scans_dirty_ = false, alerts_dirty_ = false;

  // Marks from other threads, taken over by each poll; each may wait a few
  // polls to appear (the move back may end after a poll took its listing).
  std::mutex incoming_mu_;
  std::vector<Mark> incoming_;
  std::vector<Mark> marks_;
  // Per watched folder, what the polls' walks listed.
  std::unordered_map<std::string, FolderMemo> memos_;

  std::unordered_map<std::string, Deferral> deferred_;
  std::size_t waiting_ = 0;  // files newly left waiting for vault names this poll
  std::vector<std::shared_ptr<Move>> moves_;
  std::chrono::milliseconds move_budget_{0};  // what this poll may still wait for moves
};

// Tells the watcher of `app`, if one runs, to leave a restored file alone.
// Any thread; takes no state lock.
void mark_known(App& app, const std::filesystem::path& path);

// The watcher thread of a running program. Destroying it stops the loop at
// its next sleep (or between two first-scan files) and joins the thread;
// the product host keeps it for the life of the process.
class WatcherThread {
 public:
  // Fails with "failed to spawn thread" when no thread can be created.
  // The thread's own sleep replaces `options.sleep`.
  static Result<std::unique_ptr<WatcherThread>> start(App& app, WatcherOptions options);
  ~WatcherThread();
  WatcherThread(const WatcherThread&) = delete;
  WatcherThread& operator=(const WatcherThread&) = delete;

 private:
  WatcherThread() = default;
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tovali
