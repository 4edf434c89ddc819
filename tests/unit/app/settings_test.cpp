/*
 * Checks how settings text is parsed and written, how the commands that change settings reply and
 * save, what the update check says, and how the Linux autostart entry is made and removed. The
 * parser is tested on plain strings, while the command tests go through a whole App on a temporary
 * data folder with a fake autostart. A change made by a command is followed through three places:
 * the reply, the settings in memory, and settings.json read back from disk.
 */
#include "core/app/settings.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/app/app.h"
#include "core/wiring/make_app.h"
#include "platform/fake/fake_autostart.h"
#include "platform/linux/xdg_autostart.h"
#include "support/call.h"
#include "support/temp_dir.h"

namespace tovali {
namespace {
using test::call;
using test::TempDir;

TEST(SettingsFile, ReadingRules) {
  // `check` is null where `ok` is false. The loop calls it only for rows that should parse, so a
  // row with `ok` true must supply one.
  struct Row {
    const char* name;
    std::string text;
    bool ok;
    std::function<void(const Settings&)> check;
  };
  // Unknown keys are skipped whatever their value, and keys match by exact case:
  // "WatcherEnabled":"x" is just an unknown key, while text under "watcherEnabled" refuses the
  // whole file. A repeated key is refused too; neither the first nor the last value wins.
  std::vector<Row> rows = {
      {"missing keys default", R"({"watcherEnabled":false,"firstScanFiles":7})", true,
       [](const Settings& s) {
         EXPECT_FALSE(s.watcher_enabled);
         EXPECT_EQ(s.first_scan_files, 7u);
         EXPECT_EQ(s.theme_preference, "system");
         EXPECT_FALSE(s.first_scan_done);
       }},
      {"only watchDesktop", R"({"watchDesktop":false})", true,
       [](const Settings& s) {
         // Comparing against a whole default Settings shows that the one key changed one field and
         // left the others alone.
         Settings want;
         want.watch_desktop = false;
         EXPECT_EQ(s, want);
       }},
      {"unknown key skipped", R"({"futureKey":{"a":[1]},"notificationsEnabled":false})", true,
       [](const Settings& s) { EXPECT_FALSE(s.notifications_enabled); }},
      {"theme kept as is", R"({"themePreference":"Blue"})", true,
       [](const Settings& s) { EXPECT_EQ(s.theme_preference, "Blue"); }},
      {"largest count", R"({"firstScanFiles":18446744073709551615})", true,
       [](const Settings& s) { EXPECT_EQ(s.first_scan_files, 18446744073709551615ull); }},
      {"string for a flag", R"({"watcherEnabled":"false"})", false, nullptr},
      {"negative count", R"({"firstScanHighRisk":-1})", false, nullptr},
      {"fractional count", R"({"firstScanFiles":1.5})", false, nullptr},
      {"key twice", R"({"watchDesktop":true,"watchDesktop":false})", false, nullptr},
      {"case differs is unknown", R"({"WatcherEnabled":"x"})", true,
       [](const Settings& s) { EXPECT_TRUE(s.watcher_enabled); }},
      {"empty file", "", false, nullptr},
      {"array", "[]", false, nullptr},
      {"trailing data", "{} {}", false, nullptr},
      {"byte-order mark", "\xEF\xBB\xBF{}", false, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = parse_settings(row.text);
    // A mismatch ends the test here, because `*r` may be read only after a successful parse.
    ASSERT_EQ(r.ok(), row.ok) << r;
    if (row.ok) row.check(*r);
  }
}

TEST(SettingsFile, WritesPrettyJsonInDeclaredOrder) {
  Settings s;
  // 2^64 - 1 must come out digit for digit; passing it through a double would round it to
  // 18446744073709551616.
  s.first_scan_files = 18446744073709551615ull;
  // The text is compared whole, so key order, the two-space indent and the lack of a final newline
  // are all fixed. A new field or a changed default must be entered here too.
  EXPECT_EQ(to_pretty_json(to_json(s)),
            "{\n"
            "  \"watcherEnabled\": true,\n"
            "  \"notificationsEnabled\": true,\n"
            "  \"autostartEnabled\": true,\n"
            "  \"watchDownloads\": true,\n"
            "  \"watchDesktop\": true,\n"
            "  \"watchDocuments\": true,\n"
            "  \"autoQuarantineHighRisk\": true,\n"
            "  \"autostartUserSet\": false,\n"
            "  \"firstScanDone\": false,\n"
            "  \"firstScanFiles\": 18446744073709551615,\n"
            "  \"firstScanHighRisk\": 0,\n"
            "  \"themePreference\": \"system\"\n"
            "}");
  auto back = parse_settings(to_pretty_json(to_json(s)));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
}

// The App holds a pointer to `autostart`, so `owner` is declared after it and is destroyed before
// it. setup_app is not run here, so each test starts from default settings.
class SettingsCommands : public ::testing::Test {
 protected:
  // Only the path is set. The folder itself is not made, so the first save has to create it.
  SettingsCommands() { app.state.data_dir.set(dir.path() / "data"); }
  // Reads the disk afresh on each call. A parse failure is recorded with EXPECT and answered with
  // defaults, since ASSERT cannot be used in a function that returns a value.
  Settings saved() {
    auto r = parse_settings(dir.read("data/settings.json"));
    EXPECT_TRUE(r.ok()) << r;
    return r.ok() ? *r : Settings{};
  }
  TempDir dir;
  FakeAutostart autostart;
  std::unique_ptr<App> owner = make_app(Config{}, Platform{.autostart = &autostart});
  App& app = *owner;
};

TEST_F(SettingsCommands, ChangesAreSavedAndReplied) {
  struct Row {
    const char* command;
    const char* args;
    std::function<bool(const Settings&)> changed;
  };
  // The rows share one App and run in order: "SYSTEM" takes the theme back from dark, so the last
  // row's dark cannot be left over. That row wraps the word in Unicode spaces and spells its K as
  // the Kelvin sign, which must lower-case to a plain k.
  std::vector<Row> rows = {
      {"set_watch_folder", R"({"folder":"downloads","enabled":false})",
       [](const Settings& s) { return !s.watch_downloads; }},
      {"set_watch_folder", R"({"folder":"desktop","enabled":false})",
       [](const Settings& s) { return !s.watch_desktop; }},
      {"set_watch_folder", R"({"folder":"documents","enabled":false})",
       [](const Settings& s) { return !s.watch_documents; }},
      {"set_watch_folder", R"({"folder":"autoQuarantine","enabled":false})",
       [](const Settings& s) { return !s.auto_quarantine_high_risk; }},
      {"set_watcher_enabled", R"({"enabled":false})", [](const Settings& s) { return !s.watcher_enabled; }},
      {"set_notifications_enabled", R"({"enabled":false})", [](const Settings& s) { return !s.notifications_enabled; }},
      {"set_theme_preference", R"({"preference":" Dark "})",
       [](const Settings& s) { return s.theme_preference == "dark"; }},
      {"set_theme_preference", R"({"preference":"SYSTEM"})",
       [](const Settings& s) { return s.theme_preference == "system"; }},
      {"set_theme_preference", "{\"preference\":\"\\u2003DAR\\u212A\\u00a0\"}",
       [](const Settings& s) { return s.theme_preference == "dark"; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.args);
    auto r = call(app, row.command, row.args);
    ASSERT_TRUE(r.ok) << r.value;
    auto replied = parse_settings(to_compact_json(r.value));
    ASSERT_TRUE(replied.ok());
    EXPECT_TRUE(row.changed(*replied));
    EXPECT_TRUE(row.changed(saved()));
    // Reply and file must agree on all fields, including those that earlier rows changed.
    EXPECT_EQ(r.value, to_json(saved()));
  }
}

TEST_F(SettingsCommands, RefusalsChangeNothingAndSaveNothing) {
  struct Row {
    const char* command;
    const char* args;
    const char* error;
  };
  autostart.disable_error = "the system refused";
  // Folder names match by exact case, unlike themes, which are trimmed and lower-cased first:
  // "Desktop" is refused although "desktop" is accepted.
  std::vector<Row> rows = {
      {"set_watch_folder", R"({"folder":"Desktop","enabled":false})", "Unknown folder"},
      {"set_watch_folder", R"({"folder":"autoquarantine","enabled":false})", "Unknown folder"},
      {"set_theme_preference", R"({"preference":""})", "Appearance must be light, dark, or system."},
      {"set_theme_preference", R"({"preference":"auto"})", "Appearance must be light, dark, or system."},
      {"set_autostart_enabled", R"({"enabled":false})", "the system refused"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.args);
    auto r = call(app, row.command, row.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), row.error);
    EXPECT_EQ(app.state.settings.copy(), Settings{});
    EXPECT_FALSE(std::filesystem::exists(dir / "data/settings.json"));
  }
}

TEST_F(SettingsCommands, AutostartAsksTheSystemFirst) {
  auto r = call(app, "set_autostart_enabled", R"({"enabled":false})");
  ASSERT_TRUE(r.ok);
  // Exactly one call: the command does not ask for the current state before disabling.
  EXPECT_EQ(autostart.calls, std::vector<std::string>{"disable"});
  EXPECT_FALSE(saved().autostart_enabled);
  EXPECT_TRUE(saved().autostart_user_set);
  ASSERT_TRUE(call(app, "set_autostart_enabled", R"({"enabled":true})").ok);
  EXPECT_TRUE(autostart.enabled);
  EXPECT_TRUE(saved().autostart_enabled);
}

TEST_F(SettingsCommands, ConcurrentChangesAllReplyAndAllReachTheFile) {
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // Even rounds switch the watcher off and odd rounds set the theme, ten of each. The end state is
  // the same in whatever order they run, unless a save built from an older copy lands last and
  // loses the other field.
  for (int i = 0; i < kRounds; ++i) {
    // `i` is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, i] {
      const char* cmd = i % 2 ? "set_theme_preference" : "set_watcher_enabled";
      const char* args = i % 2 ? R"({"preference":"light"})" : R"({"enabled":false})";
      if (call(app, cmd, args).ok) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, kRounds);
  Settings s = saved();
  EXPECT_EQ(s.theme_preference, "light");
  EXPECT_FALSE(s.watcher_enabled);
}

TEST_F(SettingsCommands, NoDataFolderChangesMemoryOnly) {
  // Undoes the fixture's path, leaving nowhere to save; the command must still succeed.
  app.state.data_dir.set(std::nullopt);
  auto r = call(app, "set_watcher_enabled", R"({"enabled":false})");
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(app.state.settings.copy().watcher_enabled);
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

TEST(SettingsCommandsUpdate, UpdateCheckIsFixedText) {
  struct Row {
    std::string site, text;
  };
  const std::string head =
      "Automatic updates are not switched on yet \xE2\x80\x94 they turn on with the first signed release.";
  std::vector<Row> rows = {
      {"https://tovali.invalid", head + " Download new versions from https://tovali.invalid for now."},
      // No site in this build: no sentence that ends on a missing address.
      {"", head},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.site);
    // The site is part of the Config, so each row needs an App of its own.
    auto owner = make_app(Config{.product_site_url = row.site}, Platform{});
    App& app = *owner;
    auto r = call(app, "check_for_updates");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value, row.text);
    EXPECT_EQ(call(app, "check_for_updates").value, r.value);
  }
}

TEST(XdgAutostartEntry, EnableWritesEntryAndDisableRemovesIt) {
  TempDir dir;
  auto entry = dir / "config/autostart/com.tovaliapp.tovali.desktop";
  // The space in the program path makes the quotes in the Exec line necessary.
  XdgAutostart a(entry, "/opt/My Apps/tovali");
  EXPECT_FALSE(*a.is_enabled());
  ASSERT_TRUE(a.enable().ok());
  EXPECT_TRUE(*a.is_enabled());
  std::string text = dir.read("config/autostart/com.tovaliapp.tovali.desktop");
  EXPECT_NE(text.find("Exec=\"/opt/My Apps/tovali\" --minimized\n"), std::string::npos) << text;
  ASSERT_TRUE(a.disable().ok());
  EXPECT_FALSE(*a.is_enabled());
  EXPECT_TRUE(a.disable().ok()) << "disabling twice is not an error";
  // Two layers of escaping apply: a quote, dollar or backslash gets a backslash, then each
  // backslash is doubled. So $ becomes \\$ and one backslash becomes four, while % is only doubled
  // to %%.
  EXPECT_EQ(desktop_exec_quote("/a\"b$c%d\\e"), "\"/a\\\\\"b\\\\$c%%d\\\\\\\\e\"");
}

}  // namespace
}  // namespace tovali
