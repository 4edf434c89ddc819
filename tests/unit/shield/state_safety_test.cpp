// The paths that lose data: a full disk under every save, state files that
// cannot be read, a vault folder swapped for a link, the app's own files,
// names that are not text, and the start-up pass that lists every vault
// file again after a kill.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "core/app/settings.h"
#include "core/shield/vault/vault.h"
#include "core/shield/watch/alerts.h"
#include "core/wiring/load_state.h"
#include "core/wiring/make_app.h"
#include "fixture.h"

namespace tovali::shield_test {
namespace {
namespace fs = std::filesystem;

// Linux's text for ENOSPC, error 28. The tests compare it exactly, alone or after a prefix, so the
// system's reason must reach the user unchanged.
const std::string kDiskFull = "No space left on device (os error 28)";

// Counts every entry in the vault, so a leftover temporary file shows up as well as a held one.
// The error-code forms do not throw: a vault folder that does not exist counts as 0.
std::size_t vault_count(const Bench& b) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it(b.vault(), ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

TEST(DiskFull, QuarantineWhoseListCannotBeSavedPutsTheFileBack) {
  Bench b;
  fs::path file = b.tmp.write("home/Downloads/invoice.exe", "score:90 body");
  ASSERT_TRUE(save_quarantine_list(b.app).ok());
  // Nothing can be written at all: the move does not even start.
  b.writer.set_failing(true);
  // The note about the coming change is the first thing written, so a full disk stops the command
  // there. The empty audit log shows that no move was made.
  auto none = b.call("quarantine_path", {{"path", file.string()}});
  EXPECT_EQ(none.error(), "Could not prepare the quarantine change: " + kDiskFull);
  EXPECT_EQ(b.audit(), "");
  // Only the list fails: the file goes in, then back.
  b.writer.set_failing(false, {"quarantine.json"});

  // Now the note can be written and the file moves in, but the list save fails, so the command has
  // to undo its own move.
  auto r = b.call("quarantine_path", {{"path", file.string()}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "Could not save the quarantine list: " + kDiskFull + ". The file was left where it was.");
  EXPECT_EQ(b.file("home/Downloads/invoice.exe"), "score:90 body");
  EXPECT_EQ(vault_count(b), 0u);
  EXPECT_TRUE(b.app.state.quarantine_items.copy().empty());
  EXPECT_TRUE(b.events.events().empty()) << "no alert for a quarantine that did not happen";
  // fs::canonical needs an existing file, so this works only because the file is back. The audit
  // log names the resolved path, not the one typed by the caller.
  std::string original = fs::canonical(file).string();
  // The undone quarantine stays in the log as two lines, one in and one back. The log tells what
  // happened to the file, so the first line is not taken out again.
  EXPECT_EQ(b.audit(),
            audit_line(kNow, "manual_quarantine", original) + "\n" + audit_line(kNow, "restore", original) + "\n");

  // Space again: the same file goes in and stays there after a restart.
  b.writer.set_failing(false);
  auto again = b.call("quarantine_path", {{"path", file.string()}});
  ASSERT_TRUE(again.ok) << again.value;
  // Loads a second app from the same data folder, so the item must be on disk and not just in the
  // first app's memory.
  EXPECT_EQ(Restarted(b.data()).items().size(), 1u);
}

TEST(DiskFull, SettingChangeThatCannotBeWrittenFailsAndIsUndone) {
  Bench b;
  b.writer.set_failing(true);
  auto r = b.call("set_theme_preference", {{"preference", "light"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(), kDiskFull);
  // The setting in memory must return to "system". Otherwise the app would show a theme that is
  // gone after a restart.
  EXPECT_EQ(b.app.state.settings.copy().theme_preference, "system");
  EXPECT_FALSE(present(b.data() / "settings.json"));

  b.writer.set_failing(false);
  ASSERT_TRUE(b.call("set_theme_preference", {{"preference", "light"}}).ok);
  // Read from the file and not from the app, to show that the retry really reached the disk.
  EXPECT_EQ(parse_settings(b.file("data/settings.json"))->theme_preference, "light");
}

TEST(DiskFull, HistoryAndAlertsAreLoggedAndWrittenAgainByTheNextSave) {
  Bench b;
  b.writer.set_failing(true);
  testing::internal::CaptureStderr();
  ScanRecord first;
  first.id = 1;
  // Unlike a setting, a scan record whose save fails is not undone: it stays in memory and the
  // failure goes to the log.
  record_scan(b.app, first, std::nullopt);
  store_alert(b.app, make_alert(kNow, "a.exe", 70, {}));
  EXPECT_FALSE(b.call("clear_alerts").ok) << "a clear that a restart undoes is not reported as done";
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("could not save scans.json: " + kDiskFull), std::string::npos) << log;
  EXPECT_NE(log.find("could not save alerts.json: " + kDiskFull), std::string::npos) << log;
  EXPECT_EQ(b.app.state.scans.copy().size(), 1u);

  b.writer.set_failing(false);
  ScanRecord second;
  second.id = 2;
  record_scan(b.app, second, std::nullopt);
  // Each save writes the whole list, so the second record's save also brings the first one to disk
  // without any retry of its own.
  auto on_disk = read_scans_file(b.file("data/scans.json"));
  ASSERT_TRUE(on_disk.ok()) << on_disk;
  ASSERT_EQ(on_disk->size(), 2u) << "the record whose save failed is written with the next one";
  // The newest record comes first, so the one whose save failed sits at index 1.
  EXPECT_EQ((*on_disk)[1].id, 1u);
}

// Both commands take an item off the list, and both must leave everything as it was when the
// shorter list cannot be saved: the vault file, the list on disk and the list in memory.
TEST(DiskFull, RestoreAndDeleteThatCannotSaveTheListKeepEverything) {
  for (std::string command : {"restore_quarantine", "delete_quarantine"}) {
    SCOPED_TRACE(command);
    Bench b;
    fs::path file = b.tmp.write("home/Downloads/r.exe", "score:80 r");
    auto q = b.call("quarantine_path", {{"path", file.string()}});
    ASSERT_TRUE(q.ok) << q.value;
    std::string id = q.value["id"];
    std::string list_before = b.file("data/quarantine.json");
    // Set only after the quarantine has succeeded, so the item is properly listed before the
    // tested command starts.
    b.writer.set_failing(false, {"quarantine.json"});
    auto r = b.call(command, {{"id", id}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error(), "Could not save the quarantine list: " + kDiskFull);
    EXPECT_EQ(b.file("data/quarantine/" + id), "score:80 r");
    // A restore must not put the file back while the list still names it, or the same item would
    // exist in two places.
    EXPECT_FALSE(present(file));
    EXPECT_EQ(b.file("data/quarantine.json"), list_before);
    EXPECT_EQ(b.app.state.quarantine_items.copy().size(), 1u);
  }
}

TEST(DiskFull, RestoreWhoseMoveFailsListsTheItemAgain) {
  Bench b(/*fake_moves=*/true);
  fs::path file = b.tmp.write("home/Downloads/m.exe", "score:80 m");
  auto q = b.call("quarantine_path", {{"path", file.string()}});
  ASSERT_TRUE(q.ok) << q.value;
  std::string list_before = b.file("data/quarantine.json");
  // Here the list can be saved but the restore cannot create the target folder, so the failure
  // comes from the move and its own text is the reply.
  b.fake_files.create_dirs_error = Error("Read-only file system (os error 30)");
  auto r = b.call("restore_quarantine", {{"id", q.value["id"]}});
  EXPECT_EQ(r.error(), "Read-only file system (os error 30)");
  // The item must be in the list again byte for byte. Without that, the vault would hold a file
  // that no list names.
  EXPECT_EQ(b.file("data/quarantine.json"), list_before);
}

// A real full file system: a 200 KiB tmpfs holding the data folder and the
// user's file, filled to the last byte. Needs root (CI runs as root).
TEST(DiskFull, RealTmpfsLosesNothing) {
  test::TempDir mnt;
  // Mounting needs root, so the test is skipped for other users and not failed.
  if (::mount("tovali-test", mnt.path().c_str(), "tmpfs", 0, "size=200k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << os_error_text(errno);
  // Declared after the temporary folder and so destroyed before it: the mount has to go before the
  // folder under it can be removed. MNT_DETACH lets that work even while a file on it is still
  // open.
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{mnt.path()};

  FakeClock clock = FakeClock::at_secs(kNow);
  LinuxFileOps files;
  // The app holds plain pointers to the clock and the file operations, so both are declared before
  // it and outlive it.
  auto owner = make_app(Config{}, Platform{.clock = &clock, .file_ops = &files});
  App& app = *owner;
  bind_quarantine_commands(app.dispatcher(), std::make_shared<test::StandInScanner>(test_scanner()));
  fs::path data = mnt / "data";
  app.state.data_dir.set(data);
  fs::path file = mnt.write("home/invoice.exe", "score:95 payload");
  // Saved while there is still room, so a readable list is on disk before the space runs out.
  ASSERT_TRUE(save_quarantine_list(app).ok());
  {
    // Writes 4 KiB blocks until one fails; at 200 KiB, no more than 50 fit. The flush after each
    // block makes the full disk show at once instead of leaving data in the stream's buffer.
    std::ofstream fill(mnt / "filler", std::ios::binary);
    std::string block(4096, 'f');
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) fill.flush();
  }

  auto q = test::call(app, "quarantine_path", {{"path", file.string()}});
  EXPECT_FALSE(q.ok) << "a quarantine that cannot be listed is not reported as done";
  auto s = test::call(app, "set_theme_preference", {{"preference", "light"}});
  EXPECT_FALSE(s.ok);

  // Room has to be made before the restart, since the start-up pass may need to write.
  fs::remove(mnt / "filler");
  Restarted after(data);
  // The check above lets the test go on when it fails, so both outcomes are covered. Whatever was
  // reported, the file must be either listed in the vault or untouched at its old place.
  if (q.ok) {
    EXPECT_EQ(after.items().size(), 1u);
  } else {
    EXPECT_EQ(mnt.read("home/invoice.exe"), "score:95 payload");
    EXPECT_TRUE(after.items().empty());
  }
  // The failed theme change must show neither after a restart nor in the app that is still
  // running.
  EXPECT_EQ(after.app.state.settings.copy().theme_preference, "system");
  EXPECT_EQ(app.state.settings.copy().theme_preference, "system");
}

TEST(UnreadableStateFile, IsKeptAsideNeverOverwritten) {
  // Each row puts something at "quarantine.json" that exists but cannot be
  // read as a file; root reads through permissions, so these are shapes
  // that fail for every user.
  struct Row {
    const char* name;
    std::function<void(const Bench&)> arrange;
    std::string reason = "";  // in the log line, when the file was read
  };
  // A list in the writer's own shape that goes wrong part way: the fast
  // reader gives up and the strict one names the fault.
  auto written = [](const std::string& tail) {
    // Takes a real one-item list and cuts it after the first comma and newline, which keeps the
    // line with the id. An empty tail leaves the text broken off there; a tail with a second "id"
    // closes the object properly but repeats the key.
    std::string text =
        QuarantineList({QuarantineItem{.id = "1-nohash", .original_path = "/x", .file_name = "x"}}).file_text();
    return text.substr(0, text.find(",\n") + 2) + tail;  // up to the end of the "id" line
  };
  std::vector<Row> rows = {
      {"a link to itself", [](const Bench& b) { fs::create_symlink("quarantine.json", b.data() / "quarantine.json"); }},
      {"a folder", [](const Bench& b) { b.tmp.write("data/quarantine.json/inner", "keep"); }},
      {"not UTF-8", [](const Bench& b) { b.tmp.write("data/quarantine.json", "[\xff]"); }},
      {"cut short", [&](const Bench& b) { b.tmp.write("data/quarantine.json", written("")); }, "syntax error"},
      {"a key twice", [&](const Bench& b) { b.tmp.write("data/quarantine.json", written("\"id\": \"2\"}]")); },
       "duplicate key \"id\""},
      {"a fractional score",
       [](const Bench& b) {
         // This is valid JSON with all eight keys and only the type of the score is wrong. It is
         // refused like broken text, not rounded to 70 or 71.
         b.tmp.write("data/quarantine.json",
                     R"([{"id": "1-nohash", "originalPath": "/x", "fileName": "x", "sha256": null,)"
                     R"( "score": 70.5, "flags": [], "sizeBytes": 0, "quarantinedAtSecs": 0}])");
       },
       "invalid type: floating point `70.5`, expected u32 (field `score`)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    // The link row writes straight into this folder, so it must exist before the row is arranged.
    fs::create_directories(b.data());
    row.arrange(b);
    testing::internal::CaptureStderr();
    Restarted r(b.data());
    std::string log = testing::internal::GetCapturedStderr();
    // The restarted app's clock stands 60 seconds after kNow, and that time becomes the end of the
    // kept file's name.
    fs::path kept = b.data() / ("quarantine.json.corrupt-" + std::to_string(kNow + 60));
    EXPECT_TRUE(present(kept));
    // The old name must be free, so that the next save creates a new list and does not write over
    // the one kept aside.
    EXPECT_FALSE(present(b.data() / "quarantine.json"));
    EXPECT_NE(log.find("kept aside as " + kept.string()), std::string::npos) << log;
    EXPECT_NE(log.find(row.reason), std::string::npos) << log;
    // The audit log gets a line as well, so the user can find out later where the old list went.
    EXPECT_NE(b.audit().find(audit_line(kNow + 60, kAuditKeptAside, kept.string())), std::string::npos);
  }
}

TEST(UnreadableStateFile, OnlyMissingMeansMissing) {
  test::TempDir tmp;
  // A missing file is a success without a value, and so is a missing parent folder. Callers can
  // then start with an empty list, which they must not do for a file that exists but cannot be
  // read.
  EXPECT_FALSE(read_file_checked(tmp / "none.json")->has_value());
  EXPECT_FALSE(read_file_checked(tmp / "no/folder/none.json")->has_value());
  fs::create_symlink("loop", tmp / "loop");
  // The link points to itself, so opening it fails with ELOOP, error 40. Something does stand at
  // that name, which makes this an error and not a missing file.
  auto loop = read_file_checked(tmp / "loop");
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().message, "Too many levels of symbolic links (os error 40)");
  fs::create_directories(tmp / "dir");
  EXPECT_FALSE(read_file_checked(tmp / "dir").ok());
  // Two steps of unwrapping: first the result, then the optional inside it.
  EXPECT_EQ(**read_file_checked(tmp.write("f", "x")), "x");
}

TEST(VaultFolder, ALinkInItsPlaceIsNeverFollowed) {
  Bench b;
  fs::path file = b.tmp.write("home/Downloads/v.exe", "score:80 v");
  auto q = b.call("quarantine_path", {{"path", file.string()}});
  ASSERT_TRUE(q.ok) << q.value;
  std::string id = q.value["id"];
  // The vault swapped for a link to a folder holding a file of that name.
  fs::rename(b.vault(), b.tmp / "real-vault");
  // The outside file has the very id of the vault item, so a delete that followed the link would
  // find it and remove it.
  fs::path outside = b.tmp.write("elsewhere/" + id, "the user's own file");
  fs::create_directory_symlink(b.tmp / "elsewhere", b.vault());

  auto del = b.call("delete_quarantine", {{"id", id}});
  EXPECT_FALSE(del.ok);
  EXPECT_NE(del.error().find("is not a plain folder"), std::string::npos) << del.error();
  EXPECT_EQ(b.file("elsewhere/" + id), "the user's own file");
  EXPECT_FALSE(b.call("restore_quarantine", {{"id", id}}).ok);
  // New files are refused too. Moving one in would drop it in the linked folder, outside the
  // vault.
  fs::path other = b.tmp.write("home/Downloads/w.exe", "score:80 w");
  EXPECT_FALSE(b.call("quarantine_path", {{"path", other.string()}}).ok);
  EXPECT_TRUE(present(other));
  // The refused delete and restore keep the item listed, so it can still be handled once the real
  // folder is back.
  EXPECT_EQ(b.app.state.quarantine_items.copy().size(), 1u);

  // The file primitive itself refuses a linked folder.
  LinuxFileOps files;
  // Called directly, without the command's own check in front, so the refusal holds for any other
  // caller of this function as well.
  EXPECT_FALSE(files.remove_file_in(b.vault(), id).ok());
  EXPECT_EQ(b.file("elsewhere/" + id), "the user's own file");
}

TEST(QuarantineRefusals, OwnFilesAreRefused) {
  Bench b;
  // These three steps create the files tested below: the theme change writes settings.json, then
  // come the quarantine list and the audit log.
  ASSERT_TRUE(b.call("set_theme_preference", {{"preference", "dark"}}).ok);
  ASSERT_TRUE(save_quarantine_list(b.app).ok());
  append_audit_log(b.data(), kNow, "manual_quarantine", "/x");
  const std::string own = "This file belongs to Tovali itself and cannot be quarantined.";
  for (std::string name : {"settings.json", "quarantine.json", "audit-log.jsonl"}) {
    SCOPED_TRACE(name);
    std::string before = b.file("data/" + name);
    auto r = b.call("quarantine_path", {{"path", (b.data() / name).string()}});
    EXPECT_EQ(r.error(), own);
    // For the audit log this also shows that a refusal adds no line of its own.
    EXPECT_EQ(b.file("data/" + name), before);
  }
  // Through a link from outside, too.
  fs::create_directories(b.tmp / "home");
  // The link has a harmless name outside the data folder, so the check must look at where the path
  // leads and not at how it is spelled.
  fs::create_symlink(b.data() / "settings.json", b.tmp / "home/innocent.json");
  EXPECT_EQ(b.call("quarantine_path", {{"path", (b.tmp / "home/innocent.json").string()}}).error(), own);
}

// A name that is not text is no way to stay out of quarantine: the item
// shows U+FFFD, keeps the exact bytes, and a restore puts back that name.
TEST(QuarantineNames, NamesThatAreNotTextAreQuarantinedAndRestoredExactly) {
  struct Row {
    const char* name;
    std::string rel;
  };
  // Linux allows any byte in a name except "/" and zero. The bytes FF, FE and FD never occur in
  // UTF-8, C0 AF is an overlong form of "/", and 80 is a continuation byte with nothing before it.
  std::vector<Row> rows = {
      {"folder name", "home/dir\xff/report.pdf.exe"},
      {"file name", "home/Downloads/invoice\xfe\xfd.exe"},
      {"both, and an overlong encoding", "home/\xc0\xaf/x\x80.exe"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    fs::path bad = b.tmp.write(row.rel, "score:80 x");
    // Resolved before the move, while the file is still at its old place. Everything below is
    // compared with these exact bytes.
    fs::path real = fs::canonical(bad);
    auto r = b.call("quarantine_path", {{"path", bad.string()}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_FALSE(present(bad));
    EXPECT_EQ(vault_count(b), 1u);
    EXPECT_EQ(r.value["originalPath"], utf8_lossy(real.native()));
    // EF BF BD is U+FFFD in UTF-8. This makes sure the row really had bytes to replace, so the
    // comparison above tests something.
    EXPECT_NE(r.value["originalPath"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(r.value["fileName"], utf8_lossy(bad.filename().native()));
    // The shown path has lost the original bytes, so the item carries them in an extra key, and
    // the restore depends on it.
    ASSERT_TRUE(r.value.contains("originalPathBytes"));

    // The list file is still text and reads back whole.
    auto text = b.file("data/quarantine.json");
    EXPECT_TRUE(is_valid_utf8(text));
    auto listed = read_quarantine_file(text);
    ASSERT_TRUE(listed.ok()) << listed;
    ASSERT_EQ(listed->size(), 1u);
    // Rebuilt from the saved list alone, so the exact name also survives a restart.
    EXPECT_EQ(original_native(listed->front()), real.native());

    auto restored = b.call("restore_quarantine", {{"id", r.value["id"]}});
    ASSERT_TRUE(restored.ok) << restored.value;
    // The reply is JSON text and so shows the replaced form, while the file itself gets its raw
    // name back.
    EXPECT_EQ(restored.value, utf8_lossy(real.native()));
    EXPECT_EQ(b.file(row.rel), "score:80 x") << "the very same name is back";
    EXPECT_EQ(vault_count(b), 0u);
  }
  // Items of plain text keep their eight keys.
  Bench b;
  fs::path plain = b.tmp.write("home/Downloads/plain.exe", "score:80 p");
  auto r = b.call("quarantine_path", {{"path", plain.string()}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_FALSE(r.value.contains("originalPathBytes"));
  // The extra key is written only when the name needs it, so items with ordinary names keep the
  // same shape in the list file.
  EXPECT_EQ(r.value.size(), 8u);
}

TEST(QuarantineHash, FallsBackToTheScannersHashWhenTheVaultCopyCannotBeHashed) {
  test::TempDir tmp;
  FakeFileOps files;
  fs::path file = tmp.write("home/h.exe", "bytes");
  test::StandInScanner unreadable;
  // Each attempt to hash a file fails, as with a bad disk, which leaves only the hash found by the
  // earlier scan.
  unreadable.sha256_with = [](const fs::path&) -> Result<std::string> { return fail("Input/output error"); };
  VaultServices services{&files, &unreadable};
  auto item =
      move_into_vault(services, tmp / "data", file, ScanRecord{.score = 80, .sha256 = std::string(64, 'a')}, kNow);
  ASSERT_TRUE(item.ok()) << item;
  // The quarantine still succeeds and the item keeps the hash from the scan record. A hash that
  // cannot be made must not keep a dangerous file outside the vault.
  EXPECT_EQ(item->sha256, std::string(64, 'a'));
}

TEST(CrossDeviceMove, TheRealNameOnlyEverHoldsAWholeFile) {
  test::TempDir tmp;
  FakeFileOps files;
  // Error 18 is EXDEV: a rename cannot cross from one file system to another, so the move has to
  // copy.
  files.rename_error = Error("Invalid cross-device link (os error 18)");
  fs::path src = tmp.write("vault/1-nohash", std::string(100000, 'z'));
  fs::path dst = tmp / "home/Videos/film.mkv";
  ASSERT_TRUE(move_file(files, src, dst).ok());
  auto calls = files.calls();
  // The first two calls are only counted. The four that matter are a copy to a temporary name, a
  // rename to the real name, a rename of the source, and its removal.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[2].op, "copy");
  // Being in the same folder puts the copy on the same file system as its final name, so the last
  // rename is a single step. Anyone looking at film.mkv sees no file or the whole file.
  EXPECT_EQ(calls[2].b.parent_path(), dst.parent_path()) << "the copy is made beside the real name";
  EXPECT_TRUE(calls[2].b.filename().string().starts_with(std::string(kMoveTempPrefix) + ".tmp-"));
  EXPECT_TRUE(is_temp_file_name(calls[2].b.filename().string()));
  EXPECT_EQ(calls[3], (FakeFileOps::Call{"rename", calls[2].b, dst}));
  // The source is set aside in its own folder before it goes.
  EXPECT_EQ(calls[4].op, "rename");
  // Stopping after this rename leaves the source under a temporary name, which the start-up pass
  // can recognise and clear. The target is complete by then, so nothing is lost.
  EXPECT_EQ(calls[4].a, src);
  EXPECT_EQ(calls[4].b.parent_path(), src.parent_path());
  EXPECT_TRUE(is_temp_file_name(calls[4].b.filename().string()));
  EXPECT_EQ(calls[5], (FakeFileOps::Call{"remove", calls[4].b, {}}));
  EXPECT_EQ(tmp.read("home/Videos/film.mkv"), std::string(100000, 'z'));
}

TEST(PathIsInside, TrailingSeparatorsAndPrefixes) {
  struct Row {
    const char* path;
    const char* folder;
    bool inside;
  };
  // Whole path parts are compared, not letters: "/a/bc" starts with "/a/b" but is not inside it. A
  // folder is not inside itself, with or without a final slash, and a double slash counts as one.
  std::vector<Row> rows = {
      {"/a/b/c", "/a/b", true}, {"/a/b/c", "/a/b/", true},    {"/a/b", "/a/b/", false},   {"/a/bc", "/a/b", false},
      {"/a/b", "/a/b", false},  {"/a/b/c/d", "/a//b/", true}, {"/x/b/c", "/a/b/", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " in " + row.folder);
    EXPECT_EQ(path_is_inside(row.path, row.folder), row.inside);
  }
}

TEST(StartupPass, EveryVaultFileIsListedAgainAndLeftoversGo) {
  Bench b;
  fs::path listed_file = b.tmp.write("home/Downloads/listed.exe", "score:80 listed");
  auto listed = b.call("quarantine_path", {{"path", listed_file.string()}});
  ASSERT_TRUE(listed.ok) << listed.value;

  // A quarantine killed after the move and its audit line, and one killed
  // before the audit line: both files sit in the vault, in no list.
  std::string with_line = "1700000005-aaaaaaaaaaaa";
  std::string without_line = "1700000009-nohash";
  b.tmp.write("data/quarantine/" + with_line, "orphan one");
  b.tmp.write("data/quarantine/" + without_line, "orphan two");
  // This line is the only trace of where the first orphan came from. Its recovered item must take
  // its path and file name from here.
  append_audit_log(b.data(), kNow + 5, "manual_quarantine", "/home/u/Downloads/orphan.exe");
  // Leftovers of killed atomic writes and of a killed copy.
  b.tmp.write("data/scans.json.tmp-123-4", "[");
  b.tmp.write("data/quarantine/.1700000001-nohash.tmp-55-0", "torn");

  testing::internal::CaptureStderr();
  Restarted r(b.data(), b.tmp / "home/Downloads");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("listed 2 file(s) again"), std::string::npos) << log;
  auto items = r.items();
  ASSERT_EQ(items.size(), 3u);
  // The recovered items are sorted in with the listed one, newest first: the orphan of 1700000009,
  // then that of 1700000005, then the file quarantined at the start.
  EXPECT_EQ(items[0].id, without_line);
  EXPECT_EQ(items[0].file_name, without_line);
  // With no audit line nothing tells the old path, so the item gets the Downloads folder and its
  // own id as the name. That still gives a restore somewhere to put it.
  EXPECT_EQ(items[0].original_path, (r.known.downloads().value() / without_line).string());
  // Hashed from the file in the vault. Without this hash the restore below would have nothing to
  // check the bytes against.
  EXPECT_EQ(items[0].sha256, hex_sha256("orphan two"));
  EXPECT_EQ(items[0].flags, std::vector<std::string>{std::string(kRecoveredFlag)});
  EXPECT_EQ(items[1].id, with_line);
  EXPECT_EQ(items[1].original_path, "/home/u/Downloads/orphan.exe");
  EXPECT_EQ(items[1].file_name, "orphan.exe");
  EXPECT_EQ(items[1].quarantined_at_secs, kNow + 5);
  // "orphan one" is ten bytes long; the size comes from the vault file, as the audit line does not
  // hold it.
  EXPECT_EQ(items[1].size_bytes, 10u);
  EXPECT_EQ(items[2].id, listed.value["id"]);
  EXPECT_FALSE(present(b.data() / "scans.json.tmp-123-4"));
  EXPECT_FALSE(present(b.vault() / ".1700000001-nohash.tmp-55-0"));

  // Written at once, and a recovered item restores through the hash check.
  EXPECT_EQ(read_quarantine_file(b.file("data/quarantine.json"))->size(), 3u);
  // The restarted app has so far only loaded its state. It gets its data folder, real file
  // operations and the quarantine commands here, so that it can carry out a restore.
  r.app.state.data_dir.set(b.data());
  LinuxFileOps files;
  r.app.platform.file_ops = &files;
  bind_quarantine_commands(r.app.dispatcher(), std::make_shared<test::StandInScanner>(test_scanner()));
  auto restored2 = test::call(r.app, "restore_quarantine", {{"id", without_line}});
  ASSERT_TRUE(restored2.ok) << restored2.value;
  // Read from the path in the reply, which shows that the recovered item leads to a real file with
  // the right bytes.
  EXPECT_EQ(read_file(restored2.value.get<std::string>()), "orphan two");
}

TEST(StartupPass, PendingNotesGiveBackTheItemAndFinishInterruptedMoves) {
  Bench b;
  fs::path listed_file = b.tmp.write("home/Downloads/listed.exe", "score:80 listed");
  auto listed = b.call("quarantine_path", {{"path", listed_file.string()}});
  ASSERT_TRUE(listed.ok) << listed.value;
  // Writes the item to quarantine-pending under its id, as a command killed half way would have
  // left it.
  auto note = [&](const QuarantineItem& q) {
    b.tmp.write("data/quarantine-pending/" + q.id + ".json", to_compact_json(to_json(q)));
  };

  // Killed between the move and the list save: the note is the item.
  QuarantineItem moved{.id = "1700000020-aaaaaaaaaaaa",
                       .original_path = (b.tmp / "home/Downloads/noted.exe").string(),
                       .file_name = "noted.exe",
                       .sha256 = std::string(64, 'a'),
                       .score = 77,
                       .flags = {"Lure words"},
                       .size_bytes = 5,
                       .quarantined_at_secs = kNow + 20};
  // A file in the vault, a note, and nothing at the old path: the quarantine went through and only
  // the list save is missing.
  b.tmp.write("data/quarantine/" + moved.id, "noted");
  note(moved);
  // Killed after its original was set aside, before that name went; and a
  // restore's vault file set aside the same way.
  b.tmp.write("home/Downloads/.tovali-move.tmp-99-4", "noted");
  // Both leftovers have the name used for a source that was set aside. The one in Downloads has
  // the same bytes as the noted vault file, so removing it loses nothing.
  b.tmp.write("data/quarantine/.tovali-move.tmp-99-5", "restored already");
  // Killed after a restore's copy took its name: the same bytes are back.
  QuarantineItem back{.id = "1700000030-bbbbbbbbbbbb",
                      .original_path = (b.tmp / "home/Downloads/back.exe").string(),
                      .file_name = "back.exe",
                      .quarantined_at_secs = kNow + 30};
  b.tmp.write("data/quarantine/" + back.id, "back bytes");
  // The same bytes stand in both places, so the restore had finished its copy. What remains is to
  // remove the vault file, and the item must not be listed again.
  b.tmp.write("home/Downloads/back.exe", "back bytes");
  note(back);
  // A note whose file never reached the vault.
  note(QuarantineItem{.id = "1700000040-nohash", .original_path = "/nowhere/x", .file_name = "x"});
  // A killed copy beside a listed item's name (a prefix of its bytes), one
  // whose bytes are no vault file's, and a stranger's dot file.
  b.tmp.write("home/Downloads/.listed.exe.tmp-77-3", "score:80");
  // These bytes match no vault file, so this may be the only copy left. It must be kept, under its
  // name without the leading dot and the temporary ending.
  b.tmp.write("home/Downloads/.listed (restored by Tovali).exe.tmp-8-1", "torn");
  // It looks like a temporary file too, but its name belongs to no quarantined item, so the pass
  // must leave it alone.
  b.tmp.write("home/Downloads/.other.tmp-1-1", "not ours");

  testing::internal::CaptureStderr();
  Restarted r(b.data(), b.tmp / "home/Downloads");
  std::string log = testing::internal::GetCapturedStderr();
  auto items = r.items();
  // Only the noted file and the listed one remain. The finished restore and the note whose file
  // never reached the vault give no item.
  ASSERT_EQ(items.size(), 2u) << log;
  QuarantineItem want = moved;
  // The note holds a made-up hash of 64 letters. The pass must replace it with the hash of the
  // real vault file, while score, flags and times come from the note unchanged.
  want.sha256 = hex_sha256("noted");
  EXPECT_EQ(items[0], want);
  EXPECT_EQ(items[1].id, listed.value["id"]);
  EXPECT_FALSE(present(b.vault() / back.id));
  EXPECT_EQ(b.file("home/Downloads/back.exe"), "back bytes");
  EXPECT_NE(log.find("finished an interrupted move"), std::string::npos) << log;
  // All three notes are gone, including the one that led to nothing, so the next start does not
  // work through them again.
  EXPECT_TRUE(fs::is_empty(b.data() / "quarantine-pending"));
  // Its "score:80" is the start of the listed file's "score:80 listed", so it is a torn copy of
  // something the vault still holds whole and can go.
  EXPECT_FALSE(present(b.tmp / "home/Downloads/.listed.exe.tmp-77-3"));
  EXPECT_FALSE(present(b.tmp / "home/Downloads/.tovali-move.tmp-99-4"));
  EXPECT_FALSE(present(b.vault() / ".tovali-move.tmp-99-5"));
  EXPECT_FALSE(present(b.tmp / "home/Downloads/.listed (restored by Tovali).exe.tmp-8-1"));
  const fs::path put_back = b.tmp / "home/Downloads/listed (restored by Tovali).exe";
  // The bytes are kept as they were. The visible name lets the user find the file, and the log
  // line checked next says where it is.
  EXPECT_EQ(b.file("home/Downloads/listed (restored by Tovali).exe"), "torn") << "not kept under a visible name";
  EXPECT_NE(log.find("it is back as " + put_back.string()), std::string::npos) << log;
  EXPECT_TRUE(present(b.tmp / "home/Downloads/.other.tmp-1-1"));
}

TEST(StartupPass, CommandsLeaveNoNotesBehind) {
  Bench b;
  fs::path one = b.tmp.write("home/Downloads/one.exe", "score:80 one");
  fs::path two = b.tmp.write("home/Downloads/two.exe", "score:80 two");
  auto q1 = b.call("quarantine_path", {{"path", one.string()}});
  auto q2 = b.call("quarantine_path", {{"path", two.string()}});
  ASSERT_TRUE(q1.ok && q2.ok);
  // One file is restored and the other deleted, so both ways out of the vault have to clear their
  // notes, as the two quarantines before them did.
  EXPECT_TRUE(b.call("restore_quarantine", {{"id", q1.value["id"]}}).ok);
  EXPECT_TRUE(b.call("delete_quarantine", {{"id", q2.value["id"]}}).ok);
  // fs::is_empty throws when the folder does not exist, so this also shows that the commands
  // really used it.
  EXPECT_TRUE(fs::is_empty(b.data() / "quarantine-pending"));
}

}  // namespace
}  // namespace tovali::shield_test
