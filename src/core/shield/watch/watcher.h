#pragma once
// shield/watch: File Shield running over time. The folder watcher, the
// alerts it and the scans raise (with the folders it guards) and the scan
// history. It uses scan/ to score and hold/ to hold a file for its scan;
// it moves the file into the vault through the `WatcherVault` it is handed
// (watcher_vault.h: File Shield's roof implements it over vault/, which
// this room never includes).
//
// The folder watcher: one background thread that polls the watched folders
// every 3 s, comparing folder listings (no change notifications), scans a
// new file once its size has held still between two polls, and on its first
// start makes a one-time scan of the files already there. What it does with
// each file it takes up is the FileHandler's (file_handler.h).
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

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/shield/scan/shield_scanner.h"
#include "core/shield/watch/file_handler.h"
#include "core/shield/watch/snapshot.h"
#include "util/result.h"
#include "util/walk.h"

namespace tovali {

class App;

inline constexpr std::chrono::milliseconds kPollInterval{3'000};
inline constexpr std::size_t kFirstScanMaxFiles = 5'000;
// The first scan reports progress and yields the disk every this many files.
inline constexpr std::size_t kFirstScanBatch = 25;
inline constexpr std::chrono::milliseconds kFirstScanPause{10};

inline constexpr std::string_view kFirstScanEvent = "tovali-first-scan";

// Waits for the given time on the watcher thread; false means the watcher
// is being stopped and should return at once.
using WatcherSleep = std::function<bool(std::chrono::milliseconds)>;

// The running program's options come from File Shield's roof
// (`shield_watcher_options`): the built-in scanner and the vault.
struct WatcherOptions {
  std::shared_ptr<const ShieldScanner> scanner;
  // Shared by the copies of the options; none: files are scanned, never moved.
  std::shared_ptr<const WatcherVault> vault;
  WatcherSleep sleep;  // empty: sleeps for real and never stops
  // How long a poll waits for a move into the vault; a move still running
  // then (a big copy to another disk) is finished at a later poll, so the
  // other folders are not held up by it.
  std::chrono::milliseconds move_wait{1'000};
};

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

  // The next polls leave `path` alone while it stays where it is (a file the
  // user just restored from the vault). Any thread.
  void mark_known(const std::filesystem::path& path);

  // Moves still running on their own threads (see WatcherOptions::move_wait).
  std::size_t moves_running() const { return handler_.moves_running(); }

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
  struct View;
  // The three phases of a poll: the walk of the folders, the new files
  // taken up (false: the watcher is stopping), and what has left forgotten.
  View look(std::uint64_t poll, bool sizes);
  bool take_new(View& view, std::uint64_t poll, bool enabled);
  void forget_left(const View& view, std::uint64_t poll);
  bool sleep(std::chrono::milliseconds d);
  // Records and alerts on the moves that have ended (all, with `wait`).
  void finish_moves(bool wait);
  // A file put off again: back to pending, and judged once that has lasted.
  void defer(const std::string& path, std::uint64_t size, HeldBack held);
  // Takes up the watched folders when they changed; files already in a
  // newly watched folder count as known.
  void refresh_folders();
  void take_marks(const std::unordered_map<std::string, std::size_t>& fresh);
  bool is_marked(const std::string& path);

  App& app_;
  WatcherOptions options_;
  FileHandler handler_;
  std::vector<std::filesystem::path> folders_;
  std::unordered_map<std::string, std::uint64_t> known_;
  std::unordered_map<std::string, std::uint64_t> pending_;
  std::uint64_t poll_ = 0;
  bool stopping_ = false;

  // Marks from other threads, taken over by each poll; each may wait a few
  // polls to appear (the move back may end after a poll took its listing).
  std::mutex incoming_mu_;
  std::vector<Mark> incoming_;
  std::vector<Mark> marks_;
  // Per watched folder, what the polls' walks listed.
  std::unordered_map<std::string, FolderMemo> memos_;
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
