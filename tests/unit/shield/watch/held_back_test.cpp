// Files whose move the watcher has to put off: held open for writing,
// unreadable, changed while being copied to another disk, or simply big.
// Nothing waits in silence for long, and one slow copy holds nothing else up.
// Time moves only through the fake clock; copies to another disk are the
// fake file primitives with renames and links refused.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "core/shield/watch/alerts.h"
#include "core/shield/watch/watcher.h"
#include "platform/fake/fake_notifier.h"
#include "support/watch_bench.h"
#include "unit/shield/fixture.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;
using shield_test::Bench;
using shield_test::present;
using shield_test::put;
using shield_test::save_over;

bool mode_000(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && (st.st_mode & 07777) == 0;
}

// The real primitives, except that a file with mode 000 cannot be opened,
// as for an ordinary user (the tests run as root, who could open it).
class OrdinaryUserFileOps final : public FileOps {
 public:
  Result<void> create_dirs(const fs::path& dir) override { return real.create_dirs(dir); }
  Result<Dir> open_dir(const fs::path& base, const std::vector<std::string>& below, bool create) override {
    return real.open_dir(base, below, create);
  }
  Result<HeldFile> open_file(const Dir& dir, const std::string& name) override {
    if (mode_000(dir.path_of(name))) return fail("Permission denied (os error 13)");
    return real.open_file(dir, name);
  }
  Result<void> rename_noreplace(const Dir& from, const std::string& a, const Dir& to, const std::string& b) override {
    return real.rename_noreplace(from, a, to, b);
  }
  Result<void> link(const Dir& from, const std::string& a, const Dir& to, const std::string& b) override {
    return real.link(from, a, to, b);
  }
  Result<std::uint64_t> copy_exclusive(const HeldFile& src, const Dir& to, const std::string& name,
                                       const std::function<bool()>& keep_going) override {
    return real.copy_exclusive(src, to, name, keep_going);
  }
  Result<void> sync(const Dir& dir) override { return real.sync(dir); }
  Result<void> remove_file(const Dir& dir, const std::string& name) override { return real.remove_file(dir, name); }
  Result<void> remove_file_in(const fs::path& folder, const std::string& name) override {
    return real.remove_file_in(folder, name);
  }
  LinuxFileOps real;
};

struct HeldBench : test::WatchBench {
  OrdinaryUserFileOps user_files;

  explicit HeldBench(bool fake_moves = false) : WatchBench(fake_moves) {
    if (!fake_moves) app.platform.file_ops = &user_files;
    app.state.settings.with([](Settings& s) {
      s.first_scan_done = true;
      s.auto_quarantine_high_risk = true;
      s.notifications_enabled = true;
    });
  }
  // The stand-in scanner; a file nobody may read is judged by its name, as
  // the real scanner does.
  Watcher& start(std::chrono::milliseconds move_wait = std::chrono::milliseconds(1'000)) {
    auto inner = stand_in();
    auto scanner = std::make_shared<test::StandInScanner>(inner);
    scanner->scan_with = [inner](App& a, const fs::path& p) {
      ScanRecord r = inner.scan(a, p);
      if (mode_000(p)) {
        r.score = p.string().ends_with(".pdf.exe") ? 70 : 0;
        r.flags = {"Could not read the file (Permission denied); its content was not checked"};
        r.sha256 = std::nullopt;
      }
      return r;
    };
    WatcherOptions o = options(std::move(scanner));
    o.move_wait = move_wait;
    return started(std::move(o));
  }
  void later(int secs) { clock.advance(std::chrono::seconds(secs)); }
};

// Held open for writing, or unreadable: nothing said while the wait is
// short; after more than a minute one record, one alert and one
// notification say it was judged without being moved; once the file allows
// it, it is moved and that is said too.
TEST(WatcherHeldBack, AFileThatCannotBeMovedIsJudgedAfterAMinuteAndMovedLater) {
  struct Row {
    const char* name;
    bool unreadable;  // else held open for writing by another program
    const char* not_moved;
    const char* title;
    std::uint32_t score;
  };
  const std::vector<Row> rows = {
      {"held open for writing", false, kNotMovedBeingWritten,
       "Tovali File Shield: risky file not moved (still being written)", 80},
      {"mode 000", true, kNotMovedUnreadable, "Tovali File Shield: risky file not moved (cannot be read)", 70},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HeldBench b;
    Watcher& w = b.start();
    fs::path p = b.downloads / "invoice.pdf.exe";
    put(p, "score:80 payload");
    int writer = -1;
    if (row.unreadable) {
      ASSERT_EQ(::chmod(p.c_str(), 0), 0);
    } else {
      writer = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(writer, 0);
    }
    w.poll_once();
    w.poll_once();  // held still: put off from here
    b.later(30);
    w.poll_once();
    b.later(30);
    w.poll_once();  // one minute exactly: still waiting
    EXPECT_TRUE(b.app.state.scans.copy().empty());
    EXPECT_TRUE(b.app.state.alerts.copy().empty());
    EXPECT_TRUE(b.notifier.shown().empty());

    b.later(1);
    w.poll_once();
    auto scans = b.app.state.scans.copy();
    auto alerts = b.app.state.alerts.copy();
    ASSERT_EQ(scans.size(), 1u) << "a risky file waited more than a minute without a word";
    EXPECT_EQ(scans[0].score, row.score);
    EXPECT_EQ(scans[0].not_moved, std::optional<std::string>(row.not_moved));
    EXPECT_EQ(scans[0].quarantined_id, std::nullopt);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].not_moved, std::optional<std::string>(row.not_moved));
    EXPECT_EQ(to_json(alerts[0])["notMoved"], row.not_moved);
    EXPECT_NE(read_file(b.data() / "scans.json").value_or("").find(std::string("\"notMoved\": \"") + row.not_moved),
              std::string::npos);
    ASSERT_EQ(b.notifier.shown().size(), 1u);
    EXPECT_EQ(b.notifier.shown()[0].title, row.title);
    EXPECT_TRUE(present(p));
    EXPECT_TRUE(b.app.state.quarantine_items.copy().empty());

