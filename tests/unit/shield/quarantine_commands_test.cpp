/*
 * Drives the quarantine commands through the dispatcher on a Bench and checks each place they
 * leave a trace: the vault file, the list in memory and on disk, the audit log, the events and the
 * scan records. Most tests start from Quarantined, which has already moved one file into the
 * vault, then disturb that state and call restore or delete. A successful command must bring all
 * those places into step, and a refused one must leave them as they were. The clock stands still
 * at kNow, so ids and audit lines can be predicted exactly.
 */
#include "core/shield/quarantine_commands.h"

#include <gtest/gtest.h>

#include "core/shield/vault/restore.h"
#include "core/shield/vault/vault.h"
#include "core/wiring/load_state.h"
#include "fixture.h"

namespace tovali::shield_test {
namespace {
namespace fs = std::filesystem;

// A bench with one file quarantined through the command.
struct Quarantined : Bench {
  fs::path original;
  std::string id;
  explicit Quarantined(bool fake_moves = false, const std::string& rel = "home/Downloads/report.pdf")
      : Bench(fake_moves) {
    original = tmp.write(rel, "score:75 payload");
    auto r = call("quarantine_path", {{"path", original.string()}});
    EXPECT_TRUE(r.ok) << r.value;
    id = r.value.value("id", "");
    // Only the parent is resolved, because the file itself has left for the vault and
    // fs::canonical fails on a path that does not exist. Stored paths are compared with this
    // resolved form.
    original = fs::canonical(original.parent_path()) / original.filename();
  }
  fs::path vault_file() const { return vault() / id; }
  std::vector<QuarantineItem> items() { return app.state.quarantine_items.copy(); }
  // Everything a failed restore or delete must leave alone.
  std::string snapshot() {
    // Joins the saved list, audit log, event queue, item count and vault bytes into one string, so
    // a single comparison catches a change in any of them. "-" marks an absent vault file and so
    // differs from an empty one.
    return file("data/quarantine.json") + "|" + audit() + "|" + file("data/event-queue.json") + "|" +
           std::to_string(items().size()) + "|" + (present(vault_file()) ? file("data/quarantine/" + id) : "-");
  }
};

TEST(QuarantineCommands, QuarantineListRestoreDelete) {
  Quarantined q;
  ASSERT_FALSE(q.id.empty());
  // An id is the time in seconds, a dash and the first 12 hex digits of the file's SHA-256.
  EXPECT_EQ(q.id, "1700000000-" + hex_sha256("score:75 payload").substr(0, 12));
  EXPECT_FALSE(present(q.original));
  EXPECT_EQ(q.file("data/quarantine/" + q.id), "score:75 payload");
  EXPECT_EQ(q.events.events(), std::vector<std::string>{"tovali-alert"});
  EXPECT_EQ(q.audit(), audit_line(kNow, "manual_quarantine", q.original.string()) + "\n");
  // Not a recorded scan: quarantining by hand keeps the history as it was.
  EXPECT_TRUE(q.app.state.scans.copy().empty());

  auto listed = q.call("get_quarantine");
  ASSERT_TRUE(listed.ok);
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value[0]["originalPath"], q.original.string());
  EXPECT_EQ(listed.value[0]["fileName"], "report.pdf");
  EXPECT_EQ(listed.value[0]["score"], 75);
  EXPECT_EQ(listed.value[0]["flags"], Json::array({"Flag for report.pdf"}));
  EXPECT_EQ(listed.value[0]["sizeBytes"], 16);
  auto saved = read_quarantine_file(q.file("data/quarantine.json"));
  ASSERT_TRUE(saved.ok()) << saved;
  // The saved list must read back equal to the one in memory, or a restart would show different
  // items.
  EXPECT_EQ(*saved, q.items());

  auto restored = q.call("restore_quarantine", {{"id", q.id}});
  ASSERT_TRUE(restored.ok) << restored.value;
  EXPECT_EQ(restored.value, q.original.string());
  EXPECT_EQ(q.file("home/Downloads/report.pdf"), "score:75 payload");
  EXPECT_FALSE(present(q.vault_file()));
  EXPECT_TRUE(q.items().empty());
  EXPECT_EQ(q.file("data/quarantine.json"), "[]");
  EXPECT_EQ(q.events.events().size(), 1u);  // a restore tells the page nothing

