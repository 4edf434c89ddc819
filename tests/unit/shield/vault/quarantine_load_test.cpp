// The quarantine list is read after start-up, while the window shows. The
// load is held at its vault pass (the recovery folder it asks for) so the
// tests act while it runs: quarantines from the command and the watcher, a
// delete, a save and the status, each of which must wait for the list or
// answer only what is certain.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <set>
#include <thread>

#include "core/app/settings.h"
#include "core/shield/status.h"
#include "core/shield/vault/vault.h"
#include "core/shield/watch/watcher.h"
#include "core/wiring/load_state.h"
#include "core/wiring/setup.h"
#include "platform/fake/fake_autostart.h"
#include "platform/fake/fake_window.h"
#include "unit/shield/fixture.h"

namespace tovali::shield_test {
namespace {
namespace fs = std::filesystem;

constexpr auto kDeadline = std::chrono::seconds(30);

// Known folders whose next Downloads look-up, once armed, waits until
// released: the load asks for it inside its vault pass.
class HeldFolders final : public KnownFolders {
 public:
  explicit HeldFolders(KnownFolders& inner) : inner_(inner) {}
  std::optional<fs::path> home() override { return inner_.home(); }
  std::optional<fs::path> desktop() override { return inner_.desktop(); }
  std::optional<fs::path> documents() override { return inner_.documents(); }
  std::optional<fs::path> downloads() override {
    std::unique_lock lock(mu_);
    if (armed_) {
      armed_ = false;
      entered_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
    }
    return inner_.downloads();
  }
  void arm() {
    std::lock_guard lock(mu_);
    armed_ = true;
  }
  bool wait_entered() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kDeadline, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  KnownFolders& inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool armed_ = false, entered_ = false, released_ = false;
};

QuarantineItem saved_item(int n) {
  QuarantineItem q;
  q.id = numbered("1699990000-saved", static_cast<std::uint64_t>(n));
  q.original_path = numbered("/home/user/Downloads/saved-", static_cast<std::uint64_t>(n)) + ".exe";
  q.file_name = fs::path(q.original_path).filename().string();
  q.score = 80;
  q.flags = {"Risky file type"};
  q.size_bytes = 5;
  q.quarantined_at_secs = 1699990000 - static_cast<std::uint64_t>(n);
  return q;
}

// A saved list of `n` items with their vault files, plus one vault file
// the list does not name (start-up lists it again).
std::vector<QuarantineItem> write_saved_quarantine(const Bench& b, int n) {
  std::vector<QuarantineItem> items;
  for (int i = 0; i < n; ++i) {
    items.push_back(saved_item(i));
    b.tmp.write("data/quarantine/" + items.back().id, "saved");
  }
  b.tmp.write("data/quarantine/1699980000-orphan000000", "orphan");
  b.tmp.write("data/quarantine.json", quarantine_list_text(items));
  return items;
}

std::vector<std::string> ids_of(const std::vector<QuarantineItem>& items) {
  std::vector<std::string> ids;
  for (const auto& q : items) ids.push_back(q.id);
  return ids;
}

Json status_of(Bench& b) {
  auto r = b.call("get_status");
  EXPECT_TRUE(r.ok) << r.value;
  return r.value;
}

TEST(QuarantineLoad, WhatArrivesDuringTheLoadIsKeptOnceAndNothingIsSavedBeforeIt) {
  Bench b;
  b.known.home_dir = b.tmp / "home";
  b.known.downloads_dir = b.tmp / "home/Downloads";
  b.app.state.settings.with([](Settings& s) {
    s.first_scan_done = true;
    s.auto_quarantine_high_risk = true;
  });
  const auto saved = write_saved_quarantine(b, 3);
  const std::string list_on_disk = b.file("data/quarantine.json");

  WatcherOptions o = shield_watcher_options();
  o.scanner = std::make_shared<test::StandInScanner>(test_scanner(&b.scanned, &b.scanned_mu));
  o.sleep = [](std::chrono::milliseconds) { return true; };
  Watcher watcher(b.app, std::move(o));
  watcher.start();
  auto by_watcher = b.tmp.write("home/Downloads/arrived.exe", "score:90 from the watcher");
  const std::string watcher_origin = fs::canonical(by_watcher).string();
  watcher.poll_once();  // seen; taken once its size has held for a poll
  auto by_command = b.tmp.write("elsewhere/asked.exe", "score:85 from the command");

  HeldFolders held(b.known);
  b.app.platform.known_folders = &held;
  held.arm();
  start_quarantine_load(b.app, b.data());
  ASSERT_TRUE(held.wait_entered()) << "the load never reached its vault pass";

  // While it runs: the counts are not known, and the list is not written.
  Json during = status_of(b);
  EXPECT_EQ(during["quarantineLoading"], true);
  auto early_save = save_quarantine_list(b.app);
  EXPECT_FALSE(early_save.ok());
  EXPECT_EQ(b.file("data/quarantine.json"), list_on_disk);

  test::CallResult asked, deleted;
  std::atomic<int> finished{0};
  std::thread command([&] {
    asked = b.call("quarantine_path", {{"path", by_command.string()}});
    ++finished;
  });
  std::thread removal([&] {
    deleted = b.call("delete_quarantine", {{"id", saved[1].id}});
    ++finished;
  });
  std::thread poll([&] {
    watcher.poll_once();
    ++finished;
  });
  // Each of the three waits for the list, or (were it not to) is done
  // before the list is; only then does the load go on.
  auto until = std::chrono::steady_clock::now() + kDeadline;
  while (b.app.state.quarantine_loaded.waiting() + static_cast<std::size_t>(finished.load()) < 3 &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(b.app.state.quarantine_loaded.waiting(), 3u);
  held.release();
  command.join();
  removal.join();
  poll.join();
  ASSERT_TRUE(b.app.state.quarantine_loaded.wait(kDeadline));

  ASSERT_TRUE(asked.ok) << asked.value;
  EXPECT_TRUE(deleted.ok) << deleted.value;
  auto items = b.app.state.quarantine_items.copy().items();
  auto ids = ids_of(items);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "an item listed twice";
  std::set<std::string> want = {saved[0].id, saved[2].id, "1699980000-orphan000000",
                                asked.value["id"].get<std::string>()};
  std::set<std::string> from_watcher;
  for (const auto& q : items)
    if (q.original_path == watcher_origin) from_watcher.insert(q.id);
  ASSERT_EQ(from_watcher.size(), 1u) << "the watcher's quarantine is not listed once";
  want.insert(*from_watcher.begin());
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), want);
  EXPECT_FALSE(present(by_watcher));
  EXPECT_FALSE(present(by_command));

