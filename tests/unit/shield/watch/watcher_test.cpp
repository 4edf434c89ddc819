// The folder watcher driven one poll at a time over a temporary home: the
// stand-in scanner takes its score from the file ("score:70 ..."), sleeps
// are recorded instead of slept.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>

#include "core/app/settings.h"
#include "core/shield/status.h"
#include "core/shield/watch/alerts.h"
#include "core/shield/watch/notifications.h"
#include "core/shield/watch/watcher.h"
#include "platform/fake/fake_notifier.h"
#include "support/watch_bench.h"
#include "unit/shield/fixture.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;
using shield_test::Bench;
using shield_test::present;
using std::chrono::milliseconds;

// Checks how the watcher turns folder listings into scans, quarantine moves, alerts and notices. A
// new file normally needs two polls: the first notes its size, the second scans it if that size
// still holds, and a high score then sends it to the vault. Files present when the watcher starts
// count as known, so whether a test writes before or after the start decides if a file may be
// scanned. The bench adds file writing and event counting, and its app state, scan list and
// notifier are shared between the watcher and the checks.
struct WatchBench : test::WatchBench {
  using test::WatchBench::WatchBench;
  // Closes the file before returning, so the bytes and the final size are on disk when the next
  // poll lists the folder. Writing to an existing path truncates it, which is how the tests change
  // a file's size between polls. The path is handed back so that a test can create and name a file
  // in one step.
  fs::path put(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return p;
  }
  // Counts exact matches of the event name over the events recorded so far. The count covers the
  // bench's whole life, so a check made after several polls sees the sum of them.
  std::size_t count(const std::string& event) {
    auto e = events.events();
    return static_cast<std::size_t>(std::count(e.begin(), e.end(), event));
  }
};

// Drops sizes and listing order, which depend on the file system. Since a set also merges repeats,
// comparing its size with the snapshot's size shows whether a path was recorded twice.
std::set<std::string> paths_of(const FolderSnapshot& s) {
  std::set<std::string> out;
  for (const auto& e : s) out.insert(e.path);
  return out;
}

// --- folder_snapshot ---------------------------------------------------------

TEST(FolderSnapshot, SeesOnlyRegularFilesWithinTheDepthAndNameRules) {
  test::TempDir t;
  fs::path root = t / "Downloads";
  struct Row {
    std::string rel;
    bool seen;
  };
  // The depth limit counts folders below the root: a/b/c/d/four-levels.txt sits under four and is
  // recorded, while the file under a/b/c/d/e sits under five and is not. The last two rows guard
  // against matching skipped names by prefix or with digits ignored.
  const std::vector<Row> files = {
      {"top.pdf", true},
      {".hidden-file", true},  // the walk records it; the polls skip the name
      {"a/one.txt", true},
      {"a/b/c/d/four-levels.txt", true},
      {"a/b/c/d/e/five-levels.txt", false},
      {"NoDe_MoDuLeS/pkg/index.js", false},
      {"AppData/Roaming/x.exe", false},
      {"LIBRARY/x.exe", false},
      {"$Recycle.Bin/x.exe", false},
      {"System Volume Information/x", false},
      {".git/config", false},
      {".cache/x", false},
      {".Trash/x", false},
      {".anything/x", false},
      {"node_modules_not/x.txt", true},  // whole names only
      {"library2/x.txt", true},
  };
  for (const auto& r : files) t.write("Downloads/" + r.rel, "x");
  // Links, junction-like links to folders, FIFOs and sockets are never recorded.
  t.write("elsewhere/target.exe", "score:90");
  // The target lies outside the root, so if the walk followed either link, a path below Downloads
  // would lead to a file that does not belong there.
  fs::create_symlink(t / "elsewhere/target.exe", root / "link.exe");
  fs::create_directory_symlink(t / "elsewhere", root / "linked-folder");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

  auto seen = paths_of(folder_snapshot(root));
  for (const auto& r : files) {
    SCOPED_TRACE(r.rel);
    EXPECT_EQ(seen.count((root / r.rel).string()), r.seen ? 1u : 0u);
  }
  EXPECT_EQ(seen.count((root / "link.exe").string()), 0u);
  EXPECT_EQ(seen.count((root / "linked-folder/target.exe").string()), 0u);
  EXPECT_EQ(seen.count((root / "pipe").string()), 0u);
  // The loop above checks the paths it knows about; the total catches a stray entry under an
  // unexpected path. Both are needed, since a right total could also hide one missing and one
  // extra file.
  std::size_t want = std::count_if(files.begin(), files.end(), [](const Row& r) { return r.seen; });
  EXPECT_EQ(seen.size(), want);
}

// Checks three promises of the listing: the folder's own files come before those of its
// subfolders, sizes are carried along, and a root that is itself a link is walked although links
// below it are not.
TEST(FolderSnapshot, OwnFilesFirstSizesFromTheListingAndALinkedRoot) {
  test::TempDir t;
  t.write("real/sub/deep.txt", "12345");
  t.write("real/b.txt", "1");
  t.write("real/a.txt", "123");
  fs::create_directory_symlink(t / "real", t / "Downloads");  // the watched folder itself may be a link

  auto snap = folder_snapshot(t / "Downloads");
  ASSERT_EQ(snap.size(), 3u);
  // The entry keeps the path as spelled through the link, not the resolved one under real/. Code
  // that compares snapshot paths with paths from elsewhere has to allow for that difference.
  EXPECT_EQ(snap[2], (SnapshotEntry{(t / "Downloads/sub/deep.txt").string(), 5}));
  // Order within one folder is up to the file system, so the first two entries may come either way
  // round. Sorting them by path makes a.txt (3 bytes) first and b.txt (1 byte) second.
  std::set<SnapshotEntry, bool (*)(const SnapshotEntry&, const SnapshotEntry&)> first(
      [](const SnapshotEntry& a, const SnapshotEntry& b) { return a.path < b.path; });
  first.insert(snap[0]);
  first.insert(snap[1]);
  EXPECT_EQ(first.begin()->size, 3u);
  EXPECT_EQ(std::next(first.begin())->size, 1u);

  // A root that is missing or is a plain file gives an empty snapshot rather than an error, so a
  // caller cannot tell either case from an empty folder.
  EXPECT_TRUE(folder_snapshot(t / "missing").empty());
  EXPECT_TRUE(folder_snapshot(t / "real/a.txt").empty());  // not a folder
}

