#include "core/shield/watch/scan_history.h"
#include "core/shield/scan_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <set>

#include "core/wiring/load_state.h"
#include "fixture.h"
#include "support/deep_tree.h"

namespace tovali::shield_test {
namespace {
namespace fs = std::filesystem;

// Path and name derive from the id, so a mix-up in order or a lost record shows in a full
// comparison. No quarantine id is set, which gives the saved file a null to write.
ScanRecord record_with_id(std::uint64_t id) {
  ScanRecord r;
  r.id = id;
  r.path = numbered("/f", id);
  r.file_name = numbered("f", id);
  r.verdict = "No local red flags found";
  return r;
}

TEST(ScanHistory, The201stScanDropsTheOldest) {
  Bench b;
  // Each new record goes to the front and the list holds 200, so after ids 1 to 201 the front is
  // 201, the back is 2, and id 1 is gone.
  for (std::uint64_t i = 1; i <= 201; ++i) record_scan(b.app, record_with_id(i), std::nullopt);
  auto scans = b.app.state.scans.copy();
  ASSERT_EQ(scans.size(), 200u);
  EXPECT_EQ(scans.front().id, 201u);
  EXPECT_EQ(scans.back().id, 2u);
  // The file is compared whole with the list in memory, so it must be cut to 200 as well and keep
  // the same order.
  auto saved = read_scans_file(b.file("data/scans.json"));
  ASSERT_TRUE(saved.ok()) << saved;
  EXPECT_EQ(*saved, scans);
  // Null values are written, never left out.
  EXPECT_NE(b.file("data/scans.json").find("\"quarantinedId\": null"), std::string::npos);
}

TEST(ScanHistory, WithoutADataFolderTheHistoryLivesInMemory) {
  Bench b(false, false);
  fs::path f = b.tmp.write("x/a.txt", "score:10");
  auto r = b.call("scan_file", {{"path", f.string()}});
  ASSERT_TRUE(r.ok) << r.value;
  auto listed = b.call("get_scans");
  ASSERT_EQ(listed.value.size(), 1u);
  // The history hands back the same JSON as the scan's own reply, even though nothing was saved to
  // disk.
  EXPECT_EQ(listed.value[0], r.value);
  // A scan must not create the data folder as a side effect.
  EXPECT_FALSE(present(b.data()));
}

TEST(ScanCommands, ScanFileRecordsAndReplies) {
  Bench b;
  fs::path f = b.tmp.write("x/invoice.pdf", "score:40 text");
  auto r = b.call("scan_file", {{"path", f.string()}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["score"], 40);
  EXPECT_EQ(r.value["path"], f.string());
  // Keys are gathered in the order they are written and compared as a list, so a moved field fails
  // here just as a missing or extra one does.
  std::vector<std::string> keys;
  for (auto it = r.value.begin(); it != r.value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "path", "fileName", "score", "flags", "sha256", "sizeBytes",
                                            "verdict", "cloud", "quarantinedId", "timestampSecs"}));
  EXPECT_EQ(b.call("get_scans").value, Json::array({r.value}));
}

TEST(ScanCommands, MissingTargets) {
  Bench b;
  fs::path f = b.tmp.write("x/a.txt", "x");
  struct Row {
    const char* command;
    fs::path path;
    std::string want;
  };
  // Besides missing paths, two rows swap the kinds: a folder given to scan_file and a file given
  // to scan_folder get the same answer as a path that is not there.
  std::vector<Row> rows = {
      {"scan_file", b.tmp / "x", "That file no longer exists"},
      {"scan_file", b.tmp / "x/none", "That file no longer exists"},
      {"scan_folder", f, "That folder no longer exists"},
      {"scan_folder", b.tmp / "nowhere", "That folder no longer exists"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.path.string());
    EXPECT_EQ(b.call(row.command, {{"path", row.path.string()}}).error(), row.want);
  }
  // The refusal comes before the scanner is asked, and leaves no entry in the history.
  EXPECT_TRUE(b.scanned.empty());
  EXPECT_TRUE(b.app.state.scans.copy().empty());
}

TEST(ScanFolder, SixHundredFilesGiveFiveHundredResultsAndFiftyRecorded) {
  Bench b;
  // Scores run from 0 to 96 and repeat: 600 is 6 * 97 + 18, so scores 0 to 17 occur seven times
  // and the others six. The order check below must therefore allow equal neighbours.
  for (int i = 0; i < 600; ++i)
    b.tmp.write("tree/sub" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt",
                "score:" + std::to_string(i % 97));
  auto r = b.call("scan_folder", {{"path", (b.tmp / "tree").string()}});
  ASSERT_TRUE(r.ok) << r.value;
  ASSERT_EQ(r.value.size(), 500u);
  // The limit of 500 holds for the files scanned, not just for the rows returned: the other 100
  // never reach the scanner.
  EXPECT_EQ(b.scanned.size(), 500u);
  for (std::size_t i = 1; i < r.value.size(); ++i) EXPECT_GE(r.value[i - 1]["score"], r.value[i]["score"]);
  auto scans = b.app.state.scans.copy();
  ASSERT_EQ(scans.size(), 50u);
  // Inserted one by one at the front: the 50th-highest ends up first.
  for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(to_json(scans[i]), r.value[49 - i]);
  EXPECT_EQ(read_scans_file(b.file("data/scans.json")).value(), scans);
}

TEST(ScanFolder, WhatTheWalkPassesOver) {
  Bench b;
  // The chosen folder has a dot name itself. Dot names are passed over inside the walk, but that
  // rule must not apply to the folder the user picked.
  fs::path root = b.tmp / ".chosen";
  struct Row {
    std::string rel;
    bool scanned;
  };
  // Names that start with a dot and endings of unfinished downloads are passed over, the latter in
  // either case, as "movie.PART" shows. A dot inside a folder name, as in "x.y", does not count.
  std::vector<Row> rows = {
      {"top.txt", true},
      {".env", false},
      {"setup.exe.crdownload", false},
      {"movie.PART", false},
      {"x.y/report.pdf", true},
      {".cache/inside.txt", false},
      {"a/b/c/d/e/f/deep.txt", true},
      {"node_modules/pkg.js", true},  // only the watcher skips such folders
  };
  for (const auto& row : rows) b.tmp.write(".chosen/" + row.rel, "score:1");
  // A named pipe has no file content, and opening one to read can block until a writer turns up.
  // The total at the end shows that it never reached the scanner.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  fs::create_symlink(root / "gone", root / "broken-link");
  fs::create_symlink(root / "x.y", root / "link-to-x.y");  // the same folder again
  fs::create_symlink(root, root / "a" / "loop");           // back to the top

  auto r = b.call("scan_folder", {{"path", root.string()}});
  ASSERT_TRUE(r.ok) << r.value;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rel);
    // Folder entries come in no fixed order, so the walk may reach report.pdf by its real folder
    // or by the link to it. Either path counts as seen.
    bool seen =
        std::find(b.scanned.begin(), b.scanned.end(), (root / row.rel).string()) != b.scanned.end() ||
        (row.rel == "x.y/report.pdf" &&
         std::find(b.scanned.begin(), b.scanned.end(), (root / "link-to-x.y/report.pdf").string()) != b.scanned.end());
    EXPECT_EQ(seen, row.scanned);
  }
  // The four are top.txt, report.pdf, deep.txt and pkg.js. A fifth would mean that the pipe, the
  // broken link or a second visit through a link got in.
  EXPECT_EQ(b.scanned.size(), 4u);  // each folder entered once
}

