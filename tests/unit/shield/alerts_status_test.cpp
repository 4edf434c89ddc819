/*
 * Checks the shield's alert list, the choice of watched folders and the status answer against a
 * Bench, which bundles app state, a data folder, recorded events and a way to call commands by
 * name. Alerts go in through store_alert and are compared in memory, in the saved file and in the
 * command's reply. The status tests then tie these lists together through counts and revision
 * numbers. Each test builds its own Bench, but steps within a test build on the state left by
 * earlier ones.
 */
#include "core/shield/watch/alerts.h"
#include "core/shield/watch/watched_folders.h"

#include <gtest/gtest.h>

#include "core/shield/status.h"
#include "core/wiring/load_state.h"

#include <functional>
#include "fixture.h"

namespace tovali::shield_test {
namespace {
namespace fs = std::filesystem;

// The list is newest first and holds 100. After f1 to f101 the front is f101, f1 is gone and the
// back is f2.
TEST(Alerts, The101stAlertDropsTheOldest) {
  Bench b;
  for (std::uint64_t i = 1; i <= 101; ++i) store_alert(b.app, make_alert(kNow + i, numbered("f", i), 30, {"x"}));
  auto alerts = b.app.state.alerts.copy();
  ASSERT_EQ(alerts.size(), 100u);
  EXPECT_EQ(alerts.front().file_name, "f101");
  // The id joins the time and the 30 passed to make_alert: time * 1000 + 30. Alerts one unit of
  // time apart therefore have ids 1000 apart.
  EXPECT_EQ(alerts.front().id, (kNow + 101) * 1000 + 30);
  EXPECT_EQ(alerts.front().safest_next_step, kAlertSafestNextStep);
  EXPECT_EQ(alerts.back().file_name, "f2");
  // The file must hold the trimmed list in the same order, or a reload would differ from what was
  // in memory.
  auto saved = read_alerts_file(b.file("data/alerts.json"));
  ASSERT_TRUE(saved.ok()) << saved;
  EXPECT_EQ(*saved, alerts);
  // One event for each stored alert, including the one that pushed out the oldest.
  EXPECT_EQ(b.events.events().size(), 101u);

  auto listed = b.call("get_alerts");
  ASSERT_EQ(listed.value.size(), 100u);
  EXPECT_EQ(listed.value[0], to_json(alerts.front()));
}

TEST(Alerts, ClearTouchesOnlyTheAlerts) {
  Bench b;
  EXPECT_EQ(b.call("get_alerts").value, Json::array());
  EXPECT_EQ(b.call("clear_alerts").value, nullptr);
  // Clearing a list that is already empty still leaves a valid empty array on disk.
  EXPECT_EQ(b.file("data/alerts.json"), "[]");

  store_alert(b.app, make_alert(kNow, "a", 70, {}));
  // A scan record is put beside the alert to show that clearing one list leaves the other alone.
  b.app.state.scans.set({ScanRecord{.id = 1}});
  EXPECT_EQ(b.call("clear_alerts").value, nullptr);
  EXPECT_TRUE(b.app.state.alerts.copy().empty());
  EXPECT_EQ(b.file("data/alerts.json"), "[]");
  EXPECT_EQ(b.app.state.scans.copy().size(), 1u);

  // With this set-up, storing and clearing still work in memory, and neither step creates the data
  // folder.
  Bench none(false, false);
  store_alert(none.app, make_alert(kNow, "a", 70, {}));
  EXPECT_EQ(none.call("clear_alerts").value, nullptr);
  EXPECT_TRUE(none.app.state.alerts.copy().empty());
  EXPECT_FALSE(present(none.data()));
}

// Each switched-on folder uses its resolved path, or the usual name below home when that is
// missing. With no home either, it drops out of the result. The order is fixed: downloads,
// desktop, documents.
TEST(WatchedFolders, SettingsAndFallbacks) {
  struct Row {
    const char* name;
    bool downloads, desktop, documents;         // settings
    std::optional<fs::path> dl, dt, doc, home;  // what resolves
    std::vector<fs::path> want;
  };
  std::vector<Row> rows = {
      {"all three", true, true, true, "/h/Dl", "/h/Desk", "/h/Docs", "/h", {"/h/Dl", "/h/Desk", "/h/Docs"}},
      {"downloads and documents fall back to home",
       true,
       true,
       true,
       std::nullopt,
       "/h/Desk",
       std::nullopt,
       "/h",
       {"/h/Downloads", "/h/Desk", "/h/Documents"}},
      // No user-dirs file: the three usual folders below home, as watched.
      {"nothing configured",
       true,
       true,
       true,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       "/h",
       {"/h/Downloads", "/h/Desktop", "/h/Documents"}},
      {"desktop falls back to home", false, true, false, "/h/Dl", std::nullopt, "/h/Docs", "/h", {"/h/Desktop"}},
      {"a switched-off folder never falls back",
       true,
       false,
       false,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       "/h",
       {"/h/Downloads"}},
      {"nothing resolves", true, true, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}},
      {"all switched off", false, false, false, "/h/Dl", "/h/Desk", "/h/Docs", "/h", {}},
      {"only documents", false, false, true, "/h/Dl", "/h/Desk", "/h/Docs", "/h", {"/h/Docs"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bench b;
    b.known.downloads_dir = row.dl;
    b.known.desktop_dir = row.dt;
    b.known.documents_dir = row.doc;
    b.known.home_dir = row.home;
    b.app.state.settings.with([&](Settings& s) {
      s.watch_downloads = row.downloads;
      s.watch_desktop = row.desktop;
      s.watch_documents = row.documents;
    });
    EXPECT_EQ(watched_folders(b.app), row.want);
  }
}

// Compares the whole compact JSON text, so a renamed key, a changed key order or a number turned
// into a string fails here. The revisions are read from the state because their starting values
// are not part of the contract.
TEST(Status, BeforeTheWatcherStarts) {
  Bench b;
  b.known.downloads_dir = "/h/Dl";
  b.known.documents_dir = "/h/Docs";
  b.app.state.settings.with([](Settings& s) {
    s.autostart_enabled = false;
    s.first_scan_done = true;
  });
  store_alert(b.app, make_alert(kNow, "a", 70, {}));
  b.app.state.scans.set({ScanRecord{}, ScanRecord{}});
  // Counts the entries in the data folder so that the check after the call can show that asking
  // for the status creates no file.
  auto files_before = std::distance(fs::directory_iterator(b.data()), fs::directory_iterator());

  auto r = b.call("get_status");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(to_compact_json(r.value),
            R"({"watcherEnabled":true,"watcherRunning":false,"watchingPath":null,"alertsCount":1,"scansCount":2,)"
            R"("quarantineCount":0,"watchingPaths":["/h/Dl","/h/Docs"],"version":")" +
                std::string(kAppVersion) +
                R"(","autostartEnabled":false,)"
                R"("firstScanRunning":false,"firstScanDone":true,"firstScanScanned":0,"firstScanTotal":0,)"
                R"("alertsRevision":)" +
                std::to_string(b.app.state.alerts.revision()) + R"(,"scansRevision":)" +
                std::to_string(b.app.state.scans.revision()) + R"(,"quarantineRevision":)" +
                std::to_string(b.app.state.quarantine_items.revision()) + R"(,"quarantineLoading":false})");
  EXPECT_EQ(std::distance(fs::directory_iterator(b.data()), fs::directory_iterator()), files_before);