  // The file says what memory says, and the vault holds exactly those.
  auto on_disk = read_quarantine_file(b.file("data/quarantine.json"));
  ASSERT_TRUE(on_disk.ok()) << on_disk;
  EXPECT_EQ(ids_of(*on_disk), ids);
  std::set<std::string> vault;
  for (const auto& e : fs::directory_iterator(b.vault())) vault.insert(e.path().filename().string());
  EXPECT_EQ(vault, want);

  Json after = status_of(b);
  EXPECT_EQ(after["quarantineLoading"], false);
  EXPECT_EQ(after["quarantineCount"], ids.size());
  EXPECT_TRUE(b.call("get_quarantine").ok);
}

TEST(QuarantineLoad, AListReadWhileTheLoadRunsWaitsForIt) {
  Bench b;
  const auto saved = write_saved_quarantine(b, 4);
  HeldFolders held(b.known);
  b.app.platform.known_folders = &held;
  held.arm();
  start_quarantine_load(b.app, b.data());
  ASSERT_TRUE(held.wait_entered());
  test::CallResult page;
  std::thread reader([&] { page = b.call("get_quarantine", {{"offset", 0}, {"limit", 50}}); });
  held.release();
  reader.join();
  ASSERT_TRUE(page.ok) << page.value;
  // The saved items and the one listed again, never the empty start list.
  EXPECT_EQ(page.value.size(), saved.size() + 1);
}

// Once the list is read, the status counts it while the vault pass still
// runs (the page shows that count), and the pass's own finds then move the
// count and the revision before the list opens.
TEST(QuarantineLoad, TheListAsReadIsCountedDuringTheVaultPassAndCorrectedByIt) {
  Bench b;
  const auto saved = write_saved_quarantine(b, 4);
  HeldFolders held(b.known);
  b.app.platform.known_folders = &held;
  held.arm();
  start_quarantine_load(b.app, b.data());
  ASSERT_TRUE(held.wait_entered());
  Json during = status_of(b);
  EXPECT_EQ(during["quarantineLoading"], true);
  EXPECT_EQ(during["quarantineCount"], saved.size());
  held.release();
  ASSERT_TRUE(b.app.state.quarantine_loaded.wait(kDeadline));
  Json after = status_of(b);
  EXPECT_EQ(after["quarantineLoading"], false);
  EXPECT_EQ(after["quarantineCount"], saved.size() + 1);
  EXPECT_NE(after["quarantineRevision"], during["quarantineRevision"]);
}

// A runtime that can start no thread drops the job: the list is read on
// the caller's thread instead of never.
TEST(QuarantineLoad, WithoutAThreadTheListIsReadInPlace) {
  test::TempDir tmp;
  FakeClock clock = FakeClock::at_secs(kNow);
  Runtime::Options no_threads;
  no_threads.start_thread = [](std::function<void()>) { return false; };
  App app(Config{}, Platform{.clock = &clock}, no_threads);
  auto items = std::vector<QuarantineItem>{saved_item(0), saved_item(1)};
  tmp.write("data/quarantine.json", quarantine_list_text(items));
  start_quarantine_load(app, tmp / "data");
  EXPECT_TRUE(app.state.quarantine_loaded.is_open());
  EXPECT_EQ(app.state.quarantine_items.copy().size(), 2u);
  EXPECT_TRUE(
      app.saved.quarantine.save(app, app.state.quarantine_items, [](const QuarantineList& l) { return l.file_text(); })
          .ok());
}

// A list long enough to be read in parts: on the blocking pool, and on the
// loading thread alone when the runtime can start no thread (every part
// that no thread took is read there). Either way the whole list is in and
// saves give back the file byte for byte.
TEST(QuarantineLoad, ALongListIsReadInPartsWithOrWithoutPoolThreads) {
  std::vector<QuarantineItem> items;
  for (int i = 0; i < 65000; ++i) items.push_back(saved_item(i));
  const std::string text = quarantine_list_text(items);
  ASSERT_GT(text.size(), std::size_t{16} << 20) << "too short for two parts";
  for (bool threads : {true, false}) {
    SCOPED_TRACE(threads ? "pool threads" : "no thread");
    test::TempDir tmp;
    FakeClock clock = FakeClock::at_secs(kNow);
    Runtime::Options options;
    if (!threads) options.start_thread = [](std::function<void()>) { return false; };
    App app(Config{}, Platform{.clock = &clock}, options);
    tmp.write("data/quarantine.json", text);
    start_quarantine_load(app, tmp / "data");
    ASSERT_TRUE(app.state.quarantine_loaded.wait(kDeadline));
    const QuarantineList list = app.state.quarantine_items.copy();
    ASSERT_EQ(list.size(), items.size());
    EXPECT_EQ(list[0], items[0]);
    EXPECT_EQ(list[items.size() - 1], items.back());
    EXPECT_EQ(list.file_text(), text);
  }
}

// The set-up returns while the list is still being read; until it is, the
// status says so instead of giving a count of 0.
TEST(QuarantineLoad, SetUpReturnsBeforeTheListAndTheStatusSaysLoadingUntilItIsRead) {
  Bench b(false, false);
  const auto saved = write_saved_quarantine(b, 5);
  HeldFolders held(b.known);
  b.app.platform.known_folders = &held;
  FakeAutostart autostart;
  b.app.platform.autostart = &autostart;
  FakeDataDir data_dir;
  data_dir.dir = b.data();
  FakeWindowHost window;
  FakeTray tray;
  SetupPlatform p{.data_dir = &data_dir, .window = &window, .tray = &tray};
  held.arm();
  ASSERT_TRUE(setup_app(b.app, p, {"tovali"}).ok());
  EXPECT_TRUE(window.visible) << "the window shows while the list is read";
  ASSERT_TRUE(held.wait_entered());

  AppStatus during = read_status(b.app);
  EXPECT_TRUE(during.quarantine_loading);
  EXPECT_EQ(to_json(during)["quarantineLoading"], true);
  held.release();
  ASSERT_TRUE(b.app.state.quarantine_loaded.wait(kDeadline));
  AppStatus after = read_status(b.app);
  EXPECT_FALSE(after.quarantine_loading);
  EXPECT_EQ(after.quarantine_count, saved.size() + 1);
}

}  // namespace
}  // namespace tovali::shield_test
