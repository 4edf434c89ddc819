// The watcher's handling of one file and its moves, with the vault as the
// watcher sees it written by hand (support/shield_fakes.h): what reaches the
// vault, what is recorded when a move fails, a batch saved when it ends
// early, and a busy file looked at again.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "core/app/settings.h"
#include "core/shield/watch/file_handler.h"
#include "support/gate.h"
#include "support/shield_fakes.h"
#include "unit/shield/fixture.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;
using shield_test::Bench;

using test::Gate;

struct HandlerBench : Bench {
  fs::path downloads = tmp / "home/Downloads";
  std::vector<fs::path> folders{downloads};
  test::StandInScanner scanner = shield_test::test_scanner(&scanned, &scanned_mu);
  test::FakeWatcherVault vault;
  FileHandler handler{app, scanner, vault};

  HandlerBench() {
    fs::create_directories(downloads);
    app.state.settings.with([](Settings& s) { s.auto_quarantine_high_risk = true; });
  }
  // Waits for every move still running; the paths they freed.
  std::vector<std::string> finish_moves() {
    std::vector<std::string> freed;
    handler.finish_moves(
        /*wait=*/true, [](const std::string&, std::uint64_t, HeldBack) { ADD_FAILURE() << "put off"; },
        [&](const std::string& path) { freed.push_back(path); });
    return freed;
  }
  // A file as a poll lists it, with its size.
  ScanOutcome handle(const fs::path& p, std::optional<std::uint64_t> size = std::nullopt, bool later = false) {
    if (!size) size = fs::file_size(p);
    return handler.handle(folders, p, {.listed_size = size, .may_finish_later = later});
  }
};

TEST(FileHandler, AMoveThatFailsIsRecordedAsNotMovedOrLooksAgainWhenTheFileChanged) {
  struct Row {
    const char* name;
    Error error;
    bool want_deferred;  // looked at again, nothing recorded
  };
  const std::vector<Row> rows = {
      {"the disk failed", Error("Input/output error"), false},
      {"written to since the scan", Error("busy", std::string(kBusyCode)), true},
      {"replaced since the scan", Error("changed", std::string(kChangedCode)), true},
      {"changed while it was copied", Error("copy", std::string(kCopyChangedCode)), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HandlerBench b;
    b.vault.answer = [&](FileSpot&, const fs::path&) -> Result<QuarantineItem> { return row.error; };
    const fs::path p = b.tmp.write("home/Downloads/risky.exe", "score:90 bad");
    ScanOutcome o = b.handle(p);
    EXPECT_FALSE(o.quarantined);
    EXPECT_EQ(o.deferred, row.want_deferred);
    ASSERT_EQ(b.vault.asked().size(), 1u);
    EXPECT_EQ(b.vault.asked()[0].path, p.string());
    EXPECT_EQ(b.vault.asked()[0].size, fs::file_size(p));  // the file that was held
    auto alerts = b.app.state.alerts.copy();
    if (row.want_deferred) {
      EXPECT_EQ(o.held, HeldBack::BeingWritten);
      EXPECT_TRUE(alerts.empty());
      EXPECT_TRUE(b.app.state.scans.copy().empty());
    } else {
      EXPECT_EQ(alerts.size(), 1u);
      auto records = b.app.state.scans.copy();
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].flags.back(), "Auto-quarantine failed: Input/output error");
      EXPECT_FALSE(records[0].quarantined_id);
      EXPECT_TRUE(shield_test::present(p));
    }
  }
}