  // What the watcher records shows up as it stands.
  b.app.state.watcher_running.set(true);
  // The status reported null for this path until now, although watchingPaths already listed two
  // folders: one is what the watcher recorded, the other what the settings select.
  b.app.state.watching_path.set(fs::path("/h/Dl"));
  b.app.state.first_scan_running.set(true);
  b.app.state.first_scan_scanned.set(7);
  b.app.state.first_scan_total.set(60);
  // Goes to read_status directly, without the command and its JSON, to check the typed values.
  AppStatus s = read_status(b.app);
  EXPECT_TRUE(s.watcher_running);
  EXPECT_EQ(s.watching_path, "/h/Dl");
  EXPECT_TRUE(s.first_scan_running);
  EXPECT_EQ(s.first_scan_scanned, 7u);
  EXPECT_EQ(s.first_scan_total, 60u);
}

// The page reads a list again only when its revision in the status moved:
// no change may leave it where it was, and no read may move it.
TEST(Status, RevisionsMoveOnEveryChangeAndOnlyThen) {
  Bench b;
  // The order of the three numbers matters: Row::moved indexes into this vector, with 0 for
  // alerts, 1 for scans and 2 for quarantine.
  auto revisions = [&] {
    auto r = b.call("get_status");
    EXPECT_TRUE(r.ok) << r.value;
    return std::vector<std::uint64_t>{r.value["alertsRevision"], r.value["scansRevision"],
                                      r.value["quarantineRevision"]};
  };
  auto start = revisions();
  for (const char* read : {"get_status", "get_alerts", "get_scans", "get_quarantine"}) {
    SCOPED_TRACE(read);
    EXPECT_TRUE(b.call(read).ok);
  }
  (void)b.app.state.quarantine_items.copy();
  EXPECT_EQ(revisions(), start) << "reads leave every revision where it was";

  // The last two rows both act on this one file, the scan before the quarantine.
  auto file = b.tmp.write("home/Downloads/risky.exe", "score:80 body");
  struct Row {
    const char* what;
    std::size_t moved;  // index into the three revisions
    std::function<void()> change;
  };
  // The rows share one Bench and must run in this order: the second clear meets an empty list only
  // because the first one emptied it. It still has to move the revision.
  std::vector<Row> rows = {
      {"new alert", 0, [&] { store_alert(b.app, make_alert(kNow, "a", 70, {})); }},
      {"clear_alerts", 0, [&] { EXPECT_TRUE(b.call("clear_alerts").ok); }},
      {"clear_alerts on an empty list", 0, [&] { EXPECT_TRUE(b.call("clear_alerts").ok); }},
      {"scan_file", 1,
       [&] {
         EXPECT_TRUE(b.call("scan_file", {{"path", file.string()}}).ok);
       }},
      {"quarantine_path", 2,
       [&] {
         EXPECT_TRUE(b.call("quarantine_path", {{"path", file.string()}}).ok);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto before = revisions();
    row.change();
    auto after = revisions();
    for (std::size_t i = 0; i < 3; ++i) {
      // The changed list may move by more than one step, so only growth is required; the other two
      // must stay exactly equal.
      if (i == row.moved) EXPECT_GT(after[i], before[i]) << "revision " << i;
      else EXPECT_EQ(after[i], before[i]) << "revision " << i;
    }
  }
}

}  // namespace
}  // namespace tovali::shield_test