// Neither folder reaches the cap alone: 3000 files in the root and 3000 in sub make 6000. The
// limit must therefore be kept across the whole walk, as 3000 plus 2000, and not restarted for
// each folder.
TEST(FolderSnapshot, StopsAtFiveThousandFilesAcrossFolders) {
  test::TempDir t;
  fs::path root = t / "D";
  fs::create_directories(root / "sub");
  for (int i = 0; i < 3000; ++i) {
    // The unnamed stream is destroyed at the end of the statement, which closes the file, so
    // thousands of descriptors do not pile up. The files stay empty; the snapshot records them all
    // the same, and leaving empty files alone is up to the polls.
    std::ofstream(root / shield_test::numbered("f", i));
    std::ofstream(root / "sub" / shield_test::numbered("g", i));
  }
  auto snap = folder_snapshot(root);
  EXPECT_EQ(snap.size(), kSnapshotMaxFiles);
  EXPECT_EQ(paths_of(snap).size(), kSnapshotMaxFiles);
}

// Only ASCII letters are folded and the whole name must match. A trailing space or a non-ASCII
// first letter makes it a different folder, which is watched like any other, and an empty name
// matches nothing.
TEST(FolderSnapshot, SkippedDirNamesCompareAfterAsciiLowerCasing) {
  for (std::string_view name : SKIPPED_DIR_NAMES) EXPECT_TRUE(is_skipped_dir_name(name)) << name;
  EXPECT_TRUE(is_skipped_dir_name("AppData"));
  EXPECT_TRUE(is_skipped_dir_name("NODE_MODULES"));
  EXPECT_FALSE(is_skipped_dir_name("appdata "));
  EXPECT_FALSE(is_skipped_dir_name("Äppdata"));
  EXPECT_FALSE(is_skipped_dir_name(""));
}

// --- polls --------------------------------------------------------------------

TEST(WatcherPoll, StartSetsTheStateAndTakesPresentFilesAsKnown) {
  WatchBench b;
  // Without this, start() would run the first scan, which would find the file with score 90 and
  // quarantine it, and the test could not show that the polls leave present files alone.
  b.skip_first_scan();
  b.put(b.downloads / "old.exe", "score:90");
  Watcher w(b.app, b.options());
  EXPECT_FALSE(b.app.state.watcher_running.copy());
  w.start();
  EXPECT_TRUE(b.app.state.watcher_running.copy());
  EXPECT_EQ(b.app.state.watching_path.copy(), b.downloads);
  // The test wrote nothing to these two folders, yet they must exist once start() has returned, so
  // that files arriving there later can be seen.
  EXPECT_TRUE(fs::is_directory(b.desktop));
  EXPECT_TRUE(fs::is_directory(b.documents));
  // A file wrongly taken as new would be scanned at the second poll; the third leaves room for a
  // late start.
  for (int i = 0; i < 3; ++i) w.poll_once();
  EXPECT_TRUE(b.scans().empty());
  EXPECT_TRUE(present(b.downloads / "old.exe"));
}