    // Said once while it lasts.
    b.later(3);
    w.poll_once();
    b.later(3);
    w.poll_once();
    EXPECT_EQ(b.app.state.scans.copy().size(), 1u);
    EXPECT_EQ(b.app.state.alerts.copy().size(), 1u);

    if (row.unreadable) ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
    else ::close(writer);
    b.later(3);
    w.poll_once();
    EXPECT_FALSE(present(p)) << "not moved once it allowed it";
    auto items = b.app.state.quarantine_items.copy();
    ASSERT_EQ(items.size(), 1u);
    scans = b.app.state.scans.copy();
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_EQ(scans[0].quarantined_id, items[0].id);
    EXPECT_EQ(scans[0].not_moved, std::nullopt);
    EXPECT_FALSE(to_json(scans[0]).contains("notMoved"));
    ASSERT_EQ(b.notifier.shown().size(), 2u);
    EXPECT_EQ(b.notifier.shown()[1].title, "Tovali File Shield: risky file quarantined");
  }
}

// A file held back that turns out harmless once it can be read is recorded
// again, with no second alert for what was already said.
TEST(WatcherHeldBack, NothingNewOnceReadableMeansNoSecondAlert) {
  HeldBench b;
  b.app.state.settings.with([](Settings& s) { s.auto_quarantine_high_risk = false; });
  Watcher& w = b.start();
  fs::path p = b.downloads / "notes.pdf.exe";
  put(p, "score:40 text");
  int writer = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  w.poll_once();
  w.poll_once();
  b.later(61);
  w.poll_once();
  ASSERT_EQ(b.app.state.alerts.copy().size(), 1u);
  ::close(writer);
  w.poll_once();
  EXPECT_EQ(b.app.state.scans.copy().size(), 2u);
  EXPECT_EQ(b.app.state.alerts.copy().size(), 1u);
  EXPECT_TRUE(present(p));
}

