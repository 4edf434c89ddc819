// Start-up on a data folder that misbehaves: a damaged settings file, a
// folder that cannot be made or written, a folder another process holds.
// Each run is a whole start (setup hook, first scan, commands) on the same
// temporary home, so a fault that shows only after a restart shows here.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>

#include "core/app/app.h"
#include "core/app/settings.h"
#include "core/shield/status.h"
#include "core/shield/watch/alerts.h"
#include "core/shield/watch/watcher.h"
#include "core/wiring/make_app.h"
#include "core/wiring/setup.h"
#include "platform/fake/fake_window.h"
#include "unit/shield/fixture.h"
#include "util/text.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;
using shield_test::present;

// One run of the program on `tmp`: the setup hook, then the watcher's start
// (first scan included) on this thread.
struct StartRun {
  const test::TempDir& tmp;
  FakeClock clock;
  RecordingEvents events;
  LinuxFileOps files;
  FakeKnownFolders known;
  FakeStateWriter writer;
  std::unique_ptr<App> owner;
  App& app;
  FakeDataDir data_dir;
  FakeWindowHost window;
  FakeTray tray;
  std::unique_ptr<Watcher> watcher;  // goes before the App

  explicit StartRun(const test::TempDir& t, std::int64_t now = shield_test::kNow)
      : tmp(t),
        clock(FakeClock::at_secs(now)),
        owner(make_app(Config{}, Platform{.clock = &clock,
                                          .events = &events,
                                          .file_ops = &files,
                                          .known_folders = &known,
                                          .state_writer = &writer})),
        app(*owner) {
    bind_shield_commands(app.dispatcher(), std::make_shared<test::StandInScanner>(shield_test::test_scanner()));
    known.home_dir = tmp / "home";
    known.downloads_dir = downloads();
    known.desktop_dir = tmp / "home/Desktop";
    known.documents_dir = tmp / "home/Documents";
    data_dir.dir = tmp / "data";
  }
  fs::path downloads() const { return tmp / "home/Downloads"; }
  Result<void> start() {
    SetupPlatform p{
        .data_dir = &data_dir, .window = &window, .tray = &tray, .start_watcher = [this](App& a) -> Result<void> {
          WatcherOptions o = shield_watcher_options();
          o.scanner = std::make_shared<test::StandInScanner>(shield_test::test_scanner());
          o.sleep = [](std::chrono::milliseconds) { return true; };
          watcher = std::make_unique<Watcher>(a, std::move(o));
          watcher->start();
          return ok();
        }};
    return setup_app(app, p, {"tovali"});
  }
  // Two polls: a new file whose size held still is handled.
  void settle() {
    watcher->poll_once();
    watcher->poll_once();
  }
  test::CallResult call(const std::string& name, const Json& args = Json::object()) {
    return test::call(app, name, args);
  }
  Json status() { return to_json(read_status(app)); }
};

fs::path put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  FILE* f = std::fopen(p.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return p;
}

// The user's choices, files left in place while automatic quarantine was
// off and a restored file survive a settings file cut short: the defaults
// come back, but the first scan does not run again and moves nothing.
TEST(DamagedSettings, AResetMovesNoFileTheUserKept) {
  test::TempDir tmp;
  std::vector<fs::path> left;
  fs::path restored;
  {
    StartRun r(tmp);
    ASSERT_TRUE(r.start().ok());
    ASSERT_TRUE(r.call("set_watch_folder", {{"folder", "autoQuarantine"}, {"enabled", false}}).ok);
    ASSERT_TRUE(r.call("set_theme_preference", {{"preference", "dark"}}).ok);
    for (const char* name : {"a.exe", "b.exe", "c.exe"}) left.push_back(put(r.downloads() / name, "score:90 left"));
    r.settle();
    ASSERT_TRUE(r.call("set_watch_folder", {{"folder", "autoQuarantine"}, {"enabled", true}}).ok);
    restored = put(r.downloads() / "tool.exe", "score:90 the user trusts it");
    r.settle();
    auto items = r.app.state.quarantine_items.copy();
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(r.call("restore_quarantine", {{"id", items[0].id}}).ok);
  }
  std::string text = tmp.read("data/settings.json");
  tmp.write("data/settings.json", text.substr(0, text.size() / 2));

  {
    StartRun r(tmp, shield_test::kNow + 100);
    ASSERT_TRUE(r.start().ok());
    for (const auto& p : left) EXPECT_TRUE(present(p)) << p;
    EXPECT_TRUE(present(restored));
    EXPECT_TRUE(r.app.state.quarantine_items.copy().empty());
    EXPECT_EQ(r.events.events().size(), 0u) << "no first scan";

    Settings now = r.app.state.settings.copy();
    EXPECT_EQ(now.theme_preference, "system") << "the defaults apply";
    EXPECT_TRUE(now.first_scan_done);
    auto saved = parse_settings(tmp.read("data/settings.json"));
    ASSERT_TRUE(saved.ok()) << saved;
    EXPECT_TRUE(saved->first_scan_done) << "and the next start knows it too";

    const std::string kept = (tmp / "data/settings.json.corrupt-1700000100").string();
    EXPECT_EQ(tmp.read("data/settings.json.corrupt-1700000100"), text.substr(0, text.size() / 2));
    EXPECT_EQ(r.status()["settingsReset"], Json::parse(R"({"keptAs":")" + kept + R"("})"));
  }

  // Said in the run that found the damage only.
  StartRun again(tmp, shield_test::kNow + 200);
  ASSERT_TRUE(again.start().ok());
  EXPECT_EQ(again.status()["settingsReset"], Json());
}