// Plays a file's life poll by poll and notes when the scan happens. A scan needs the same size,
// above zero, at two polls in a row.
TEST(WatcherPoll, ScansANewFileOnceAfterItsSizeHolds) {
  // Each row: the file's content at each poll (nullopt: absent), and the
  // poll (1-based) at which it must be scanned; 0 means never.
  struct Row {
    std::string name;
    std::vector<std::optional<std::string>> at_poll;
    int scanned_at;
  };
  // In "growing" the sizes are 8, 11, 13 and 13 bytes, so the scan falls on poll 4. In "empty,
  // then filled" the size 0 holds for three polls without counting; poll 4 notes the new size and
  // poll 5 scans. In "gone before it holds" the file returns at poll 3 with its old size, yet is
  // scanned at poll 4: the absence must have cleared the size noted at poll 1.
  const std::vector<Row> rows = {
      {"steady", {"score:10 a", "score:10 a", "score:10 a", "score:10 a"}, 2},
      {"growing", {"score:10", "score:10 ab", "score:10 abcd", "score:10 abcd", "score:10 abcd"}, 4},
      {"changes every poll", {"score:1 a", "score:1 ab", "score:1 abc", "score:1 abcd"}, 0},
      {"empty, then filled", {"", "", "", "score:10 done", "score:10 done"}, 5},
      {"stays empty", {"", "", "", ""}, 0},
      {"gone before it holds", {"score:10 a", std::nullopt, "score:10 a", "score:10 a"}, 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    WatchBench b;
    Watcher& w = b.polling();
    fs::path p = b.downloads / "file.txt";
    int scanned_at = 0;
    for (std::size_t i = 0; i < r.at_poll.size(); ++i) {
      if (r.at_poll[i]) b.put(p, *r.at_poll[i]);
      else fs::remove(p);
      // The scan list only grows within a bench, so a scan made by this poll shows as a longer
      // list than just before it.
      std::size_t before = b.scans().size();
      w.poll_once();
      if (b.scans().size() > before) {
        // Still zero means no earlier poll scanned the file. The rows go on polling after the
        // expected scan to give a repeat the chance to show up here.
        EXPECT_EQ(scanned_at, 0) << "scanned twice";
        scanned_at = static_cast<int>(i + 1);
      }
    }
    EXPECT_EQ(scanned_at, r.scanned_at);
  }
}

// A file that leaves and comes back counts as new: moved out and back in,
// or moved into the vault by the watcher itself and a new file written
// under its name at once (before a poll has seen the name gone).
TEST(WatcherPoll, AKnownFileThatLeavesAndComesBackIsNew) {
  struct Row {
    const char* name;
    bool quarantined_by_the_watcher;
  };
  for (const Row& row : {Row{"moved out and back in", false}, Row{"quarantined, then written again at once", true}}) {
    SCOPED_TRACE(row.name);
    WatchBench b;
    b.put(b.downloads / "stays.txt", "score:10 a");
    fs::path p = b.downloads / "sub/moves.pdf.exe";
    // In the other row the file must arrive after the watcher has started; written here it would
    // be taken as known, and the watcher would not quarantine it at all.
    if (!row.quarantined_by_the_watcher) b.put(p, "score:10 b");
    Watcher& w = b.polling();
    // The size changes as well as the bytes, which shows that being known goes by path: a known
    // file that stays in place is not taken up again when it grows.
    b.put(b.downloads / "stays.txt", "score:10 changed in place");  // not scanned again
    w.poll_once();
    if (row.quarantined_by_the_watcher) {
      b.put(p, "score:90 first");
      w.poll_once();
      w.poll_once();
      ASSERT_FALSE(present(p));
      ASSERT_EQ(b.app.state.quarantine_items.copy().size(), 1u);
      // No poll runs between the move and this write, so no listing ever shows the name missing.
      // The watcher has to forget the path when it moves the file itself, or the second risky file
      // would pass as known.
      b.put(p, "score:90 written again");
    } else {
      fs::rename(p, b.tmp / "moves.txt");
      // This poll is the one that sees the name missing and forgets it. Without it the rename out
      // and back would leave no trace in the listings.
      w.poll_once();
      EXPECT_FALSE(w.known_files().contains(p.string()));
      EXPECT_TRUE(w.known_files().contains((b.downloads / "stays.txt").string()));
      fs::rename(b.tmp / "moves.txt", p);
    }
    w.poll_once();
    w.poll_once();
    // The lists are compared whole, so this also proves that stays.txt was not scanned after its
    // change.
    std::vector<std::string> want{p.string()};
    if (row.quarantined_by_the_watcher) want.push_back(p.string());
    EXPECT_EQ(b.scans(), want);
    if (row.quarantined_by_the_watcher) {
      EXPECT_FALSE(present(p)) << "the new risky file stayed in Downloads";
      EXPECT_EQ(b.app.state.quarantine_items.copy().size(), 2u);
    }
  }
}

// A program that saves into a risky file while the watcher's copy into a
// vault on another disk takes it aside, and a new file that takes its
// name meanwhile: the file is kept beside under a visible name that keeps
// its chain of extensions, the user is told where, and the polls judge
// that side copy like any new file.
TEST(WatcherPoll, ASideCopyKeptByAMoveIsJudgedLikeAnyNewFile) {
  WatchBench b(/*fake_moves=*/true);
  // Refusing the plain rename as a move between file systems sends the vault down its copying
  // path, where the file is first put aside under a temporary name and can meet a writer.
  b.fake_files.rename_error = Error("Invalid cross-device link (os error 18)");
  Watcher& w = b.polling();
  fs::path p = b.put(b.downloads / "w0.pdf.exe", "score:90 w0");
  const fs::path side = b.downloads / "w0 (restored by Tovali).pdf.exe";
  int renames = 0;
  b.fake_files.before = [&](const std::string& op, const fs::path& path) {
    // The counter lets the move's first rename of the file pass and acts at the second, so the
    // writer turns up once the copying path is under way.
    if (op == "rename" && path == p && ++renames == 2) {
      // Its open waits for the move's lease, which it breaks.
      int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
      // With O_NONBLOCK an open that meets a lease fails at once instead of waiting, but the lease
      // break has begun all the same. There may thus be no descriptor to close. A blocking open
      // would hold up the move from inside its own hook.
      if (fd >= 0) ::close(fd);
    }
    // Fires when the file put aside is about to be renamed again in Downloads while its old name
    // is free. Filling the name at that moment forces the move to choose another one; once the
    // file is there, present(p) keeps the hook from writing it twice.
    if (op == "rename" && path.filename().string().starts_with(".tovali-move") && path.parent_path() == b.downloads &&
        !present(p))
      b.put(p, "score:10 the program's new file");
  };
  w.poll_once();
  w.poll_once();
  // Takes the interference away, so the polls below meet a file that nobody is writing. The
  // cross-device error stays set, and the side copy still has to go through the copying path.
  b.fake_files.before = nullptr;
  // Both contents must survive: the program's new file is not overwritten by the returning one,
  // and the risky bytes are neither lost nor listed in the vault.
  EXPECT_EQ(read_file(p), "score:10 the program's new file");
  EXPECT_EQ(read_file(side), "score:90 w0");
  EXPECT_TRUE(b.app.state.quarantine_items.copy().empty());
  auto shown = b.notifier.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Tovali File Shield: file kept under a new name");
  EXPECT_NE(shown[0].body.find("kept in its folder as \"w0 (restored by Tovali).pdf.exe\""), std::string::npos)
      << shown[0].body;

  // The next polls take both up: the side copy is moved into the vault
  // (now that nobody writes it), the program's file is judged on its own.
  for (int i = 0; i < 3; ++i) w.poll_once();
  EXPECT_FALSE(present(side));
  auto items = b.app.state.quarantine_items.copy();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].file_name, "w0 (restored by Tovali).pdf.exe");
  EXPECT_EQ(b.file("data/quarantine/" + items[0].id), "score:90 w0");
  EXPECT_EQ(read_file(p), "score:10 the program's new file");
  const std::vector<std::string> scans = b.scans();
  std::set<std::string> scanned(scans.begin(), scans.end());
  EXPECT_TRUE(scanned.contains(side.string()));
  EXPECT_TRUE(scanned.contains(p.string()));
  EXPECT_TRUE(b.notifier.shown().back().title.find("quarantined") != std::string::npos);
}

// Sets up overlapping watched folders, so one file can be reached through Downloads, the Desktop
// and the Documents folder inside them.
TEST(WatcherPoll, AFolderWatchedTwiceScansItsFilesOnce) {
  WatchBench b;
  b.known.desktop_dir = b.downloads;  // a desktop set to the downloads folder
  b.known.documents_dir = b.downloads / "inner";
  Watcher& w = b.polling();
  b.put(b.downloads / "inner/x.txt", "score:10");
  w.poll_once();
  // If each folder's listing were judged separately, the second sight of the same path within one
  // poll would already look like a size that held, and the file would be scanned at its first
  // poll.
  EXPECT_TRUE(b.scans().empty());
  w.poll_once();
  w.poll_once();
  EXPECT_EQ(b.scans(), std::vector<std::string>{(b.downloads / "inner/x.txt").string()});
}