TEST(ScanFolder, AFileWhosePathPassesPathMaxGetsARecord) {
  // 100 folders of 60 bytes: the file's path is some 6 KB long.
  Bench b;
  fs::path root = b.tmp / "Downloads";
  fs::create_directories(root);
  // Linux refuses a path string over 4096 bytes in a single call, so a walk that passes full paths
  // to the system fails here. The file can still be reached one folder at a time.
  const auto chain = test::make_deep_chain(root, 100, 60, {100}, "invoice.pdf.exe", "score:100");
  auto r = b.call("scan_folder", {{"path", root.string()}});
  ASSERT_TRUE(r.ok) << r.value;
  // The long path must come through whole, not shortened, to the scanner and to the record's path.
  EXPECT_EQ(b.scanned, chain.files);
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_EQ(r.value[0]["path"], chain.files[0]);
  EXPECT_EQ(r.value[0]["fileName"], "invoice.pdf.exe");
  EXPECT_EQ(b.app.state.scans.copy().size(), 1u);
}

TEST(ScanFolder, LinkedFoldersAreFollowedOnceAndLoopsEnd) {
  // The linked folder leads back to the chosen folder and to itself: each
  // folder is entered once, by whichever way the walk reaches it first.
  Bench b;
  fs::path root = b.tmp / "Downloads";
  b.tmp.write("Downloads/notes.txt", "score:1");
  b.tmp.write("elsewhere/Bills/invoice.pdf.exe", "score:100");
  fs::create_directory_symlink(b.tmp / "elsewhere", root / "bills-link");
  fs::create_directory_symlink(root, b.tmp / "elsewhere/back-to-downloads");
  fs::create_directory_symlink(b.tmp / "elsewhere", b.tmp / "elsewhere/Bills/up");

  auto r = b.call("scan_folder", {{"path", root.string()}});
  ASSERT_TRUE(r.ok) << r.value;
  // The invoice is expected under the link's name, because that is the way the walk got there.
  // "back-to-downloads" and "up" lead to folders already entered and so add nothing.
  std::vector<std::string> want = {(root / "bills-link/Bills/invoice.pdf.exe").string(), (root / "notes.txt").string()};
  // Only the set of files matters here, so the scan order is sorted away before the comparison.
  std::sort(b.scanned.begin(), b.scanned.end());
  EXPECT_EQ(b.scanned, want);
  ASSERT_EQ(r.value.size(), 2u);
  EXPECT_EQ(r.value[0]["fileName"], "invoice.pdf.exe");
  EXPECT_EQ(r.value[0]["score"], 100);
}

