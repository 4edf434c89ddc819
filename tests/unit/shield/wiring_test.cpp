// The File Shield commands are bound by the application itself, and saves
// running at once leave each file holding the latest list.

#include <gtest/gtest.h>

#include <thread>

#include "core/app/audit_log.h"
#include "core/shield/vault/vault.h"
#include "core/shield/watch/alerts.h"
#include "core/shield/watch/scan_history.h"
#include "core/wiring/load_state.h"
#include "core/wiring/make_app.h"
#include "fixture.h"

namespace tovali::shield_test {
namespace {

TEST(ShieldWiring, EveryCommandIsBoundWithTheBuiltInScanner) {
  auto owner = make_app(Config{}, Platform{});
  App& app = *owner;
  for (const char* name :
       {"get_status", "get_alerts", "clear_alerts", "get_scans", "scan_file", "scan_folder", "open_scanned_file",
        "reveal_scanned_file", "get_quarantine", "quarantine_path", "restore_quarantine", "delete_quarantine"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(app.dispatcher().is_bound(name));
  }
  test::TempDir tmp;
  auto f = tmp.write("invoice.pdf.exe", "x");
  auto r = test::call(app, "scan_file", {{"path", f.string()}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_GE(r.value["score"].get<int>(), 60);
  // Missing services answer with a sentence instead of failing hard.
  EXPECT_EQ(test::call(app, "quarantine_path", {{"path", f.string()}}).error(), "App data folder unavailable");
  app.state.data_dir.set(tmp / "data");
  EXPECT_EQ(test::call(app, "quarantine_path", {{"path", f.string()}}).error(),
            "File moves are not available on this system.");
  EXPECT_TRUE(test::call(app, "get_status").ok);
}

// Earlier builds left the vault id on the scan records of a restored file;
// the audit log tells such a file from a deleted one when the list is read.
TEST(ShieldWiring, RecordsOfFilesRestoredEarlierLoseTheirVaultIdAtLoad) {
  Bench b;
  std::filesystem::create_directories(b.data());
  const std::string restored = (b.tmp / "restored.pdf.exe").string(), deleted = (b.tmp / "deleted.pdf.exe").string(),
                    held = (b.tmp / "held.pdf.exe").string();
  std::vector<ScanRecord> scans;
  for (auto [path, id] : {std::pair{restored, "q-r"}, {deleted, "q-d"}, {held, "q-h"}, {restored, "q-old"}}) {
    ScanRecord r;
    r.path = path;
    r.quarantined_id = id;
    scans.push_back(r);
  }
  b.tmp.write("data/scans.json", scans_list_text(scans));
  b.app.state.scans.set(scans);
  b.tmp.write("data/quarantine.json", quarantine_list_text({QuarantineItem{.id = "q-h"}}));
  append_audit_log(b.data(), kNow - 9, AuditAction::AutoQuarantine, restored);
  append_audit_log(b.data(), kNow - 8, AuditAction::AutoQuarantine, deleted);
  append_audit_log(b.data(), kNow - 7, AuditAction::Restore, restored);
  append_audit_log(b.data(), kNow - 6, AuditAction::DeleteQuarantined, deleted);

  load_quarantine(b.app, b.data());

  auto after = b.app.state.scans.copy();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].quarantined_id, std::nullopt);  // restored
  EXPECT_EQ(after[1].quarantined_id, "q-d");         // deleted: the card says so
  EXPECT_EQ(after[2].quarantined_id, "q-h");         // still in the vault
  EXPECT_EQ(after[3].quarantined_id, std::nullopt);  // an earlier stay of the restored file
  EXPECT_EQ(read_scans_file(b.file("data/scans.json")).value(), after);
}

TEST(ShieldWiring, ConcurrentSavesEndWithTheLatestList) {
  Bench b;
  constexpr int kPerThread = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        ScanRecord r;
        r.id = static_cast<std::uint64_t>(t * 1000 + i);
        record_scan(b.app, r, std::nullopt);
        store_alert(b.app, make_alert(kNow, numbered("a", static_cast<std::uint64_t>(t * 1000 + i)), 30, {}));
        b.app.state.quarantine_items.with([&](auto& items) {
          items.insert(0, QuarantineItem{.id = numbered("q", static_cast<std::uint64_t>(t * 1000 + i))});
        });
        EXPECT_TRUE(save_quarantine_list(b.app).ok());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(read_scans_file(b.file("data/scans.json")).value(), b.app.state.scans.copy());
  EXPECT_EQ(read_alerts_file(b.file("data/alerts.json")).value(), b.app.state.alerts.copy());
  auto items = b.app.state.quarantine_items.copy();
  EXPECT_EQ(items.size(), 4u * kPerThread);
  EXPECT_EQ(read_quarantine_file(b.file("data/quarantine.json")).value(), items);
}

}  // namespace
}  // namespace tovali::shield_test