TEST(WatcherPoll, APartialDownloadIsScannedAtTheSecondPollThatSeesItsFinalName) {
  WatchBench b;
  Watcher& w = b.polling();
  fs::path partial = b.put(b.downloads / "setup.exe.crdownload", "score:70 payload");
  for (int i = 0; i < 3; ++i) w.poll_once();
  EXPECT_TRUE(b.scans().empty());
  // A partial name is kept out of both lists. It must not wait for its size to hold, since a
  // stalled download would pass that test, and it must not become known either.
  EXPECT_TRUE(w.pending_files().empty());
  EXPECT_TRUE(w.known_files().empty());
  fs::rename(partial, b.downloads / "setup.exe");
  w.poll_once();
  EXPECT_TRUE(b.scans().empty());
  w.poll_once();
  EXPECT_EQ(b.scans(), std::vector<std::string>{(b.downloads / "setup.exe").string()});
}

// Each file carries a score of 90 wherever it has content, so a rule that let one through would
// show twice: as a scan and as an entry in the quarantine list.
TEST(WatcherPoll, NeverSeesHiddenSkippedDeepLinkedOrSpecialFiles) {
  struct Row {
    std::string name;
    std::function<void(WatchBench&)> make;
  };
  const std::vector<Row> rows = {
      {"dotfile", [](WatchBench& b) { b.put(b.downloads / ".evil.exe", "score:90"); }},
      {"mixed-case node_modules", [](WatchBench& b) { b.put(b.downloads / "NoDe_MoDuLeS/x.exe", "score:90"); }},
      {"AppData", [](WatchBench& b) { b.put(b.desktop / "appDATA/x.exe", "score:90"); }},
      {"dot-folder", [](WatchBench& b) { b.put(b.documents / ".stash/x.exe", "score:90"); }},
      {"five levels down", [](WatchBench& b) { b.put(b.downloads / "1/2/3/4/5/x.exe", "score:90"); }},
      {"symlink to a file",
       [](WatchBench& b) {
         b.put(b.tmp / "outside/x.exe", "score:90");
         fs::create_symlink(b.tmp / "outside/x.exe", b.downloads / "x.exe");
       }},
      {"symlink to a folder",
       [](WatchBench& b) {
         b.put(b.tmp / "outside/x.exe", "score:90");
         fs::create_directory_symlink(b.tmp / "outside", b.downloads / "outside");
       }},
      {"FIFO", [](WatchBench& b) { ASSERT_EQ(::mkfifo((b.downloads / "x.exe").c_str(), 0600), 0); }},
      {"every partial-download extension",
       [](WatchBench& b) {
         // Puts one file per listed extension in the same folder, so a new entry in the list is
         // covered without a new row.
         for (auto ext : PARTIAL_DOWNLOAD_EXTS) b.put(b.downloads / ("x." + std::string(ext)), "score:90");
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    WatchBench b;
    Watcher& w = b.polling();
    r.make(b);
    for (int i = 0; i < 4; ++i) w.poll_once();
    EXPECT_TRUE(b.scans().empty());
    EXPECT_TRUE(b.app.state.quarantine_items.copy().empty());
  }
}

TEST(WatcherPoll, FilesAddedWhileOffAreNeverScannedButLaterOnesAre) {
  WatchBench b;
  Watcher& w = b.polling();
  b.put(b.downloads / "pending.txt", "score:10 a");
  // One poll notes the size but does not scan yet. The file is caught between its two polls when
  // the watcher goes off, which checks that waiting files are dropped and not picked up again
  // later.
  w.poll_once();  // pending when the watcher is turned off
  b.settings([](Settings& s) { s.watcher_enabled = false; });
  b.put(b.downloads / "while-off.txt", "score:10 b");
  w.poll_once();
  w.poll_once();
  EXPECT_TRUE(w.pending_files().empty());
  b.settings([](Settings& s) { s.watcher_enabled = true; });
  w.poll_once();
  w.poll_once();
  // Both files have now been seen twice with the watcher back on and still are not scanned:
  // neither the half-handled file nor the one added meanwhile counts as new.
  EXPECT_TRUE(b.scans().empty());
  b.put(b.downloads / "after.txt", "score:10 c");
  w.poll_once();
  w.poll_once();
  EXPECT_EQ(b.scans(), std::vector<std::string>{(b.downloads / "after.txt").string()});
}

// Changes the watched folders while the watcher runs. A folder's existing files become known when
// it joins, and are forgotten when it leaves.
TEST(WatcherPoll, ANewlyWatchedFolderKeepsItsFilesAndWatchesNewOnes) {
  WatchBench b;
  b.settings([](Settings& s) {
    s.watch_downloads = false;
    s.watch_desktop = false;
  });
  b.put(b.desktop / "already-there.exe", "score:90");
  Watcher& w = b.polling();
  EXPECT_EQ(b.app.state.watching_path.copy(), b.documents);
  // A folder whose setting is off is not created by the start.
  EXPECT_FALSE(fs::exists(b.downloads));

  b.settings([](Settings& s) { s.watch_desktop = true; });
  EXPECT_EQ(b.app.state.watching_path.copy(), b.documents);  // until the next poll
  w.poll_once();
  // The shown path is that of the first watched folder in the order Downloads, Desktop, Documents,
  // so switching the Desktop on replaces Documents although both are now watched.
  EXPECT_EQ(b.app.state.watching_path.copy(), b.desktop);
  w.poll_once();
  EXPECT_TRUE(b.scans().empty());
  b.put(b.desktop / "new.txt", "score:10 a");
  w.poll_once();
  w.poll_once();
  EXPECT_EQ(b.scans(), std::vector<std::string>{(b.desktop / "new.txt").string()});

  b.settings([](Settings& s) {
    s.watch_desktop = false;
    s.watch_documents = false;
  });
  w.poll_once();
  EXPECT_EQ(b.app.state.watching_path.copy(), std::nullopt);
  EXPECT_TRUE(w.known_files().empty());  // pruned with the folders
}

// One file with score 80 goes through the four outcomes. In all of them there is one scan record,
// one alert and one event; what differs is where the file ends up, the advice in the alert, and
// whether a notification is shown.
TEST(WatcherPoll, HighRiskFilesWithAndWithoutAutomaticQuarantine) {
  struct Row {
    std::string name;
    bool auto_quarantine;
    bool notifications;
    bool fail_move;
    bool quarantined;
    std::string title;      // empty: no notification
    std::string next_step;  // the alert's: what became of the file
  };
  const std::string held =
      "Do not open or pay yet. Tovali quarantines high-risk files automatically (restore in File Shield). Verify "
      "with the sender on a number you already have.";
  const std::vector<Row> rows = {
      {"quarantined", true, true, false, true, "Tovali File Shield: risky file quarantined", held},
      {"quarantine off", false, true, false, false, "Tovali File Shield: risky file found",
       "Do not open or pay yet. The file is still where it was: automatic quarantine is off (quarantine it from File "
       "Shield). Verify with the sender on a number you already have."},
      {"move fails", true, true, true, false, "Tovali File Shield: risky file could not be quarantined",
       "Do not open or pay yet. The file is still where it was: Tovali could not move it to quarantine (try again "
       "from File Shield). Verify with the sender on a number you already have."},
      {"notifications off", true, false, false, true, "", held},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    WatchBench b(/*fake_moves=*/true);
    // The move can fall back from one way to another, so rename, link and copy all have to fail
    // before the quarantine as a whole fails.
    if (r.fail_move) b.fake_files.rename_error = b.fake_files.link_error = b.fake_files.copy_error = Error("Disk full");
    b.settings([&](Settings& s) {
      s.auto_quarantine_high_risk = r.auto_quarantine;
      s.notifications_enabled = r.notifications;
    });
    Watcher& w = b.polling();
    fs::path p = b.put(b.downloads / "invoice.pdf.exe", "score:80 payload");
    w.poll_once();
    w.poll_once();

    EXPECT_EQ(present(p), !r.quarantined);
    auto items = b.app.state.quarantine_items.copy();
    auto scans = b.app.state.scans.copy();
    auto alerts = b.app.state.alerts.copy();
    ASSERT_EQ(scans.size(), 1u);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].flags, std::vector<std::string>{"Flag for invoice.pdf.exe"});
    // The alert's id is the current second times 1000 plus the score, here ending in 080. It is
    // computed from the bench's clock, so the test can state it exactly.
    EXPECT_EQ(alerts[0].id, static_cast<std::uint64_t>(shield_test::kNow) * 1000 + 80);
    EXPECT_EQ(b.count("tovali-alert"), 1u);
    EXPECT_EQ(alerts[0].safest_next_step, r.next_step);
    if (r.quarantined) {
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(items[0].original_path, p.string());
      // The scan record points to the vault entry by id. A file left in place must have no id
      // here, so that the record does not name an entry that does not exist.
      EXPECT_EQ(scans[0].quarantined_id, items[0].id);
      EXPECT_NE(b.audit().find(audit_line(shield_test::kNow, "auto_quarantine", p.string())), std::string::npos);
      EXPECT_NE(read_file(b.data() / "quarantine.json")->find(items[0].id), std::string::npos);
    } else {
      EXPECT_TRUE(items.empty());
      EXPECT_EQ(scans[0].quarantined_id, std::nullopt);
      // Nothing is written to the audit when no file moved, and that includes a move that was
      // tried and failed.
      EXPECT_EQ(b.audit(), "");
    }
    // The reason for the failure is added to the scan record as a second flag, while the alert
    // keeps just the finding about the file. In the other outcomes the two lists are equal.
    if (r.fail_move) {
      ASSERT_EQ(scans[0].flags.size(), 2u);
      EXPECT_TRUE(scans[0].flags.back().starts_with("Auto-quarantine failed: ")) << scans[0].flags.back();
    } else {
      EXPECT_EQ(scans[0].flags, alerts[0].flags);
    }
    auto shown = b.notifier.shown();
    if (r.title.empty()) {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].title, r.title);
      EXPECT_EQ(shown[0].body, "Risk 80/100 \u2014 invoice.pdf.exe. Flag for invoice.pdf.exe");
    }
  }
}