TEST(ScanFolder, LinkedFoldersWaitUntilTheChosenFolderIsDone) {
  // Sixteen links to a big folder elsewhere once used up the whole file
  // budget before the one dangerous file beside them was reached.
  Bench b;
  for (int i = 0; i < 600; ++i) b.tmp.write("elsewhere/f" + std::to_string(i) + ".txt", "score:1");
  fs::path root = b.tmp / "Downloads";
  fs::create_directories(root);
  // Followed one by one, these links would offer 16 * 600 = 9600 files against a budget of 500.
  for (int i = 0; i < 16; ++i) fs::create_directory_symlink(b.tmp / "elsewhere", root / ("usr" + std::to_string(i)));
  b.tmp.write("Downloads/Invoices/invoice.pdf.exe", "score:100");
  b.tmp.write("outside.txt", "score:30");
  fs::create_symlink(b.tmp / "outside.txt", root / "file-link.txt");  // a file through its link is scanned

  auto r = b.call("scan_folder", {{"path", root.string()}});
  ASSERT_TRUE(r.ok) << r.value;
  auto has = [&](const fs::path& p) {
    return std::find(b.scanned.begin(), b.scanned.end(), p.string()) != b.scanned.end();
  };
  // Files in the chosen folder's own tree come before any linked folder, so this one is reached
  // however many links stand beside it.
  EXPECT_TRUE(has(root / "Invoices/invoice.pdf.exe"));
  EXPECT_TRUE(has(root / "file-link.txt"));
  // The rest of the budget goes to the linked folder, walked once.
  EXPECT_EQ(b.scanned.size(), kFolderScanMaxFiles);
  // Names in the linked folder are unique, so a repeated name would mean that it was walked
  // through two links. The 500 are the invoice, the linked file and 498 files from elsewhere.
  std::set<std::string> distinct;
  for (const auto& p : b.scanned) distinct.insert(fs::path(p).filename().string());
  EXPECT_EQ(distinct.size(), kFolderScanMaxFiles);
  ASSERT_EQ(r.value.size(), kFolderScanMaxFiles);
  EXPECT_EQ(r.value[0]["score"], 100);
}