  // The restored file goes in again, to give the delete below an entry of its own.
  auto again = q.call("quarantine_path", {{"path", q.original.string()}});
  ASSERT_TRUE(again.ok) << again.value;
  std::string id2 = again.value["id"];
  EXPECT_EQ(q.call("delete_quarantine", {{"id", id2}}).value, nullptr);
  EXPECT_FALSE(present(q.vault() / id2));
  EXPECT_TRUE(q.items().empty());
  // The whole log is compared, so an extra, missing or reordered line fails as well.
  EXPECT_EQ(q.audit(), audit_line(kNow, "manual_quarantine", q.original.string()) + "\n" +
                           audit_line(kNow, "restore", q.original.string()) + "\n" +
                           audit_line(kNow, "manual_quarantine", q.original.string()) + "\n" +
                           audit_line(kNow, "delete_quarantined", q.original.string()) + "\n");
}

// A restored file is an ordinary file again: its scan record stops naming
// the vault entry and names where it landed. A deleted file's record keeps
// the id, so the page can tell that the file is gone.
TEST(QuarantineCommands, ScanRecordsFollowARestoreButKeepADeletedId) {
  Quarantined q;
  // Puts a record at the front of the list, so the latest one added is at index 0. Quarantining by
  // hand records no scan, which is why the test has to add them itself.
  auto scanned = [&](const std::string& id) {
    q.app.state.scans.with([&](std::vector<ScanRecord>& scans) {
      scans.insert(scans.begin(), ScanRecord{.path = q.original.string(),
                                             .file_name = "report.pdf",
                                             .score = 75,
                                             .verdict = "High risk",
                                             .quarantined_id = id});
    });
  };
  // Added first and so found at index 1; it shows that a restore clears only the records carrying
  // its own id.
  scanned("other-entry");
  scanned(q.id);
  ASSERT_TRUE(q.call("restore_quarantine", {{"id", q.id}}).ok);
  auto scans = q.app.state.scans.copy();
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_EQ(scans[0].quarantined_id, std::nullopt);
  EXPECT_EQ(scans[0].path, q.original.string());
  EXPECT_EQ(scans[1].quarantined_id, "other-entry");
  // The saved scan history has to drop the id too, not just the list in memory.
  EXPECT_EQ(q.file("data/scans.json").find(q.id), std::string::npos);

  auto again = q.call("quarantine_path", {{"path", q.original.string()}});
  ASSERT_TRUE(again.ok) << again.value;
  const std::string id2 = again.value["id"];
  scanned(id2);
  ASSERT_TRUE(q.call("delete_quarantine", {{"id", id2}}).ok);
  EXPECT_EQ(q.app.state.scans.copy()[0].quarantined_id, id2);
}

// A long list is read a page at a time; each page keeps the whole list's
// reply shape, and a page of a list that changed meanwhile is refused.
TEST(QuarantineCommands, ListReadByPages) {
  Bench b;
  std::vector<QuarantineItem> items;
  for (int i = 0; i < 5; ++i) items.push_back(QuarantineItem{.id = numbered("q", i), .file_name = numbered("f", i)});
  b.app.state.quarantine_items.set(items);
  // Read after the list is set, so it is the revision every row sees; rev - 1 then plays a page
  // request made before a change.
  auto rev = static_cast<std::uint32_t>(b.app.state.quarantine_items.revision());
  auto ids = [](const Json& arr) {
    std::string s;
    for (const auto& q : arr) s += q["id"].get<std::string>() + " ";
    return s;
  };
  struct Row {
    const char* what;
    Json args;
    std::string ids;  // or the error sentence
    bool ok = true;
  };
  // Offset and limit are cut to the list: offset 3 with limit 10 gives the two items left of five,
  // and offset 9 gives an empty array and no error. A revision is optional, but one that differs
  // from the list's is refused.
  std::vector<Row> rows = {
      {"no arguments: the whole list", Json::object(), "q0 q1 q2 q3 q4 "},
      {"nulls are left out", {{"offset", nullptr}, {"limit", nullptr}, {"revision", nullptr}}, "q0 q1 q2 q3 q4 "},
      {"a page", {{"offset", 1}, {"limit", 2}}, "q1 q2 "},
      {"a page running past the end", {{"offset", 3}, {"limit", 10}}, "q3 q4 "},
      {"past the end", {{"offset", 9}}, ""},
      {"limit 0", {{"limit", 0}}, ""},
      {"the revision it was read at", {{"offset", 2}, {"limit", 1}, {"revision", rev}}, "q2 "},
      {"a revision the list has moved past", {{"offset", 2}, {"revision", rev - 1}}, kQuarantineChanged, false},
      {"an offset that is no number", {{"offset", "2"}}, "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto r = b.call("get_quarantine", row.args);
    EXPECT_EQ(r.ok, row.ok) << r.value;
    if (row.ok) {
      ASSERT_TRUE(r.value.is_array());
      EXPECT_EQ(ids(r.value), row.ids);
      if (r.value.size()) {
        // The index comes from the expected text: "q3 q4 " without its first letter starts with 3,
        // and stoul stops at the space. The first entry must equal the full item, not just carry
        // its id.
        EXPECT_EQ(r.value[0], to_json(items[std::stoul(row.ids.substr(1))]));
      }
    } else if (!row.ids.empty()) {
      // A row that expects failure but holds no sentence checks only that the call is refused.
      EXPECT_EQ(r.value, row.ids);
    }
  }
  EXPECT_EQ(b.app.state.quarantine_items.revision(), rev) << "reading pages changes nothing";
}

TEST(QuarantineCommands, RestoreTargets) {
  struct Row {
    const char* name;
    std::string file;  // below home/
    std::function<void(Quarantined&)> arrange;
    std::string want_name;  // the restored file's name in the original folder
  };
  // A taken name gets the suffix before its last extension, so "archive.tar.gz" becomes
  // "archive.tar (restored by Tovali).gz". The leading dot of ".profile" starts no extension, so
  // there the suffix goes at the end. A folder blocks the name just as a file does, and a missing
  // parent folder is made again.
  std::vector<Row> rows = {
      {"free: the original path", "Downloads/report.pdf", [](Quarantined&) {}, "report.pdf"},
      {"a file there", "Downloads/report.pdf", [](Quarantined& q) { q.tmp.write("home/Downloads/report.pdf", "new"); },
       "report (restored by Tovali).pdf"},
      {"a folder there", "Downloads/archive.tar.gz",
       [](Quarantined& q) { fs::create_directories(q.tmp / "home/Downloads/archive.tar.gz"); },
       "archive.tar (restored by Tovali).gz"},
      {"hidden name taken", "Downloads/.profile", [](Quarantined& q) { q.tmp.write("home/Downloads/.profile", "n"); },
       ".profile (restored by Tovali)"},
      {"folder gone: re-created", "Downloads/sub/README",
       [](Quarantined& q) { fs::remove_all(q.tmp / "home/Downloads/sub"); }, "README"},
      {"hash stored in upper case", "Downloads/report.pdf",
       [](Quarantined& q) {
         // Upper-casing the stored hash must not fail the integrity check, so hex digits have to
         // be compared without regard to case.
         q.app.state.quarantine_items.with([](auto& items) {
           items.change(0, [](QuarantineItem& i) {
             for (auto& c : *i.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
           });
         });
       },
       "report.pdf"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Quarantined q(false, "home/" + row.file);
    row.arrange(q);
    auto r = q.call("restore_quarantine", {{"id", q.id}});
    ASSERT_TRUE(r.ok) << r.value;
    // The reply names the place where the file landed, which differs from the original path when
    // that was taken.
    fs::path want = q.original.parent_path() / row.want_name;
    EXPECT_EQ(r.value, want.string());
    EXPECT_EQ(q.file((fs::path("home") / row.file).parent_path().string() + "/" + row.want_name), "score:75 payload");
    EXPECT_TRUE(q.items().empty());
    // The audit line, too, holds the landing path and not the one the file came from.
    EXPECT_NE(q.audit().find(audit_line(kNow, "restore", want.string())), std::string::npos);
  }
}

TEST(QuarantineCommands, FailedRestoresAndDeletesChangeNothing) {
  struct Row {
    const char* name;
    std::function<void(Quarantined&)> arrange;
    std::string command;
    std::string want;
  };
  // Saves after the change so that memory and disk agree before the snapshot; otherwise a save
  // made by a failing command could pass for a change of its own.
  auto set_item = [](Quarantined& q, auto change) {
    q.app.state.quarantine_items.with([&](auto& items) { items.change(0, change); });
    ASSERT_TRUE(save_quarantine_list(q.app).ok());
  };
  // Each row breaks one condition and expects its exact sentence. The altered payload keeps its
  // length, so only the hash can tell it apart. Bad original paths are refused before anything is
  // written, whether they are empty, relative or hold a "." or ".." component. In the row with the
  // id outside the alphabet, the list and the request both carry "../" plus the id, so the entry
  // would be found and it is the id's form that is refused.
  std::vector<Row> rows = {
      {"both restore places taken",
       [](Quarantined& q) {
         // Both the original name and the suffixed one are occupied; there is no third name to
         // fall back on.
         q.tmp.write("home/Downloads/report.pdf", "new");
         q.tmp.write("home/Downloads/report (restored by Tovali).pdf", "older restore");
       },
       "restore_quarantine",
       "Could not restore the file: both \"report.pdf\" and \"report (restored by Tovali).pdf\" already exist in "
       "{downloads}, and Tovali never replaces a file. Rename or move one of them, then restore again; the file stays "
       "in quarantine."},
      {"one flipped vault byte", [](Quarantined& q) { q.tmp.write("data/quarantine/" + q.id, "score:75 paylOad"); },
       "restore_quarantine", "Quarantine integrity check failed; file not restored"},
      {"vault file gone", [](Quarantined& q) { fs::remove(q.vault_file()); }, "restore_quarantine",
       "Quarantined file is missing from the vault"},
      {"relative original path",
       [&](Quarantined& q) { set_item(q, [](QuarantineItem& i) { i.original_path = "Downloads/x.pdf"; }); },
       "restore_quarantine", "Invalid quarantine path"},
      {"climbing original path",
       [&](Quarantined& q) { set_item(q, [](QuarantineItem& i) { i.original_path = "/home/a/../../etc/x"; }); },
       "restore_quarantine", "Invalid quarantine path"},
      {"dot component", [&](Quarantined& q) { set_item(q, [](QuarantineItem& i) { i.original_path = "/home/./x"; }); },
       "restore_quarantine", "Invalid quarantine path"},
      {"empty original path", [&](Quarantined& q) { set_item(q, [](QuarantineItem& i) { i.original_path = ""; }); },
       "restore_quarantine", "Invalid quarantine path"},
      {"unknown id (restore)", [](Quarantined& q) { q.id = "1-nohash"; }, "restore_quarantine",
       "Quarantine item not found"},
      {"unknown id (delete)", [](Quarantined& q) { q.id = "1-nohash"; }, "delete_quarantine",
       "Quarantine item not found"},
      {"stored id outside the alphabet (restore)",
       [&](Quarantined& q) { set_item(q, [&](QuarantineItem& i) { i.id = q.id = "../" + q.id; }); },
       "restore_quarantine", "Invalid quarantine id"},
      {"a folder planted at the vault name (delete)",
       [](Quarantined& q) {
         // The vault file has to go first, since a folder can't be created under a name a file
         // still holds. Delete must then stop at the folder and keep both its content and the list
         // entry.
         fs::remove(q.vault_file());
         q.tmp.write("data/quarantine/" + q.id + "/inner", "keep");
       },
       "delete_quarantine", "Is a directory (os error 21)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Quarantined q;
    row.arrange(q);
    // Taken after the row's own damage, so the comparison covers the command alone.
    std::string before = q.snapshot();
    auto events_before = q.events.events();
    // q.id is read here, after arrange, because some rows replace it.
    auto r = q.call(row.command, {{"id", q.id}});
    EXPECT_FALSE(r.ok);
    std::string want = row.want;
    // The temporary folder is known only at run time, so its path is filled in here; 11 is the
    // length of "{downloads}".
    if (auto at = want.find("{downloads}"); at != std::string::npos)
      want.replace(at, 11, (q.tmp / "home/Downloads").string());
    EXPECT_EQ(r.error(), want);
    EXPECT_EQ(q.snapshot(), before);
    EXPECT_EQ(q.events.events(), events_before);
  }
}

// With the vault file already gone, the aim of a delete is met, so the entry is dropped and the
// action logged. A restore in the same state fails, as it has nothing to give back.
TEST(QuarantineCommands, DeleteOfAnAlreadyMissingVaultFileSucceeds) {
  Quarantined q;
  fs::remove(q.vault_file());
  auto r = q.call("delete_quarantine", {{"id", q.id}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_TRUE(q.items().empty());
  EXPECT_NE(q.audit().find("\"delete_quarantined\""), std::string::npos);
}

// Delete is more lenient than restore about a malformed id: the entry can still be removed from
// the list, but no path is built from its id. q.id keeps the old value, so vault_file() still
// points at the real file.
TEST(QuarantineCommands, DeleteDropsAnEntryWhoseIdNamesNoVaultFile) {
  Quarantined q;
  q.app.state.quarantine_items.with([&](auto& items) { items.change(0, [](QuarantineItem& i) { i.id = "x.y"; }); });
  ASSERT_TRUE(save_quarantine_list(q.app).ok());
  auto r = q.call("delete_quarantine", {{"id", "x.y"}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_TRUE(q.items().empty());
  EXPECT_EQ(q.tmp.read("data/quarantine.json"), "[]");
  EXPECT_TRUE(present(q.vault_file())) << "the disk is not touched";
}

TEST(QuarantineCommands, UnremovableOriginalLeavesNoCopyBehind) {
  Bench b(/*fake_moves=*/true);
  fs::path src = b.tmp.write("home/locked.exe", "score:90 x");
  // A failed rename across devices forces the move into copy and remove; with the remove failing
  // as well, the copy is already in the vault and has to be taken back.
  b.fake_files.rename_error = Error("Invalid cross-device link (os error 18)");
  // Given in resolved form, the form in which the command passes the path on.
  b.fake_files.remove_fails_for = fs::canonical(src);
  auto r = b.call("quarantine_path", {{"path", src.string()}});
  EXPECT_EQ(r.error(),
            "Copied to quarantine but could not remove original (close the file and retry): Operation not permitted "
            "(os error 1)");
  EXPECT_EQ(b.file("home/locked.exe"), "score:90 x");
  // Once more, then nothing may have piled up in the vault.
  EXPECT_FALSE(b.call("quarantine_path", {{"path", src.string()}}).ok);
  // Counts the entries of the vault folder: two failed tries must leave none, neither a finished
  // copy nor a partial one.
  EXPECT_EQ(std::distance(fs::directory_iterator(b.vault()), fs::directory_iterator()), 0);
  EXPECT_TRUE(b.app.state.quarantine_items.copy().empty());
  EXPECT_EQ(b.audit(), "");
  EXPECT_TRUE(b.events.events().empty());
}

TEST(QuarantineCommands, QuarantinePathFailures) {
  struct Row {
    const char* name;
    bool data_dir;
    std::string rel;
    std::string want;
  };
  // A folder gets the same sentence as a missing file, because only a regular file can be
  // quarantined.
  std::vector<Row> rows = {
      {"missing file", true, "home/missing.exe", "File no longer exists"},
      {"no data folder", false, "home/there.exe", "App data folder unavailable"},
      {"a folder", true, "home", "File no longer exists"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b(false, row.data_dir);
    // Written for every row, so that "home" exists as a folder and there is a bystander file to
    // find unharmed.
    b.tmp.write("home/there.exe", "score:99 x");
    fs::path p = b.tmp / row.rel;
    auto r = b.call("quarantine_path", {{"path", p.string()}});
    EXPECT_EQ(r.error(), row.want);
    EXPECT_EQ(b.scanned, std::vector<std::string>{p.string()});  // the scan always runs
    EXPECT_EQ(b.file("home/there.exe"), "score:99 x");
    // A refused quarantine must not even create the vault folder.
    EXPECT_FALSE(present(b.vault()));
    EXPECT_TRUE(b.events.events().empty());
  }
}

TEST(QuarantineCommands, RestorablePaths) {
  // A path must be absolute, end in a name and have no "." or ".." component. "..." is an ordinary
  // name and passes, and doubled slashes do no harm, while "/" and "/home/a/" fail for want of a
  // file name.
  std::vector<std::pair<std::string, bool>> rows = {
      {"/home/a/x.pdf", true}, {"/x", true},       {"x", false},      {"", false},        {"/", false},
      {"/home/a/", false},     {"/a/../b", false}, {"/a/./b", false}, {"/a/b/..", false}, {"//a//b", true},
      {"/a/...", true},
  };
  for (const auto& [p, want] : rows) {
    SCOPED_TRACE(p);
    EXPECT_EQ(is_restorable_path(p), want);
  }
}

}  // namespace
}  // namespace tovali::shield_test