// More identical risky files at once than the vault has names for in one
// second (99): the rest stay where they are for a moment, are told of in
// one notice (not one failure each), and move once the clock has passed to
// a second with new names. Nothing more is said while they wait.
TEST(WatcherPoll, ABurstOfIdenticalRiskyFilesEndsQuarantinedWhole) {
  // The counts follow from 150 files and 99 names per second: 99 move and 51 wait. That gives 99
  // notices plus one for the rest, 100 in all, and 151 once the remaining 51 have each had their
  // own.
  WatchBench b;
  b.settings([](Settings& s) {
    s.auto_quarantine_high_risk = true;
    s.notifications_enabled = true;
  });
  b.skip_first_scan();
  WatcherOptions o = b.options();
  o.move_wait = std::chrono::minutes(1);  // each poll ends its moves, however busy the machine
  Watcher w(b.app, std::move(o));
  w.start();
  std::vector<fs::path> files;
  for (int i = 0; i < 150; ++i)
    files.push_back(b.put(b.downloads / (shield_test::numbered("copy-", i) + ".exe"), "score:90 same payload"));
  auto in_place = [&] {
    return std::count_if(files.begin(), files.end(), [](const fs::path& p) { return present(p); });
  };
  auto titled = [&](const std::string& title) {
    auto shown = b.notifier.shown();
    return std::count_if(shown.begin(), shown.end(), [&](const FakeNotifier::Shown& n) { return n.title == title; });
  };
  const std::string quarantined = "Tovali File Shield: risky file quarantined";
  const std::string failed = "Tovali File Shield: risky file could not be quarantined";

  w.poll_once();
  w.poll_once();  // sizes held: all 150 handled in this poll
  EXPECT_EQ(b.app.state.quarantine_items.copy().size(), 99u);
  EXPECT_EQ(in_place(), 51);
  EXPECT_EQ(titled(quarantined), 99);
  EXPECT_EQ(titled(failed), 0);
  ASSERT_EQ(b.notifier.shown().size(), 100u) << "the files left waiting were not told of in one notice";
  EXPECT_EQ(b.notifier.shown().back(),
            (FakeNotifier::Shown{"Tovali File Shield: risky files waiting for quarantine",
                                 "51 more risky files with the same content as the ones just quarantined are still "
                                 "where they were. Tovali moves them into quarantine in a moment; do not open them "
                                 "meanwhile."}));
  EXPECT_EQ(b.app.state.alerts.copy().size(), 99u);
  EXPECT_EQ(b.app.state.scans.copy().size(), 99u);

  // Still the same second: the names are still taken, and nothing new is
  // recorded or said about the files that wait.
  w.poll_once();
  EXPECT_EQ(in_place(), 51);
  EXPECT_EQ(b.notifier.shown().size(), 100u);
  EXPECT_EQ(b.app.state.alerts.copy().size(), 99u);
  EXPECT_EQ(b.app.state.scans.copy().size(), 99u);

  b.clock.advance(std::chrono::seconds(1));
  // One poll is enough now: the waiting files' sizes have already held, so they do not start over
  // with a first sighting.
  w.poll_once();
  EXPECT_EQ(in_place(), 0) << "files were left in Downloads for good";
  auto items = b.app.state.quarantine_items.copy();
  ASSERT_EQ(items.size(), 150u);
  std::set<std::string> ids;
  for (const auto& q : items) ids.insert(q.id);
  EXPECT_EQ(ids.size(), 150u);
  // Reads the saved list back as well, since entries held only in memory would be lost at the next
  // start.
  EXPECT_EQ(read_quarantine_file(b.file("data/quarantine.json"))->size(), 150u);
  EXPECT_EQ(titled(quarantined), 150);
  EXPECT_EQ(titled(failed), 0);
  EXPECT_EQ(b.notifier.shown().size(), 151u);
  auto alerts = b.app.state.alerts.copy();
  // The alert list is capped and drops the surplus: 150 were raised, fewer are kept. The loop
  // below can therefore check just the kept ones, while the scan records below are all still
  // there.
  EXPECT_EQ(alerts.size(), kAlertsCap);
  for (const auto& a : alerts)
    EXPECT_EQ(a.safest_next_step.find("could not move it"), std::string::npos) << a.safest_next_step;
  EXPECT_EQ(b.app.state.scans.copy().size(), 150u);
  for (const auto& r : b.app.state.scans.copy()) EXPECT_TRUE(r.quarantined_id.has_value()) << r.file_name;
  EXPECT_EQ(waiting_for_vault_notification(1).body,
            "1 more risky file with the same content as the ones just quarantined is still where it was. Tovali "
            "moves it into quarantine in a moment; do not open it meanwhile.");
}