TEST(FileHandler, ABatchEndedEarlyByAFaultStillSavesItsQuarantinesOnce) {
  HandlerBench b;
  const fs::path one = b.tmp.write("home/Downloads/one.exe", "score:90 one");
  const fs::path two = b.tmp.write("home/Downloads/two.exe", "score:90 two");
  const fs::path low = b.tmp.write("home/Downloads/low.txt", "score:10 low");
  try {
    FileHandler::Batch batch(b.handler);
    EXPECT_TRUE(b.handle(one).quarantined);
    EXPECT_TRUE(b.handle(two).quarantined);
    (void)b.handle(low);
    EXPECT_TRUE(b.vault.batches().empty()) << "saved before the batch ended";
    throw std::runtime_error("a fault in the poll");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(b.vault.batches(), std::vector<std::size_t>{2});
  EXPECT_EQ(b.vault.asked().size(), 2u);  // the low score is never moved
  // The next batch starts empty.
  { FileHandler::Batch batch(b.handler); }
  EXPECT_EQ(b.vault.batches(), std::vector<std::size_t>{2});
}

TEST(FileHandler, ABusyFileIsLookedAtAgainAndMovedOnceItHoldsStill) {
  HandlerBench b;
  const fs::path p = b.tmp.write("home/Downloads/setup.exe", "score:90 still growing");
  // Listed at another size than it has now: still being written.
  ScanOutcome busy = b.handle(p, fs::file_size(p) + 1);
  EXPECT_TRUE(busy.deferred);
  EXPECT_EQ(busy.held, HeldBack::BeingWritten);
  EXPECT_TRUE(b.vault.asked().empty()) << "a busy file reached the vault";
  EXPECT_TRUE(b.scanned.empty()) << "a busy file was scanned";

  ScanOutcome moved = b.handle(p);
  EXPECT_TRUE(moved.quarantined);
  EXPECT_EQ(b.vault.asked().size(), 1u);
  auto records = b.app.state.scans.copy();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].quarantined_id, "fake-setup.exe");
}

TEST(Mover, AMoveThatOutlastsThePollIsTakenUpByALaterOneAndTheNextWaitsItsTurn) {
  HandlerBench b;
  Gate gate;
  b.vault.answer = [&](FileSpot&, const fs::path& path) -> Result<QuarantineItem> {
    if (path.filename() == "big.exe") gate.wait();
    return QuarantineItem{.id = "fake-" + path.filename().string()};
  };
  const fs::path big = b.tmp.write("home/Downloads/big.exe", "score:90 big");
  const fs::path small = b.tmp.write("home/Downloads/small.exe", "score:90 small");
  b.handler.begin_poll(std::chrono::milliseconds(0));
  ScanOutcome first = b.handle(big, std::nullopt, /*later=*/true);
  EXPECT_TRUE(first.moving);
  EXPECT_EQ(b.handler.moves_running(), 1u);
  // One move runs on its own at a time: the next is made on this thread.
  ScanOutcome second = b.handle(small, std::nullopt, /*later=*/true);
  EXPECT_TRUE(second.quarantined);
  EXPECT_EQ(b.handler.moves_running(), 1u);
  gate.release();
  EXPECT_EQ(b.finish_moves(), std::vector<std::string>{big.string()});
  EXPECT_EQ(b.handler.moves_running(), 0u);
}

TEST(Mover, APollsWaitsForItsMovesShareOneBudgetThatNeverGoesBelowNothing) {
  HandlerBench b;
  test::FakeStopwatch stopwatch;
  b.app.platform.stopwatch = &stopwatch;
  // Each copy takes three seconds of the stopwatch's time.
  b.vault.answer = [&](FileSpot&, const fs::path& path) -> Result<QuarantineItem> {
    stopwatch.advance(std::chrono::seconds(3));
    return QuarantineItem{.id = "fake-" + path.filename().string()};
  };
  b.handler.begin_poll(std::chrono::seconds(5));
  for (const char* name : {"a.exe", "b.exe", "c.exe"}) {
    SCOPED_TRACE(name);
    ScanOutcome o = b.handle(b.tmp.write(std::string("home/Downloads/") + name, "score:90 risky"), std::nullopt, true);
    EXPECT_TRUE(o.quarantined);
  }
  using std::chrono::milliseconds;
  EXPECT_EQ(stopwatch.limits(), (std::vector<milliseconds>{milliseconds(5000), milliseconds(2000), milliseconds(0)}));

  // A new poll has its whole budget again; a wait that runs out leaves the
  // move running and spends all of it.
  stopwatch.waits = test::FakeStopwatch::Waits::RunOut;
  Gate gate;
  b.vault.answer = [&](FileSpot&, const fs::path& path) -> Result<QuarantineItem> {
    gate.wait();
    return QuarantineItem{.id = "fake-" + path.filename().string()};
  };
  b.handler.begin_poll(std::chrono::seconds(5));
  const auto before = stopwatch.now();
  ScanOutcome big = b.handle(b.tmp.write("home/Downloads/big.exe", "score:90 big"), std::nullopt, true);
  EXPECT_TRUE(big.moving);
  EXPECT_EQ(stopwatch.now() - before, std::chrono::seconds(5));
  EXPECT_EQ(stopwatch.limits().back(), milliseconds(5000));
  gate.release();
  EXPECT_EQ(b.finish_moves().size(), 1u);
}

}  // namespace
}  // namespace tovali