// Whether the first scan is due after "settings.json" is lost: only a
// folder with nothing from an earlier run gets one.
TEST(DamagedSettings, TheFirstScanIsDueOnlyOnAFolderWithNoEarlierRun) {
  struct Row {
    std::string name;
    std::map<std::string, std::string> files;  // in the data folder
    bool want_first_scan;
    bool want_reset_note;
  };
  const std::vector<Row> rows = {
      {"first run", {}, true, false},
      {"settings cut short", {{"settings.json", R"({"watcherEnabled":tr)"}}, false, true},
      {"settings of the wrong type", {{"settings.json", R"({"firstScanDone":"yes"})"}}, false, true},
      {"no settings, a scan history", {{"scans.json", "[]"}}, false, false},
      {"no settings, an alert list", {{"alerts.json", "[]"}}, false, false},
      {"no settings, a quarantine list", {{"quarantine.json", "[]"}}, false, false},
      {"no settings, a kept-aside settings file", {{"settings.json.corrupt-5", "{"}}, false, false},
      {"no settings, only an audit log", {{"audit-log.jsonl", ""}}, true, false},
      // A file that loads is believed: the scan is still due.
      {"settings say not done, with a history",
       {{"settings.json", R"({"firstScanDone":false})"}, {"scans.json", "[]"}},
       true,
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir tmp;
    for (const auto& [name, text] : row.files) tmp.write("data/" + name, text);
    StartRun r(tmp);
    put(r.downloads() / "old.exe", "score:90 was here before");
    ASSERT_TRUE(r.start().ok());
    EXPECT_EQ(!present(r.downloads() / "old.exe"), row.want_first_scan);
    EXPECT_EQ(r.app.state.settings.copy().first_scan_done, true) << "done either way once the start is over";
    EXPECT_EQ(r.status()["settingsReset"].is_object(), row.want_reset_note) << r.status()["settingsReset"];
  }
}

// A file the user restored stays where they put it when a first scan runs
// later (the watcher was off until now).
TEST(DamagedSettings, ARestoredFileIsLeftAloneByALaterFirstScan) {
  test::TempDir tmp;
  tmp.write("data/settings.json", R"({"watcherEnabled":false})");
  fs::path kept, other;
  {
    StartRun r(tmp);
    ASSERT_TRUE(r.start().ok());
    kept = put(r.downloads() / "tool.exe", "score:90 the user trusts it");
    ASSERT_TRUE(r.call("quarantine_path", {{"path", kept.string()}}).ok);
    auto items = r.app.state.quarantine_items.copy();
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(r.call("restore_quarantine", {{"id", items[0].id}}).ok);
    ASSERT_TRUE(present(kept));
    ASSERT_TRUE(r.call("set_watcher_enabled", {{"enabled", true}}).ok);
  }
  other = put(tmp / "home/Downloads/other.exe", "score:90 never looked at");
  StartRun r(tmp, shield_test::kNow + 100);
  ASSERT_TRUE(r.start().ok());
  EXPECT_TRUE(present(kept));
  EXPECT_FALSE(present(other)) << "the first scan ran and still quarantines the rest";
  ASSERT_EQ(r.app.state.quarantine_items.copy().size(), 1u);
  EXPECT_EQ(r.app.state.quarantine_items.copy()[0].file_name, "other.exe");
}

// A folder that cannot be made or locked: the program comes up without
// one, keeps everything in memory and says why.
TEST(DataFolder, OneThatCannotBeUsedRunsWithoutIt) {
  struct Row {
    std::string name;
    std::function<fs::path(const test::TempDir&)> make;  // returns the data folder
    std::function<std::string(const fs::path&)> reason;  // the system's reason, as Home shows it
  };
  const std::vector<Row> rows = {
      {"a file where a folder should be",
       [](const test::TempDir& t) {
         t.write("blocker", "a file");
         return t / "blocker/com.tovaliapp.tovali";
       },
       [](const fs::path& dir) {
         return dir.parent_path().string() + " is a file, not a folder: File exists (os error 17)";
       }},
      {"a folder where the lock file should be",
       [](const test::TempDir& t) {
         fs::create_directories(t / "data/tovali.lock");
         return t / "data";
       },
       [](const fs::path&) { return os_error_text(EISDIR); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir tmp;
    StartRun r(tmp);
    r.data_dir.dir = row.make(tmp);
    ASSERT_TRUE(r.start().ok());
    EXPECT_TRUE(r.tray.created.has_value());
    EXPECT_TRUE(r.window.visible);
    EXPECT_NE(r.watcher, nullptr);
    EXPECT_EQ(r.app.state.data_dir.copy(), std::nullopt);
    Json want = Json::object();
    want["path"] = r.data_dir.dir->string();
    want["reason"] = row.reason(*r.data_dir.dir);
    EXPECT_EQ(r.status()["dataFolderUnavailable"], want);
    EXPECT_EQ(r.call("delete_device_profile").error(), "App data folder unavailable");
    // A setting changes for the run; nothing is written.
    auto set = r.call("set_theme_preference", {{"preference", "dark"}});
    EXPECT_TRUE(set.ok) << set.value;
    EXPECT_EQ(r.writer.writes, 0);
    EXPECT_EQ(r.status()["saveFailed"], Json());
  }
}

TEST(DataFolder, AFolderAnotherProcessHoldsStillStopsTheStart) {
  test::TempDir tmp;
  StartRun first(tmp);
  ASSERT_TRUE(first.start().ok());
  StartRun second(tmp);
  auto r = second.start();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, kDataDirLockedCode);
  EXPECT_TRUE(r.error().message.starts_with("Another Tovali process is already using the data folder")) << r;
  EXPECT_FALSE(second.tray.created.has_value());
}

// A folder that takes no writes: the status says which files failed, why,
// and in which folder, until a save of them works again.
TEST(DataFolder, AFailedSaveIsInTheStatusUntilASaveWorks) {
  test::TempDir tmp;
  StartRun r(tmp);
  ASSERT_TRUE(r.start().ok());
  EXPECT_EQ(r.status()["saveFailed"], Json());
  r.writer.error = Error("Read-only file system (os error 30)");
  r.writer.set_failing(true);
  store_alert(r.app, make_alert(r.app.now_secs(), "x.exe", 80, {"flag"}));
  const Json folder = path_to_text(*r.app.data_dir());
  EXPECT_EQ(r.status()["saveFailed"], Json({{"file", "alerts.json"},
                                            {"error", "Read-only file system (os error 30)"},
                                            {"files", Json::array({"alerts.json"})},
                                            {"folder", folder}}));
  // Every list that could not be saved is named, in the files' order.
  (void)r.call("set_theme_preference", {{"preference", "dark"}});
  EXPECT_EQ(r.status()["saveFailed"]["files"], Json::array({"settings.json", "alerts.json"}));
  EXPECT_EQ(r.status()["saveFailed"]["file"], Json("settings.json"));
  // Another file that saves does not hide it.
  r.writer.set_failing(false, {"alerts.json"});
  ASSERT_TRUE(r.call("set_theme_preference", {{"preference", "dark"}}).ok);
  EXPECT_EQ(r.status()["saveFailed"]["file"], Json("alerts.json"));
  r.writer.set_failing(false);
  store_alert(r.app, make_alert(r.app.now_secs(), "y.exe", 80, {"flag"}));
  EXPECT_EQ(r.status()["saveFailed"], Json());
}

}  // namespace
}  // namespace tovali