TEST(WatcherPoll, NoDataFolderSkipsTheQuarantineAndSaysFound) {
  // Without a data folder there is no vault to move into. The file is reported as found, and not
  // as a failed move: the scan record has no failure flag and the title does not speak of one.
  WatchBench b(false, /*with_data_dir=*/false);
  Watcher& w = b.polling();
  fs::path p = b.put(b.downloads / "x.exe", "score:75");
  w.poll_once();
  w.poll_once();
  EXPECT_TRUE(present(p));
  ASSERT_EQ(b.app.state.scans.copy().size(), 1u);
  EXPECT_EQ(b.app.state.scans.copy()[0].flags, std::vector<std::string>{"Flag for x.exe"});
  ASSERT_EQ(b.notifier.shown().size(), 1u);
  EXPECT_EQ(b.notifier.shown()[0].title, "Tovali File Shield: risky file found");
}

TEST(WatcherPoll, LowAndMediumScores) {
  struct Row {
    std::uint32_t score;
    bool recorded, alert;
  };
  // The rows sit on both sides of the alert threshold: 24 gives a record alone, 25 adds an alert.
  // 59 still leaves the file in place without a notification. Even a score of 0 is recorded by a
  // poll, unlike in the first scan, which leaves low scores out.
  for (const auto& r :
       std::vector<Row>{{0, true, false}, {10, true, false}, {24, true, false}, {25, true, true}, {59, true, true}}) {
    SCOPED_TRACE(r.score);
    WatchBench b;
    Watcher& w = b.polling();
    fs::path p = b.put(b.downloads / "f.txt", "score:" + std::to_string(r.score) + " x");
    w.poll_once();
    w.poll_once();
    EXPECT_TRUE(present(p));
    EXPECT_EQ(b.app.state.scans.copy().size(), r.recorded ? 1u : 0u);
    EXPECT_EQ(b.app.state.alerts.copy().size(), r.alert ? 1u : 0u);
    EXPECT_EQ(b.count("tovali-alert"), r.alert ? 1u : 0u);
    if (r.alert) {
      EXPECT_EQ(b.app.state.alerts.copy()[0].safest_next_step,
                "Do not open or pay yet. The file is still where it was: it is suspicious, but below the score at "
                "which Tovali quarantines files. Verify with the sender on a number you already have.");
    }
    EXPECT_TRUE(b.notifier.shown().empty());  // only high risk notifies
  }
}

TEST(WatcherPoll, AFaultScanningOneFileDoesNotStopTheOthers) {
  WatchBench b;
  auto inner = shield_test::test_scanner(&b.scanned, &b.scanned_mu);
  auto throwing = std::make_shared<test::StandInScanner>(inner);
  throwing->scan_with = [inner](App& app, const fs::path& p) {
    // Throws before the inner scanner is reached, so the bad file does not appear in the bench's
    // list of scans. The exception has to be caught per file, because the good file is due in the
    // same poll and may come after it.
    if (p.filename() == "bad.txt") throw std::runtime_error("scanner fault");
    return inner.scan(app, p);
  };
  Watcher& w = b.polling(throwing);
  b.put(b.downloads / "bad.txt", "score:10");
  b.put(b.downloads / "good.txt", "score:10");
  w.poll_once();
  EXPECT_NO_THROW(w.poll_once());
  EXPECT_EQ(b.scans(), std::vector<std::string>{(b.downloads / "good.txt").string()});
  EXPECT_TRUE(w.known_files().contains((b.downloads / "bad.txt").string()));  // not retried every poll
}

