// The watcher and the vault under races: files swapped for links, replaced
// or still being written at exactly the step between the listing and the
// move, a data folder on another file system, and one vault item asked for
// by several operations at once. Swaps are driven by hooks at the step they
// target (the stand-in scanner, the hash, or the file primitives).

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/shield/vault/vault.h"
#include "core/shield/watch/watcher.h"
#include "core/wiring/load_state.h"
#include "support/watch_bench.h"
#include "unit/shield/fixture.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;
using shield_test::Bench;
using shield_test::hex_sha256;
using shield_test::present;
using shield_test::put;
using shield_test::save_over;

std::size_t entries(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A watcher over tmp/home whose polls alone look at files; `on_scan` runs
// inside the stand-in scanner, between the listing and the move.
struct RaceBench : test::WatchBench {
  fs::path outside = tmp / "outside";

  explicit RaceBench(bool fake_moves = true) : WatchBench(fake_moves) {
    fs::create_directories(downloads);
    app.state.settings.with([](Settings& s) {
      s.first_scan_done = true;
      s.auto_quarantine_high_risk = true;
    });
  }
  Watcher& start(std::chrono::milliseconds move_wait = std::chrono::milliseconds(1'000)) {
    WatcherOptions o = options();
    o.move_wait = move_wait;
    return started(std::move(o));
  }
  std::vector<QuarantineItem> items() { return app.state.quarantine_items.copy(); }
  std::size_t vault_files() { return entries(vault()); }
};

// Between the listing and the move, the listed file or a folder above it
// is swapped for a link to a risky file outside: nothing outside ever moves.
TEST(WatcherRaces, ALinkSwappedInAfterTheListingIsNeverFollowed) {
  struct Row {
    const char* name;
    const char* step;  // where the swap happens: "scan" or a file primitive
    bool swap_folder;  // the folder above the file, else the file itself
  };
  std::vector<Row> rows = {
      {"folder swapped during the scan", "scan", true},         {"file swapped during the scan", "scan", false},
      {"folder swapped as its walk begins", "open_dir", true},  {"file swapped as it is opened", "open_file", false},
      {"file swapped just before the rename", "rename", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RaceBench b;
    put(b.outside / "payload.exe", "score:90 outside file");
    fs::path sub = b.downloads / "sub";
    fs::path listed = sub / "payload.exe";
    Watcher& w = b.start();
    put(listed, "score:90 inside file");
    w.poll_once();

    bool swapped = false;
    auto swap = [&] {
      if (swapped) return;
      swapped = true;
      if (row.swap_folder) {
        fs::rename(sub, b.downloads / "sub-moved-away");
        fs::create_directory_symlink(b.outside, sub);
      } else {
        fs::rename(listed, b.downloads / "moved-away.exe");
        fs::create_symlink(b.outside / "payload.exe", listed);
      }
    };
    std::string step = row.step;
    if (step == "scan") {
      b.on_scan = [&](const fs::path&) { swap(); };
    } else {
      b.fake_files.before = [&](const std::string& op, const fs::path& p) {
        if (op != step) return;
        if (op == "open_dir" && p != sub) return;
        if (op != "open_dir" && p.filename() != "payload.exe") return;
        swap();
      };
    }
    w.poll_once();
    b.fake_files.before = nullptr;
    b.on_scan = nullptr;
    ASSERT_TRUE(swapped);

    EXPECT_EQ(b.file("outside/payload.exe"), "score:90 outside file") << "a file outside the watched folders moved";
    for (const auto& q : b.items()) {
      EXPECT_NE(q.original_path.find("/home/Downloads/"), std::string::npos) << q.original_path;
      EXPECT_EQ(b.file("data/quarantine/" + q.id), "score:90 inside file");
    }
    EXPECT_EQ(b.vault_files(), b.items().size());
    // A few more polls change nothing outside either.
    w.poll_once();
    w.poll_once();
    EXPECT_EQ(b.file("outside/payload.exe"), "score:90 outside file");
    EXPECT_TRUE(fs::is_symlink(row.swap_folder ? sub : listed));
  }
}

// A restore whose folder on the way was swapped for a link, at the moment
// of the integrity check, writes nothing outside and keeps the item.
TEST(QuarantineRaces, ARestoreNeverLandsThroughALinkedFolder) {
  Bench b;
  fs::path file = b.tmp.write("home/Downloads/sub/report.exe", "score:80 r");
  auto q = b.call("quarantine_path", {{"path", file.string()}});
  ASSERT_TRUE(q.ok) << q.value;
  fs::create_directories(b.tmp / "outside");

  auto swapping = std::make_shared<test::StandInScanner>(shield_test::test_scanner());
  swapping->sha256_with = [&](const fs::path& p) {
    fs::rename(b.tmp / "home/Downloads/sub", b.tmp / "home/Downloads/sub-away");
    fs::create_directory_symlink(b.tmp / "outside", b.tmp / "home/Downloads/sub");
    return sha256_file(p);
  };
  bind_quarantine_commands(b.app.dispatcher(), swapping);
  auto r = b.call("restore_quarantine", {{"id", q.value["id"]}});
  ASSERT_FALSE(r.ok) << r.value;
  EXPECT_NE(r.error().find("now leads through a link"), std::string::npos) << r.error();
  EXPECT_EQ(entries(b.tmp / "outside"), 0u) << "the restore wrote outside";
  EXPECT_EQ(b.app.state.quarantine_items.copy().size(), 1u);
  EXPECT_EQ(b.file("data/quarantine/" + q.value["id"].get<std::string>()), "score:80 r");
}

// A file still open for writing is not moved: it waits for a later poll,
// and is quarantined once its writer is done, with the hash of what moved.
TEST(WatcherRaces, AFileStillBeingWrittenWaitsAndIsMovedWhole) {
  RaceBench b(false);
  Watcher& w = b.start();
  fs::path p = b.downloads / "setup.exe";
  int writer = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(writer, 0);
  std::string first = "score:90 first part ";
  ASSERT_EQ(::write(writer, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  w.poll_once();
  w.poll_once();  // the size held still, but the writer still has it open
  w.poll_once();
  EXPECT_TRUE(present(p)) << "moved while another program was writing it";
  EXPECT_TRUE(b.items().empty());
  EXPECT_TRUE(b.app.state.scans.copy().empty()) << "a half-written file was scanned and recorded";

  std::string rest = "and the rest of the download";
  ASSERT_EQ(::write(writer, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ::close(writer);
  w.poll_once();  // new size
  w.poll_once();  // held still, nobody writing
  EXPECT_FALSE(present(p));
  auto items = b.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(b.file("data/quarantine/" + items[0].id), first + rest);
  EXPECT_EQ(items[0].sha256, hex_sha256(first + rest));
  EXPECT_EQ(items[0].size_bytes, (first + rest).size());
  auto restored = b.call("restore_quarantine", {{"id", items[0].id}});
  EXPECT_TRUE(restored.ok) << restored.value;
  EXPECT_EQ(b.file("home/Downloads/setup.exe"), first + rest);
}

// Changed between the scan and the move (same size, written in place):
// not moved at that poll; the next poll scans and moves the new content.
TEST(WatcherRaces, AFileChangedSinceItsScanIsScannedAgainBeforeItMoves) {
  RaceBench b(false);
  Watcher& w = b.start();
  fs::path p = b.downloads / "tool.exe";
  put(p, "score:90 AAAA");
  w.poll_once();
  int rounds = 0;
  b.on_scan = [&](const fs::path&) {
    if (rounds++ > 0) return;
    int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::pwrite(fd, "BBBB", 4, 9), 4);
    struct timespec later[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
    ::futimens(fd, later);
    ::close(fd);
  };
  w.poll_once();
  EXPECT_TRUE(present(p)) << "moved content that was not the content scanned";
  EXPECT_TRUE(b.items().empty());
  w.poll_once();
  auto items = b.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(b.file("data/quarantine/" + items[0].id), "score:90 BBBB");
  EXPECT_EQ(items[0].sha256, hex_sha256("score:90 BBBB"));
  auto scans = b.app.state.scans.copy();
  ASSERT_EQ(scans.size(), 1u) << "the first scan, of content that changed, was not recorded";
  EXPECT_EQ(scans[0].sha256, hex_sha256("score:90 BBBB"));
}

// A data folder on another file system: a real tmpfs mount, made and
// removed by the test (CI runs as root).
struct Mount {
  fs::path at;
  bool mounted = false;
  explicit Mount(fs::path p, const char* size = "size=4m") : at(std::move(p)) {
    fs::create_directories(at);
    mounted = ::mount("tovali-test", at.c_str(), "tmpfs", 0, size) == 0;
  }
  ~Mount() {
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
  }
};

// Across file systems the copy is checked before the original goes: a save
// over the file during the copy, or a writer that opens it, keeps the file
// where it is and drops the copy.
TEST(VaultCrossDevice, TheOriginalGoesOnlyIfItIsTheSameUnchangedFile) {
  test::TempDir mnt_dir;
  Mount mnt(mnt_dir / "vaultfs");
  if (!mnt.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (needs root); the cross-device move is not tested";

  struct Row {
    const char* name;
    std::function<void(const fs::path& src)> during_copy;  // empty: nothing happens
    bool moved;
  };
  std::vector<Row> rows = {
      {"nothing happens: moved", nullptr, true},
      {"a same-size save replaces it", [](const fs::path& src) { save_over(src, "score:90 NEWER"); }, false},
      {"renamed away and another file put in its place",
       [](const fs::path& src) {
         fs::rename(src, src.parent_path() / "elsewhere.exe");
         put(src, "score:90 OTHER");
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b(/*fake_moves=*/true);
    fs::path data = mnt.at / "data";
    fs::remove_all(data);
    b.app.state.data_dir.set(data);
    fs::path src = b.tmp.write("home/Downloads/bill.exe", "score:90 OLDER");
    b.fake_files.before = [&](const std::string& op, const fs::path&) {
      if (op == "copy" && row.during_copy) row.during_copy(src);
    };
    auto r = b.call("quarantine_path", {{"path", src.string()}});
    b.fake_files.before = nullptr;
    if (row.moved) {
      ASSERT_TRUE(r.ok) << r.value;
      EXPECT_FALSE(present(src));
      EXPECT_EQ(read_file(data / "quarantine" / r.value["id"].get<std::string>()).value_or(""), "score:90 OLDER");
      continue;
    }
    ASSERT_FALSE(r.ok) << r.value;
    EXPECT_NE(r.error().find("changed while it was being copied"), std::string::npos) << r.error();
    EXPECT_TRUE(present(src)) << "the user's file was deleted";
    EXPECT_NE(b.file("home/Downloads/bill.exe"), "<missing>");
    EXPECT_EQ(entries(data / "quarantine"), 0u) << "the copy was kept";
    EXPECT_TRUE(b.app.state.quarantine_items.copy().empty());
  }
}

// The watcher against a data folder on another file system: a download
// that pauses while still open is neither copied half-way nor cut short.
TEST(VaultCrossDevice, APausedDownloadIsNotCopiedHalfWay) {
  test::TempDir mnt_dir;
  Mount mnt(mnt_dir / "vaultfs");
  if (!mnt.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (needs root); the cross-device move is not tested";
  RaceBench b(false);
  b.app.state.data_dir.set(mnt.at / "data");
  Watcher& w = b.start();
  fs::path p = b.downloads / "big.exe";
  int writer = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(writer, 0);
  std::string half = "score:90 " + std::string(200'000, 'a');
  ASSERT_EQ(::write(writer, half.data(), half.size()), static_cast<ssize_t>(half.size()));
  for (int i = 0; i < 4; ++i) w.poll_once();  // the pause: size holds, the writer stays
  EXPECT_TRUE(present(p));
  EXPECT_TRUE(b.items().empty());
  std::string tail(300'000, 'b');
  ASSERT_EQ(::write(writer, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
  ::close(writer);
  w.poll_once();
  w.poll_once();
  auto items = b.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(present(p));
  EXPECT_EQ(read_file(mnt.at / "data/quarantine" / items[0].id).value_or("").size(), half.size() + tail.size());
  auto restored = b.call("restore_quarantine", {{"id", items[0].id}});
  ASSERT_TRUE(restored.ok) << restored.value;
  EXPECT_EQ(b.file("home/Downloads/big.exe"), half + tail);
}

// One operation per vault item at a time: the others get a sentence, and
// the list never names a file that is not in the vault.
TEST(QuarantineRaces, OneOperationPerItemAtATime) {
  const std::string busy =
      "This quarantined file is already being restored or deleted. Wait a moment, then look at the list again.";
  struct Row {
    const char* name;
    const char* first;
    const char* second;
  };
  std::vector<Row> rows = {
      {"restore during a restore", "restore_quarantine", "restore_quarantine"},
      {"delete during a restore", "restore_quarantine", "delete_quarantine"},
      {"restore during a delete", "delete_quarantine", "restore_quarantine"},
      {"delete during a delete", "delete_quarantine", "delete_quarantine"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b(/*fake_moves=*/true);
    fs::path file = b.tmp.write("home/Downloads/x.exe", "score:80 x");
    auto q = b.call("quarantine_path", {{"path", file.string()}});
    ASSERT_TRUE(q.ok) << q.value;
    std::string id = q.value["id"];
    // The second call arrives while the first is at its file step.
    std::optional<test::CallResult> second;
    b.fake_files.before = [&](const std::string& op, const fs::path&) {
      if (second || (op != "rename" && op != "remove" && op != "open_dir")) return;
      second = b.call(row.second, {{"id", id}});
    };
    auto first = b.call(row.first, {{"id", id}});
    ASSERT_TRUE(first.ok) << first.value;
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->ok);
    EXPECT_EQ(second->error(), busy);
    EXPECT_TRUE(b.app.state.quarantine_items.copy().empty());
    EXPECT_EQ(b.file("data/quarantine.json"), "[]");
    EXPECT_EQ(entries(b.vault()), 0u);
    bool restored = std::string(row.first) == "restore_quarantine";
    EXPECT_EQ(present(file), restored);
  }

  // And with real threads, many rounds: exactly one of four wins.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    Bench b;
    fs::path file = b.tmp.write("home/Downloads/y.exe", "score:80 y");
    auto q = b.call("quarantine_path", {{"path", file.string()}});
    ASSERT_TRUE(q.ok) << q.value;
    std::string id = q.value["id"];
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&, i] {
        auto r = b.call(i % 2 ? "delete_quarantine" : "restore_quarantine", {{"id", id}});
        if (r.ok) ++wins;
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wins, 1);
    EXPECT_TRUE(b.app.state.quarantine_items.copy().empty());
    EXPECT_EQ(b.file("data/quarantine.json"), "[]");
    EXPECT_EQ(entries(b.vault()), 0u);
  }
}

// Every move into the vault is a copy to another disk (renames and links
// refused), and the first copy stops at its start until let go: a second
// request meets a move under way, as it would during a copy of gigabytes.
struct StalledCopy {
  std::mutex mu;
  std::condition_variable cv;
  bool copying = false, let_go = false;
  int copies = 0;
  explicit StalledCopy(FakeFileOps& files) {
    files.rename_error = files.link_error = Error("Invalid cross-device link", FileOps::kUnsupported);
    files.before = [this](const std::string& op, const fs::path&) {
      if (op != "copy") return;
      std::unique_lock lock(mu);
      if (++copies > 1) return;
      copying = true;
      cv.notify_all();
      // Bounded, so a move that never lets go still ends the test.
      cv.wait_for(lock, std::chrono::seconds(20), [&] { return let_go; });
    };
  }
  bool wait_copying() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return copying; });
  }
  void release() {
    std::lock_guard lock(mu);
    let_go = true;
    cv.notify_all();
  }
  int count() {
    std::lock_guard lock(mu);
    return copies;
  }
};

const char* const kAlreadyMoving =
    "This file is already being moved into quarantine. Look at the quarantine list in a moment.";

// A quarantine asked for while the file is already on its way into the
// vault (the watcher's move, or an earlier request) answers at once that
// it is, without a scan or a second copy; the first move ends with the
// file in the vault once.
TEST(QuarantineRaces, AFileAlreadyBeingMovedIsAnsweredAtOnceAndCopiedOnce) {
  struct Row {
    const char* name;
    bool watcher_first;  // else an earlier quarantine request
    bool through_link;   // the second request names the file through a link
  };
  const std::vector<Row> rows = {
      {"the watcher is copying it", true, false},
      {"the watcher is copying it, asked for through a link", true, true},
      {"an earlier request is copying it", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RaceBench b;
    StalledCopy stall(b.fake_files);
    Watcher& w = b.start(std::chrono::milliseconds(10));
    const fs::path p = b.downloads / "big.exe";
    const std::string bytes = "score:90 " + std::string(100'000, 'x');
    put(p, bytes);
    const auto scanner = shield_test::test_scanner(&b.scanned, &b.scanned_mu);
    std::optional<Result<QuarantineItem>> first;
    std::thread asker;
    if (row.watcher_first) {
      w.poll_once();
      w.poll_once();  // the size held: its move begins and runs on
    } else {
      asker = std::thread([&] { first.emplace(quarantine_path(b.app, scanner, p.string())); });
    }
    EXPECT_TRUE(stall.wait_copying());
    fs::path asked = p;
    if (row.through_link) {
      asked = b.tmp / "link-to-big.exe";
      fs::create_symlink(p, asked);
    }
    auto second = quarantine_path(b.app, scanner, asked.string());
    const int copies_meanwhile = stall.count();
    const std::size_t scans_meanwhile = [&] {
      std::lock_guard lock(b.scanned_mu);
      return b.scanned.size();
    }();
    stall.release();
    if (asker.joinable()) asker.join();

    ASSERT_FALSE(second.ok()) << "a second quarantine of a file on its way into the vault went ahead";
    EXPECT_EQ(second.error().code, kBusyCode);
    EXPECT_EQ(second.error().message, kAlreadyMoving);
    EXPECT_EQ(copies_meanwhile, 1) << "a second copy was started";
    EXPECT_EQ(scans_meanwhile, 1u) << "the second request scanned the file again";

    if (row.watcher_first) {
      // Waits on the move itself; bounded so a hung move fails the test.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (w.moves_running() > 0 && std::chrono::steady_clock::now() < deadline) {
        w.poll_once();
        std::this_thread::yield();
      }
      EXPECT_EQ(w.moves_running(), 0u);
    } else {
      ASSERT_TRUE(first.has_value());
      EXPECT_TRUE(first->ok()) << first->error();
    }
    EXPECT_FALSE(present(p));
    auto items = b.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(b.file("data/quarantine/" + items[0].id), bytes);
    EXPECT_EQ(b.vault_files(), 1u);
    EXPECT_EQ(stall.count(), 1);
  }
}

// The other way round: while the user's own quarantine copies a file, the
// watcher's look at it starts no move of its own and says nothing; once
// the copy ends the file is in the vault once.
TEST(WatcherRaces, AFileTheUserIsQuarantiningIsLeftToThatMove) {
  RaceBench b;
  StalledCopy stall(b.fake_files);
  Watcher& w = b.start(std::chrono::milliseconds(10));
  const fs::path p = b.downloads / "big.exe";
  put(p, "score:90 " + std::string(100'000, 'x'));
  w.poll_once();  // listed: waits for its size to hold
  const auto scanner = shield_test::test_scanner(&b.scanned, &b.scanned_mu);
  std::optional<Result<QuarantineItem>> asked;
  std::thread asker([&] { asked.emplace(quarantine_path(b.app, scanner, p.string())); });
  EXPECT_TRUE(stall.wait_copying());
  w.poll_once();  // the size held
  w.poll_once();
  const int copies_meanwhile = stall.count();
  const std::size_t moves_meanwhile = w.moves_running();
  stall.release();
  asker.join();

  EXPECT_EQ(copies_meanwhile, 1) << "the watcher started a second copy";
  EXPECT_EQ(moves_meanwhile, 0u);
  ASSERT_TRUE(asked.has_value());
  ASSERT_TRUE(asked->ok()) << asked->error();
  w.poll_once();
  w.poll_once();
  EXPECT_FALSE(present(p));
  ASSERT_EQ(b.items().size(), 1u);
  EXPECT_EQ(b.vault_files(), 1u);
  EXPECT_EQ(stall.count(), 1);
  EXPECT_TRUE(b.app.state.alerts.copy().empty()) << "the watcher alerted on a file the user was moving";
  std::lock_guard lock(b.scanned_mu);
  EXPECT_EQ(b.scanned.size(), 1u) << "the watcher scanned the file the user was moving";
}

// A poll that quarantines many files writes the list once, and a kill
// before that write loses nothing: start-up lists them again, whole.
TEST(WatcherBatch, OnePollSavesTheListOnceAndAKillBeforeItLosesNothing) {
  RaceBench b(false);
  Watcher& w = b.start();
  for (int i = 0; i < 30; ++i) put(b.downloads / ("f" + std::to_string(i) + ".exe"), "score:90 n" + std::to_string(i));
  w.poll_once();
  // The list cannot be written: as if the process died before the save.
  b.writer.set_failing(false, {"quarantine.json"});
  w.poll_once();
  auto items = b.items();
  ASSERT_EQ(items.size(), 30u);
  EXPECT_EQ(entries(b.vault()), 30u);
  EXPECT_FALSE(present(b.data() / "quarantine.json")) << "the failed save wrote nothing";
  EXPECT_EQ(entries(b.data() / kPendingFolderName), 30u) << "each item waits in its note until the list is saved";

  // As after a kill: start-up finds the 30 vault files and their notes.
  auto found = recover_vault(b.data(), {}, &file_sha256(), b.downloads);
  ASSERT_EQ(found.recovered.size(), 30u);
  std::set<std::string> names;
  for (const auto& q : found.recovered) {
    EXPECT_EQ(q.score, 90u);
    names.insert(q.file_name);
  }
  EXPECT_EQ(names.size(), 30u);

  // With the disk back, the next batch save names them all and drops the notes.
  b.writer.set_failing(false, {});
  ASSERT_TRUE(finish_quarantine_batch(b.app, items).ok());
  EXPECT_EQ(read_quarantine_file(b.file("data/quarantine.json"))->size(), 30u);
  EXPECT_EQ(entries(b.data() / kPendingFolderName), 0u);
}

// A risky file whose name, or a folder's, is not text is quarantined by the
// watcher like any other.
TEST(WatcherRaces, NamesThatAreNotTextAreQuarantined) {
  RaceBench b(false);
  Watcher& w = b.start();
  fs::path a = b.downloads / "inv\xff.exe";
  fs::path c = b.downloads / "dir\xfe" / "run.exe";
  put(a, "score:90 a");
  put(c, "score:90 c");
  w.poll_once();
  w.poll_once();
  EXPECT_FALSE(present(a));
  EXPECT_FALSE(present(c));
  auto items = b.items();
  ASSERT_EQ(items.size(), 2u);
  for (const auto& q : items) {
    EXPECT_TRUE(is_valid_utf8(q.original_path));
    EXPECT_TRUE(q.original_path_bytes.has_value());
    auto r = b.call("restore_quarantine", {{"id", q.id}});
    EXPECT_TRUE(r.ok) << r.value;
  }
  EXPECT_EQ(read_file(a).value_or(""), "score:90 a");
  EXPECT_EQ(read_file(c).value_or(""), "score:90 c");
}

}  // namespace
}  // namespace tovali