TEST(ScanFolder, AQuittingAppEndsTheWalkEarly) {
  Bench b;
  for (int i = 0; i < 50; ++i) b.tmp.write("tree/f" + std::to_string(i) + ".txt", "score:1");
  EXPECT_TRUE(b.app.shut_down(std::chrono::seconds(5)));
  // The walk is called directly, because the dispatcher no longer runs commands after the
  // shutdown. This shows that the walk itself notices the app is quitting, before its first file.
  auto results = walk_and_scan(b.app, test_scanner(&b.scanned, &b.scanned_mu), b.tmp / "tree");
  EXPECT_TRUE(results.empty());
  // New commands are answered, not run.
  auto r = b.call("scan_folder", {{"path", (b.tmp / "tree").string()}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(b.scanned.empty());
}

TEST(ScanFolder, StableOrderAndSummary) {
  Bench b;
  b.tmp.write("f/one", "score:70");
  b.tmp.write("f/two", "score:30");
  b.tmp.write("f/three", "score:70");
  auto r = b.call("scan_folder", {{"path", (b.tmp / "f").string()}});
  ASSERT_TRUE(r.ok) << r.value;
  // Equal scores keep their scan order.
  std::vector<std::string> high;
  // The two files with score 70 may be listed by the file system in either order, so the expected
  // order is taken from what the scanner saw.
  for (const auto& p : b.scanned)
    if (p.ends_with("one") || p.ends_with("three")) high.push_back(p);
  ASSERT_EQ(r.value.size(), 3u);
  EXPECT_EQ(r.value[0]["path"], high[0]);
  EXPECT_EQ(r.value[1]["path"], high[1]);
  EXPECT_EQ(r.value[2]["score"], 30);

  Bench empty;
  fs::create_directories(empty.tmp / "nothing");
  auto e = empty.call("scan_folder", {{"path", (empty.tmp / "nothing").string()}});
  // An empty folder is a success with an empty array, not an error, and adds nothing to the
  // history.
  EXPECT_EQ(e.value, Json::array());
  EXPECT_TRUE(empty.app.state.scans.copy().empty());
}

TEST(OpenScannedFile, ConfirmationVaultAndOpener) {
  struct Row {
    const char* name;
    std::string rel;
    std::uint32_t score;
    bool confirmed;
    std::optional<std::string> opener_error;
    std::string want;  // reply text or error
    bool ok;
  };
  // The rows fix the order of the checks. A score of 60 asks for confirmation before the path is
  // looked at, so even a missing file gets the warning, while 59 passes. Confirming lifts only
  // that warning: a vault file stays refused, also when its path is spelled with "..".
  std::vector<Row> rows = {
      {"59 opens without confirmation", "x/r.pdf", 59, false, {}, "Opened r.pdf.", true},
      {"60 needs confirmation",
       "x/r.pdf",
       60,
       false,
       {},
       "This file scored high-risk. Confirm the warning first if you still want to open it.",
       false},
      {"60 unconfirmed, even when missing",
       "x/none.pdf",
       60,
       false,
       {},
       "This file scored high-risk. Confirm the warning first if you still want to open it.",
       false},
      {"confirmed high risk opens", "x/r.pdf", 95, true, {}, "Opened r.pdf.", true},
      {"missing", "x/none.pdf", 10, false, {}, "That file no longer exists.", false},
      {"a folder", "x", 10, false, {}, "That file no longer exists.", false},
      {"inside the vault",
       "data/quarantine/1-nohash",
       10,
       true,
       {},
       "Quarantined files cannot be opened. Restore it first only if you are sure it is safe.",
       false},
      {"inside the vault by another spelling",
       "data/quarantine/../quarantine/1-nohash",
       10,
       false,
       {},
       "Quarantined files cannot be opened. Restore it first only if you are sure it is safe.",
       false},
      {"opener fails", "x/r.pdf", 10, false, std::string("no handler"), "Could not open file: no handler", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh bench for each row keeps the opener's list of calls from carrying over.
    Bench b;
    b.tmp.write("x/r.pdf", "pdf");
    b.tmp.write("data/quarantine/1-nohash", "held");
    b.opener.error = row.opener_error;
    fs::path p = b.tmp / row.rel;
    auto r = b.call("open_scanned_file", {{"path", p.string()}, {"score", row.score}, {"confirmed", row.confirmed}});
    EXPECT_EQ(r.ok, row.ok);
    EXPECT_EQ(r.value, row.want);
    // The opener is reached only when every check has passed. The row where it fails counts too,
    // since it was asked before it failed.
    bool asked = row.ok || row.opener_error;
    EXPECT_EQ(b.opener.calls(), asked ? std::vector<std::string>{"open " + p.string()} : std::vector<std::string>{});
  }
}

TEST(RevealScannedFile, FilesFoldersAndFailures) {
  Bench b;
  fs::path f = b.tmp.write("x/r.pdf", "pdf");
  EXPECT_EQ(b.call("reveal_scanned_file", {{"path", f.string()}}).value, "Shown in File Explorer.");
  EXPECT_EQ(b.call("reveal_scanned_file", {{"path", (b.tmp / "x").string()}}).value, "Shown in File Explorer.");
  EXPECT_EQ(b.call("reveal_scanned_file", {{"path", (b.tmp / "none").string()}}).error(),
            "That file no longer exists.");
  // The missing path is absent from this list: it is refused before the opener is asked.
  EXPECT_EQ(b.opener.calls(), (std::vector<std::string>{"show " + f.string(), "show " + (b.tmp / "x").string()}));
  // A reveal passes the opener's error on unchanged, while opening a file puts "Could not open
  // file: " in front of it.
  b.opener.error = "No such file or directory (os error 2)";
  EXPECT_EQ(b.call("reveal_scanned_file", {{"path", f.string()}}).error(), "No such file or directory (os error 2)");
}

// Windows has File Explorer; the Linux form names no program it did not use.
TEST(RevealScannedFile, AnswerInBothForms) {
  // The wording follows the form the opener reports, not the system the test was built on, so both
  // can be checked in one run.
  const std::vector<std::pair<PlatformForm, std::string>> rows = {
      {PlatformForm::Windows, "Shown in File Explorer."},
      {PlatformForm::Linux, "Shown in the file manager."},
  };
  for (const auto& [form, want] : rows) {
    Bench b;
    b.opener.speaks_for = form;
    fs::path f = b.tmp.write("x/r.pdf", "pdf");
    EXPECT_EQ(b.call("reveal_scanned_file", {{"path", f.string()}}).value, want);
  }
}

// A file manager that takes its time: each reveal waits for the gate.
class SlowRevealer final : public Revealer {
 public:
  // Counts itself in, then sleeps until the gate opens. The wait gives up the mutex, so further
  // reveals can get in and be counted while this one is held.
  Result<void> show_item(const std::filesystem::path&) override {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    return ok();
  }
  // Returns once at least n reveals have arrived. The count never goes down, so it does not matter
  // whether they came before or after this call.
  void wait_for_waiting(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }
  // The gate stays open for good: a reveal that arrives later finds open_ set and passes straight
  // through.
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  // Guards waiting_ and open_. One condition variable serves both kinds of waiter, which is why
  // each change wakes all of them.
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(RevealScannedFile, SlowFileManagersNeverStallThePagesReads) {
  Bench b;
  SlowRevealer slow;
  // The app keeps a plain pointer to a local that is destroyed before the bench, so every reveal
  // must have finished before the test ends.
  b.app.platform.revealer = &slow;
  fs::path f = b.tmp.write("x/r.pdf", "pdf");
  // Replies may arrive on several threads at once, hence the atomic count.
  std::atomic<int> shown{0};
  constexpr int kReveals = 8;  // more than the command workers
  for (int i = 0; i < kReveals; ++i)
    b.app.dispatcher().dispatch("reveal_scanned_file", {{"path", f.string()}}, Reply([&](bool ok, const Json&) {
                                  if (ok) ++shown;
                                }));
  // Passes only when all eight reveals are held at the same time. If they had to queue for a
  // smaller set of workers, this would wait forever.
  slow.wait_for_waiting(kReveals);
  EXPECT_TRUE(b.call("get_status").ok);
  EXPECT_TRUE(b.call("get_settings").ok);
  slow.open();
  // The gate has to be opened first; with reveals still held, the runtime could not become idle.
  EXPECT_TRUE(b.app.runtime().wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(shown, kReveals);
}

}  // namespace
}  // namespace tovali::shield_test