// A copy to another disk that a write interrupts is tried again at the next
// poll at which the file holds still; a move that failed for another reason
// is not.
TEST(WatcherHeldBack, ACopyStoppedByAChangeIsTriedAgainOthersAreNot) {
  struct Row {
    const char* name;
    bool change_during_copy;  // else the copy fails for its own reason
    bool moved;
  };
  const std::vector<Row> rows = {
      {"a save over the file during the copy", true, true},
      {"the disk refuses the copy", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HeldBench b(/*fake_moves=*/true);
    b.fake_files.rename_error = b.fake_files.link_error = Error("Invalid cross-device link", FileOps::kUnsupported);
    if (!row.change_during_copy) b.fake_files.copy_error = Error("No space left on device (os error 28)");
    Watcher& w = b.start();
    fs::path p = b.downloads / "bill.exe";
    put(p, "score:90 OLDER");
    int copies = 0;
    b.fake_files.before = [&](const std::string& op, const fs::path&) {
      if (op == "copy" && ++copies == 1 && row.change_during_copy) save_over(p, "score:90 NEWER");
    };
    w.poll_once();
    w.poll_once();  // the copy is stopped
    EXPECT_TRUE(present(p));
    w.poll_once();
    w.poll_once();
    b.fake_files.before = nullptr;

    auto items = b.app.state.quarantine_items.copy();
    auto scans = b.app.state.scans.copy();
    ASSERT_EQ(scans.size(), 1u);
    if (row.moved) {
      EXPECT_EQ(copies, 2);
      EXPECT_FALSE(present(p));
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(read_file(b.vault() / items[0].id).value_or(""), "score:90 NEWER");
      EXPECT_EQ(scans[0].quarantined_id, items[0].id);
      EXPECT_EQ(scans[0].sha256, shield_test::hex_sha256("score:90 NEWER"));
    } else {
      EXPECT_EQ(copies, 1) << "a failed move was tried again";
      EXPECT_TRUE(present(p));
      EXPECT_TRUE(items.empty());
      EXPECT_TRUE(scans[0].flags.back().starts_with("Auto-quarantine failed: ")) << scans[0].flags.back();
    }
  }
}

// A copy into the vault that takes long runs on while the polls go on:
// files dropped on the Desktop meanwhile are scanned at their usual second
// look (a risky one moved then, one long move at a time), and the big file
// is recorded once its copy ends (or, saved over during the copy, tried
// again like any file that changed).
TEST(WatcherHeldBack, ALongCopyDoesNotHoldUpTheOtherFolders) {
  for (bool saved_over_during_copy : {false, true}) {
    SCOPED_TRACE(saved_over_during_copy ? "saved over during the copy" : "the copy ends");
    HeldBench b(/*fake_moves=*/true);
    b.fake_files.rename_error = b.fake_files.link_error = Error("Invalid cross-device link", FileOps::kUnsupported);
    fs::path big = b.downloads / "big.exe";
    std::mutex mu;
    std::condition_variable cv;
    bool copying = false, release = false, gave_up = false;
    std::atomic<bool> copy_returned{false};
    int copies = 0;
    b.fake_files.before = [&](const std::string& op, const fs::path&) {
      if (op != "copy" || ++copies > 1) return;
      std::unique_lock lock(mu);
      copying = true;
      cv.notify_all();
      // Bounded, so a watcher that waits for the copy still ends the test.
      gave_up = !cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
      if (saved_over_during_copy) save_over(big, "score:90 " + std::string(100'000, 'y'));
      copy_returned = true;
    };
    Watcher& w = b.start(std::chrono::milliseconds(20));
    put(big, "score:90 " + std::string(100'000, 'x'));
    w.poll_once();
    w.poll_once();  // the copy begins
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return copying; }));
    }
    put(b.desktop / "drop.pdf", "score:30 dropped");
    put(b.desktop / "risky.exe", "score:90 dropped");
    w.poll_once();
    w.poll_once();
    auto scans = b.app.state.scans.copy();
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_FALSE(copy_returned) << "the Desktop drops waited for the copy";
    EXPECT_EQ(w.moves_running(), 1u);
    EXPECT_TRUE(present(big));
    EXPECT_FALSE(present(b.desktop / "risky.exe"));
    EXPECT_EQ(b.app.state.quarantine_items.copy().size(), 1u);

    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    // The poll after the copy has ended records it; a copy stopped by the
    // save is tried again at a poll at which the file holds still.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((w.moves_running() > 0 || present(big)) && std::chrono::steady_clock::now() < deadline) {
      w.poll_once();
      std::this_thread::yield();
    }
    EXPECT_EQ(w.moves_running(), 0u);
    EXPECT_FALSE(gave_up);
    EXPECT_EQ(copies, saved_over_during_copy ? 3 : 2);
    EXPECT_FALSE(present(big));
    auto items = b.app.state.quarantine_items.copy();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].file_name, "big.exe");
    EXPECT_EQ(read_file(b.vault() / items[0].id).value_or("").substr(9, 1), saved_over_during_copy ? "y" : "x");
    scans = b.app.state.scans.copy();
    ASSERT_EQ(scans.size(), 3u) << "the content that changed was recorded";
    EXPECT_EQ(scans[0].file_name, "big.exe");
    EXPECT_EQ(scans[0].quarantined_id, items[0].id);
    EXPECT_NE(read_file(b.data() / "quarantine.json").value_or("").find(items[0].id), std::string::npos);
    ASSERT_EQ(b.notifier.shown().size(), 2u);
    for (const auto& n : b.notifier.shown()) EXPECT_EQ(n.title, "Tovali File Shield: risky file quarantined");
  }
}

}  // namespace
}  // namespace tovali