TEST(WatcherPoll, ARestoredFileIsLeftAlone) {
  for (bool linked_downloads : {false, true}) {
    SCOPED_TRACE(linked_downloads ? "Downloads is a link" : "plain Downloads");
    WatchBench b;
    if (linked_downloads) {
      // The vault stores the resolved path; the watcher lists the link's.
      fs::create_directories(b.tmp / "disk/Downloads");
      fs::create_directories(b.downloads.parent_path());
      // Downloads now has two spellings, the link's and the resolved one. The restore works with
      // one and the polls list the other, so the mark that spares the restored file has to match
      // across both.
      fs::create_directory_symlink(b.tmp / "disk/Downloads", b.downloads);
    }
    Watcher& w = b.polling();
    fs::path p = b.put(b.downloads / "tool.exe", "score:90 false positive");
    w.poll_once();
    w.poll_once();
    ASSERT_FALSE(present(p));
    auto items = b.app.state.quarantine_items.copy();
    ASSERT_EQ(items.size(), 1u);

    w.poll_once();  // the file has left: forgotten
    auto restored = b.call("restore_quarantine", {{"id", items[0].id}});
    ASSERT_TRUE(restored.ok) << restored.value;
    // The score is still 90, so if the restored file were taken as new, two of these polls would
    // be enough to put it back in the vault.
    for (int i = 0; i < 4; ++i) w.poll_once();
    EXPECT_TRUE(present(p));
    EXPECT_TRUE(b.app.state.quarantine_items.copy().empty());
    EXPECT_EQ(b.scans().size(), 1u);

    // A new file of the same kind is still handled.
    b.put(b.downloads / "other.exe", "score:90");
    w.poll_once();
    w.poll_once();
    EXPECT_EQ(b.app.state.quarantine_items.copy().size(), 1u);
  }
}

// Marks a path as known before any file exists there. The mark must not last: after six polls
// without the file, one that turns up under that name is treated as new and scanned.
TEST(WatcherPoll, AMarkForAFileThatNeverComesExpires) {
  WatchBench b;
  Watcher& w = b.polling();
  mark_known(b.app, b.downloads / "later.txt");
  for (int i = 0; i < 6; ++i) w.poll_once();
  b.put(b.downloads / "later.txt", "score:10");
  w.poll_once();
  w.poll_once();
  EXPECT_EQ(b.scans().size(), 1u);
}

// --- first scan ----------------------------------------------------------------

TEST(FirstScan, EventCountsPausesAndSettings) {
  struct Row {
    std::size_t files;
    std::size_t events;
    std::size_t pauses;
  };
  for (const auto& r : std::vector<Row>{{0, 2, 0}, {24, 2, 0}, {25, 3, 1}, {60, 4, 2}}) {
    SCOPED_TRACE(r.files);
    WatchBench b;
    for (std::size_t i = 0; i < r.files; ++i)
      b.put((i % 2 ? b.desktop : b.documents) / shield_test::numbered("f", i), "score:5");
    Watcher w(b.app, b.options());
    // The first scan runs inside start(), so everything below can be checked without a single
    // poll.
    w.start();
    EXPECT_EQ(b.count("tovali-first-scan"), r.events);
    EXPECT_EQ(b.sleeps, std::vector<milliseconds>(r.pauses, kFirstScanPause));
    EXPECT_FALSE(b.app.state.first_scan_running.copy());
    EXPECT_EQ(b.app.state.first_scan_scanned.copy(), r.files);
    EXPECT_EQ(b.app.state.first_scan_total.copy(), r.files);
    Settings s = b.app.state.settings.copy();
    EXPECT_TRUE(s.first_scan_done);
    EXPECT_EQ(s.first_scan_files, r.files);
    EXPECT_EQ(s.first_scan_high_risk, 0u);
    auto saved = read_file(b.data() / "settings.json");
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find("\"firstScanDone\": true"), std::string::npos) << *saved;
    EXPECT_EQ(b.scans().size(), r.files);
    EXPECT_TRUE(b.app.state.scans.copy().empty());  // low scores are not recorded
    EXPECT_TRUE(b.notifier.shown().empty());
  }
}

TEST(FirstScan, ScansInPathOrderSkipsNamesAndRecordsRiskyFiles) {
  WatchBench b;
  b.put(b.downloads / "b/low.txt", "score:10");
  b.put(b.downloads / "a.exe", "score:90");
  b.put(b.desktop / "mid.doc", "score:30");
  b.put(b.downloads / ".dot.exe", "score:90");
  b.put(b.downloads / "x.part", "score:90");
  b.put(b.documents / "c.exe", "score:70");
  Watcher w(b.app, b.options());
  w.start();
  // The order is by whole path across all folders, not folder by folder in watch order: Desktop
  // comes before Documents, and Documents before Downloads. The dotfile and the .part file are
  // left out here just as in the polls.
  std::vector<std::string> want = {(b.desktop / "mid.doc").string(), (b.documents / "c.exe").string(),
                                   (b.downloads / "a.exe").string(), (b.downloads / "b/low.txt").string()};
  EXPECT_EQ(b.scans(), want);
  EXPECT_EQ(b.app.state.scans.copy().size(), 3u);  // the score of 10 is not recorded
  EXPECT_EQ(b.app.state.alerts.copy().size(), 3u);
  EXPECT_EQ(b.count("tovali-alert"), 3u);
  // The scores 90 and 70 go to the vault; the 30 gets a record and an alert but stays on the
  // Desktop.
  EXPECT_EQ(b.app.state.quarantine_items.copy().size(), 2u);
  EXPECT_FALSE(present(b.downloads / "a.exe"));
  EXPECT_EQ(b.app.state.settings.copy().first_scan_high_risk, 2u);
  ASSERT_EQ(b.notifier.shown().size(), 1u);  // the summary only, no per-file notification
  EXPECT_EQ(b.notifier.shown()[0],
            (FakeNotifier::Shown{"Tovali first scan complete",
                                 "Checked 4 existing files. 2 high-risk file(s) held in quarantine \u2014 review in "
                                 "File Shield."}));

  // The polls leave the files of the first scan alone.
  w.poll_once();
  w.poll_once();
  EXPECT_EQ(b.scans().size(), 4u);
}

