#pragma once
// The watcher's moves into the vault. A move that outlasts a short wait (a
// big copy to another disk) goes on on a thread of its own while the polls
// go on, and a later poll takes up what it did.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/records/shield_records.h"
#include "core/shield/scan/shield_scanner.h"
#include "core/shield/watch/watcher_vault.h"
#include "platform/file_ops.h"
#include "util/result.h"

namespace tovali {

class App;

// One file between its scan and its record.
struct HandledFile {
  std::string path;
  ScanRecord record;
  // The alert and the notification use the flags as the scanner gave them.
  std::string file_name;
  std::vector<std::string> flags;
  bool record_low_scores = false, notify = false, has_spot = false, auto_quarantine = false;
  std::uint64_t listed_size = 0;
};

// Owns the moves and their threads. All calls come from one thread (the
// watcher's); only the move itself runs on a thread of its own.
class Mover {
 public:
  // A move that has ended: its file, and what the quarantine gave.
  struct Ended {
    HandledFile file;
    Result<QuarantineItem> result;
  };

  // `vault` quarantines the held file, on the thread that makes the move.
  Mover(App& app, const FileHasher& hasher, const WatcherVault& vault) : app_(app), hasher_(hasher), vault_(vault) {}
  // A thread still running is waited for (the owner takes up every move
  // before, so this is only ever a fault's way out).
  ~Mover();
  Mover(const Mover&) = delete;
  Mover& operator=(const Mover&) = delete;

  // A poll begins: it waits for its moves at most `budget` in all, however
  // many big files it meets.
  void begin_poll(std::chrono::milliseconds budget) { budget_ = budget; }
  // Moves the held file. With `may_finish_later` and no move left running,
  // on a thread of its own, waited for what is left of the poll's budget: a
  // move still running then is kept for `take_ended`, and nothing is
  // returned. Otherwise on this thread.
  std::optional<Ended> move(HandledFile file, FileSpot spot, bool may_finish_later);
  // Takes out the moves that have ended (all of them, with `wait`), oldest
  // first, and hands each to `ended`.
  void take_ended(bool wait, const std::function<void(Ended&)>& ended);
  // Moves still running on their own threads.
  std::size_t running() const { return moves_.size(); }

 private:
  struct Move;
  // Runs the move: with `wait`, on a thread of its own, waited for that
  // long (nothing when it still runs); without, on this thread.
  std::optional<Result<QuarantineItem>> run(const std::shared_ptr<Move>& move,
                                            std::optional<std::chrono::milliseconds> wait);

  App& app_;
  const FileHasher& hasher_;
  const WatcherVault& vault_;
  std::vector<std::shared_ptr<Move>> moves_;
  std::chrono::milliseconds budget_{0};  // what this poll may still wait for moves
};

}  // namespace tovali