// The first scan meets such a burst among the files already there: its
// summary counts them all as high risk, and the polls move the ones it
// could not place once a new second has come.
TEST(FirstScan, ABurstOfIdenticalRiskyFilesIsLeftToThePolls) {
  WatchBench b;
  std::vector<fs::path> files;
  for (int i = 0; i < 150; ++i)
    files.push_back(b.put(b.desktop / (shield_test::numbered("copy-", i) + ".exe"), "score:90 same payload"));
  auto in_place = [&] {
    return std::count_if(files.begin(), files.end(), [](const fs::path& p) { return present(p); });
  };
  WatcherOptions o = b.options();
  o.move_wait = std::chrono::minutes(1);  // each poll ends its moves, however busy the machine
  Watcher w(b.app, std::move(o));
  w.start();
  EXPECT_EQ(b.app.state.quarantine_items.copy().size(), 99u);
  EXPECT_EQ(b.app.state.settings.copy().first_scan_high_risk, 150u);
  // A single notice covers the whole scan. Unlike in a poll, there is no extra one about waiting
  // files at this point; the gap between 150 found and 99 held is told in the summary.
  ASSERT_EQ(b.notifier.shown().size(), 1u);
  EXPECT_EQ(b.notifier.shown()[0].body, first_scan_notification(150, 150, 99).body);

  // Frees a new set of names. The polls then take up the 51 files left over, which therefore must
  // not have been marked as known by the first scan.
  b.clock.advance(std::chrono::seconds(1));
  w.poll_once();
  w.poll_once();
  EXPECT_EQ(in_place(), 0);
  EXPECT_EQ(b.app.state.quarantine_items.copy().size(), 150u);
  for (const auto& n : b.notifier.shown())
    EXPECT_NE(n.title, "Tovali File Shield: risky file could not be quarantined");
}

// The arguments are files checked, high-risk files found and files held. With none held the text
// says so, and with some held it gives their number, so the user is not told that a file is in
// quarantine when it is not.
TEST(FirstScan, SummaryWordingWhenFilesStayInPlace) {
  EXPECT_EQ(first_scan_notification(10, 2, 0).body,
            "Checked 10 existing files. 2 high-risk file(s) found, none moved to quarantine \u2014 review in File "
            "Shield.");
  EXPECT_EQ(first_scan_notification(10, 3, 1).body,
            "Checked 10 existing files. 3 high-risk file(s) found, 1 held in quarantine \u2014 review in File "
            "Shield.");
  // With an empty flag list the body ends after the file name's full stop and space.
  EXPECT_EQ(risky_file_notification(60, "a.exe", {}, true, false).body, "Risk 60/100 \u2014 a.exe. ");
}

TEST(FirstScan, NotRunWhenOffOrDone) {
  for (bool off : {true, false}) {
    SCOPED_TRACE(off ? "watcher off" : "already done");
    WatchBench b;
    b.settings([&](Settings& s) {
      if (off) s.watcher_enabled = false;
      else s.first_scan_done = true;
    });
    b.put(b.downloads / "x.exe", "score:90");
    Watcher w(b.app, b.options());
    w.start();
    EXPECT_EQ(b.count("tovali-first-scan"), 0u);
    EXPECT_TRUE(b.scans().empty());
    // A scan skipped because the watcher is off must not be saved as done, so the setting stays
    // false in that case.
    EXPECT_EQ(b.app.state.settings.copy().first_scan_done, !off);
    // Turning the watcher on later does not start it in this process.
    b.settings([](Settings& s) { s.watcher_enabled = true; });
    w.poll_once();
    w.poll_once();
    EXPECT_TRUE(b.scans().empty());
  }
}

// The two names are scanned in path order, so b.txt vanishes after the list was made but before
// its turn. It still counts towards the total; otherwise the progress would stop at 1 of 2.
TEST(FirstScan, AFileGoneBeforeItsTurnIsStillCounted) {
  WatchBench b;
  b.put(b.downloads / "a.txt", "score:10");
  b.put(b.downloads / "b.txt", "score:10");
  auto inner = shield_test::test_scanner(&b.scanned, &b.scanned_mu);
  auto removing = std::make_shared<test::StandInScanner>(inner);
  fs::path b_path = b.downloads / "b.txt";
  removing->scan_with = [inner, b_path](App& app, const fs::path& p) {
    fs::remove(b_path);
    return inner.scan(app, p);
  };
  Watcher w(b.app, b.options(removing));
  w.start();
  EXPECT_EQ(b.scans(), std::vector<std::string>{(b.downloads / "a.txt").string()});
  EXPECT_EQ(b.app.state.first_scan_scanned.copy(), 2u);
  EXPECT_EQ(b.app.state.settings.copy().first_scan_files, 2u);
}

// --- the thread ---------------------------------------------------------------

TEST(WatcherThread, RunStopsWhenTheSleepSaysSoAndTheThreadJoins) {
  WatchBench b;
  b.skip_first_scan();
  int sleeps = 0;
  WatcherOptions o = b.options();
  o.sleep = [&](milliseconds d) {
    EXPECT_EQ(d, kPollInterval);
    // The file appears during the second sleep, so the next poll notes its size and the one after
    // scans it. The fifth sleep returns false, which leaves enough polls for both steps and for a
    // repeated scan to show.
    if (sleeps++ == 1) b.put(b.downloads / "x.txt", "score:10");
    return sleeps < 5;
  };
  Watcher w(b.app, o);
  w.run();
  EXPECT_EQ(sleeps, 5);
  EXPECT_EQ(b.scans().size(), 1u);

  // The real thread: started, running, stopped and joined on destruction.
  WatchBench c;
  // The thread object is declared after the bench, so it is destroyed first even if a check ends
  // the test early, and the app outlives the thread that uses it.
  auto t = WatcherThread::start(
      c.app, shield_watcher_options(std::make_shared<test::StandInScanner>(shield_test::test_scanner())));
  ASSERT_TRUE(t.ok());
  // The flag is set from the other thread, so the test waits for it in steps of 10 ms, for at most
  // 500 steps or about 5 seconds, and then checks it once more.
  for (int i = 0; i < 500 && !c.app.state.watcher_running.copy(); ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(c.app.state.watcher_running.copy());
  t.value().reset();
}

}  // namespace
}  // namespace tovali
