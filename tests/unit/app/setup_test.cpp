/*
 * Runs the start-up through setup_app against fakes and checks what it leaves behind: calls to the
 * autostart, tray and window, background work started, state in memory, and files in the data
 * folder. A test first writes files and sets up the fakes, then runs the set-up, and only then
 * looks at the results. The fake clock stands at 1700000000, which is why files kept aside end in
 * that number. A few tests call the list readers or the flag check directly, without a start-up.
 */
#include "core/wiring/setup.h"

#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/wiring/load_state.h"
#include "core/wiring/window.h"
#include "start_up.h"
#include "support/temp_dir.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// The folder comes first, so it is there when the start-up is built on it.
struct OwnFolder {
  TempDir tmp;
};

// Bases are built in the order listed and before any member, so a `tmp` declared inside Harness
// would come too late for StartUp(tmp / "data"). Destruction runs the other way, so the App is
// gone before its folder object.
struct Harness : OwnFolder, test::StartUp {
  Harness() : StartUp(tmp / "data") {}
  fs::path dir() const { return tmp / "data"; }
  // Call this before setup() for the file to take part in the start-up.
  void write(const std::string& name, const std::string& text) const { tmp.write("data/" + name, text); }
  // The set-up, then the quarantine list it goes on reading after it returns.
  Result<void> setup(std::vector<std::string> args = {"tovali"}) {
    auto r = setup_app(app, platform, args);
    // The wait comes even after a failed set-up. Without it a test could look at quarantine_items
    // while the list is still being read. The time limit turns a load that never finishes into a
    // test failure instead of a hang.
    EXPECT_TRUE(app.state.quarantine_loaded.wait(kListLoadWait));
    return r;
  }
  Settings saved() const {
    auto r = parse_settings(tmp.read("data/settings.json"));
    EXPECT_TRUE(r.ok()) << r;
    return r.ok() ? *r : Settings{};
  }
};

TEST(SetupHook, AutostartRules) {
  // No `settings_file` means a first run. `system_entry` is what the fake autostart holds
  // beforehand, and `want_calls` must match in order as well as content.
  struct Row {
    const char* name;
    std::optional<std::string> settings_file;
    bool system_entry;
    bool enable_fails;
    std::vector<std::string> want_calls;
    bool want_autostart;
  };
  // The system's entry overrules the file both ways: true without an entry ends as false, and
  // false with an entry ends as true. Creating an entry is tried only when there is no settings
  // file, and a damaged file counts as one. is_enabled is asked after enable, so a failed creation
  // ends as false.
  std::vector<Row> rows = {
      {"first run creates the entry", std::nullopt, false, false, {"enable", "is_enabled"}, true},
      {"first run, entry cannot be created", std::nullopt, false, true, {"enable", "is_enabled"}, false},
      {"file says true, no entry: not re-created", R"({"autostartEnabled":true})", false, false, {"is_enabled"}, false},
      {"invalid settings: no entry created", "{nope", false, false, {"is_enabled"}, false},
      {"entry present, file says false", R"({"autostartEnabled":false})", true, false, {"is_enabled"}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    if (row.settings_file) h.write("settings.json", *row.settings_file);
    h.autostart.enabled = row.system_entry;
    if (row.enable_fails) h.autostart.enable_error = "denied";
    ASSERT_TRUE(h.setup().ok());
    EXPECT_EQ(h.autostart.calls, row.want_calls);
    EXPECT_EQ(h.app.state.settings.copy().autostart_enabled, row.want_autostart);
    // The corrected value has to reach the file as well, even where the file began as unreadable
    // text.
    EXPECT_EQ(h.saved().autostart_enabled, row.want_autostart);
  }
}

// A folder that cannot be made: no settings are read, so the start-up
// setting follows the system's entry, which is looked at and never written.
TEST(SetupHook, AnUnusableFolderReportsTheAutostartEntryAsItIs) {
  for (bool entry : {false, true}) {
    SCOPED_TRACE(entry);
    Harness h;
    // A plain file stands where a parent folder is needed, so creating the data folder fails even
    // for root, which a folder with its permissions removed would not ensure.
    h.tmp.write("blocker", "a file");
    h.data_dir.dir = h.tmp / "blocker/com.tovaliapp.tovali";
    h.autostart.enabled = entry;
    ASSERT_TRUE(setup_app(h.app, h.platform, {"tovali"}).ok());
    EXPECT_EQ(h.autostart.calls, std::vector<std::string>{"is_enabled"});
    // The default is true, so the pass without an entry shows that the value really was taken from
    // the system.
    EXPECT_EQ(h.app.state.settings.copy().autostart_enabled, entry);
    EXPECT_TRUE(h.app.state.startup_notes.copy().data_dir_unavailable.has_value());
  }
}

TEST(SetupHook, RejectedSettingsAreKeptAsideAndDefaultsWritten) {
  Harness h;
  // The flag is text, not a boolean, so the whole file is refused. The watcher therefore ends up
  // on, by default, rather than off.
  h.write("settings.json", R"({"watcherEnabled":"false"})");
  ASSERT_TRUE(h.setup().ok());
  EXPECT_TRUE(h.app.state.settings.copy().watcher_enabled);
  EXPECT_EQ(h.tmp.read("data/settings.json.corrupt-1700000000"), R"({"watcherEnabled":"false"})");
  Settings want;
  want.autostart_enabled = false;  // the system has no entry
  want.first_scan_done = true;     // the damaged file shows an earlier run
  EXPECT_EQ(h.saved(), want);
}

TEST(SetupHook, PartialSettingsKeepStoredValues) {
  Harness h;
  // "Blue" is not a theme the set_theme_preference command accepts, but reading the file keeps it
  // unchanged.
  h.write("settings.json", R"({"watchDesktop":false,"themePreference":"Blue","extra":1})");
  h.autostart.enabled = true;
  ASSERT_TRUE(h.setup().ok());
  Settings s = h.app.state.settings.copy();
  EXPECT_FALSE(s.watch_desktop);
  EXPECT_EQ(s.theme_preference, "Blue");
  EXPECT_TRUE(s.watcher_enabled);
  // The start-up saves the settings again from the known fields alone, which is how "extra"
  // disappears.
  EXPECT_EQ(h.tmp.read("data/settings.json").find("extra"), std::string::npos) << "unknown keys are dropped on save";
}

TEST(SetupHook, NoDataFolderTouchesNoFilesYetTrayAndThreadsStart) {
  Harness h;
  // No folder at all differs from a folder that cannot be made: here the autostart entry is not
  // even looked at, so autostart_enabled keeps its default of true.
  h.data_dir.dir.reset();
  ASSERT_TRUE(h.setup().ok());
  EXPECT_TRUE(h.autostart.calls.empty());
  EXPECT_EQ(h.app.state.data_dir.copy(), std::nullopt);
  EXPECT_EQ(h.app.state.settings.copy(), Settings{});
  EXPECT_FALSE(fs::exists(h.dir()));
  EXPECT_TRUE(h.tray.created.has_value());
  // The order counts: the watcher is started before the sync.
  EXPECT_EQ(h.started, (std::vector<std::string>{"watcher", "sync"}));
  EXPECT_TRUE(h.window.visible);
}

TEST(SetupHook, TrayFailureStartsNoThreadsButKeepsWhatWasSaved) {
  Harness h;
  // The tray comes after the settings are saved but before the background work starts and the
  // window is shown. A failure there therefore leaves settings.json on disk, with nothing started
  // and nothing visible.
  h.tray.fail_with = "no notification area";
  auto r = h.setup();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "no notification area");
  EXPECT_TRUE(h.started.empty());
  EXPECT_FALSE(h.window.visible);
  EXPECT_TRUE(fs::exists(h.dir() / "settings.json"));
}

TEST(SetupHook, TrayAndWindowBehaviour) {
  Harness h;
  ASSERT_TRUE(h.setup({"tovali", "--minimized"}).ok());
  ASSERT_TRUE(h.tray.created);
  // The recorded spec carries the callbacks handed to the tray, so calling them below plays the
  // part of the desktop.
  const TraySpec& t = *h.tray.created;
  EXPECT_EQ(t.id, "tovali-tray");
  EXPECT_EQ(t.tooltip, "Tovali \xE2\x80\x94 watching for risky downloads");
  // The size is in bytes: the text has 37 characters, and the dash takes three bytes in UTF-8,
  // which makes 39.
  EXPECT_EQ(t.tooltip.size(), 39u);
  // Stops the test before the indexing below can run past the end of the menu.
  ASSERT_EQ(t.menu.size(), 2u);
  EXPECT_EQ(t.menu[0].id, "show");
  EXPECT_EQ(t.menu[0].text, "Show Tovali");
  EXPECT_EQ(t.menu[1].id, "quit");
  EXPECT_EQ(t.menu[1].text, "Quit Tovali");
  EXPECT_FALSE(t.menu_on_left_click);
  EXPECT_FALSE(h.window.visible) << "--minimized keeps the window hidden";

  // Pressing does nothing; releasing the left button shows; right click does not.
  t.on_icon({TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Down});
  t.on_icon({TrayIconEvent::Kind::Click, MouseButton::Right, ButtonState::Up});
  t.on_icon({TrayIconEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Up});
  EXPECT_FALSE(h.window.visible);
  t.on_icon({TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
  EXPECT_TRUE(h.window.visible);

  // Closing only hides the window; exit_code is still unset further down, until "quit" is chosen.
  EXPECT_TRUE(hide_on_close(h.window));
  EXPECT_FALSE(h.window.visible);
  // A minimised window needs more than being made visible: "show" must also restore it and give it
  // the focus.
  h.window.minimized = true;
  t.on_menu("show");
  EXPECT_TRUE(h.window.visible && !h.window.minimized && h.window.focused);
  // An unknown menu id is ignored. It must not fall through to quitting, which the unset exit code
  // shows.
  t.on_menu("other");
  EXPECT_FALSE(h.window.exit_code);
  on_second_instance(h.window, {"tovali", "--minimized"}, "/");
  EXPECT_TRUE(h.window.visible);
  t.on_menu("quit");
  EXPECT_EQ(h.window.exit_code, 0);

  // With no window there is nothing to show, so no call may reach the host. The record is cleared
  // first because the steps above have filled it.
  h.window.present = false;
  h.window.calls.clear();
  show_main_window(h.window);
  EXPECT_TRUE(h.window.calls.empty());
}

TEST(SetupHook, MinimizedFlagMustMatchExactly) {
  struct Row {
    std::vector<std::string> args;
    bool want;
  };
  // The whole argument must match byte for byte, so a different case, a leading space, "=1" or a
  // stray byte at the end makes it something else. The position does not matter: the flag counts
  // even as the first argument.
  std::vector<Row> rows = {
      {{"tovali", "--minimized"}, true},      {{"--minimized"}, true},
      {{"tovali", "--Minimized"}, false},     {{"tovali", "-minimized"}, false},
      {{"tovali", " --minimized"}, false},    {{"tovali", "--minimized=1"}, false},
      {{"tovali", "--minimized\xFF"}, false}, {{"tovali"}, false},
  };
  // The failure message takes the last argument, so a row's `args` must not be empty.
  for (const auto& row : rows) EXPECT_EQ(has_minimized_flag(row.args), row.want) << row.args.back();
}

// Each case's files, and how many records of each list load from them.
struct SavedStateRow {
  const char* name;
  std::map<std::string, std::string> files;
  // The rows fill these four by position and they share one type, so reordering them would compile
  // and check the wrong lists.
  std::size_t alerts, scans, quarantine, log;
};
std::vector<SavedStateRow> saved_state_rows() {
  // Leaves out sha256 and quarantinedId, which a scan may lack. The row built on it shows that
  // such a record loads.
  const std::string good_scan =
      R"({"id":1,"path":"/a","fileName":"a","score":5,"flags":[],"sizeBytes":3,"verdict":"v","cloud":"not_checked","timestampSecs":1})";
  const std::string good_q =
      R"({"id":"1-abc","originalPath":"/x","fileName":"x","score":70,"flags":["f"],"sizeBytes":1,"quarantinedAtSecs":1})";
  const std::string good_alert =
      R"({"id":1,"fileName":"a","score":30,"flags":[],"safestNextStep":"s","timestampSecs":1})";
  // A record may also be an array of values in field order: [1,"a",30,[],"s",1] gives id,
  // fileName, score, flags, safestNextStep and timestampSecs, and a seventh value refuses it. The
  // nulls in the scan array stand in the places of sha256 and quarantinedId. A log entry may be
  // empty, whereas an alert or scan must have its required keys.
  return {
      {"first run", {}, 0, 0, 0, 0},
      {"empty arrays", {{"alerts.json", "[]"}, {"scans.json", "[]"}}, 0, 0, 0, 0},
      {"alerts object rejected", {{"alerts.json", "{}"}}, 0, 0, 0, 0},
      {"single object rejected", {{"alerts.json", good_alert}}, 0, 0, 0, 0},
      {"scan without hash and quarantine id", {{"scans.json", "[" + good_scan + "]"}}, 0, 1, 0, 0},
      {"bad scans do not stop quarantine",
       {{"scans.json", R"([{"id":1}])"},
        {"quarantine.json", "[" + good_q + "]"},
        {"alerts.json", "[" + good_alert + "]"}},
       1,
       0,
       1,
       0},
      {"extra key loads",
       {{"alerts.json",
         R"([{"id":1,"fileName":"a","score":30,"flags":[],"safestNextStep":"s","timestampSecs":1,"new":[{}]}])"}},
       1,
       0,
       0,
       0},
      {"score twice",
       {{"alerts.json",
         R"([{"id":1,"fileName":"a","score":30,"score":31,"flags":[],"safestNextStep":"s","timestampSecs":1}])"}},
       0,
       0,
       0,
       0},
      {"score 12.5",
       {{"alerts.json", R"([{"id":1,"fileName":"a","score":12.5,"flags":[],"safestNextStep":"s","timestampSecs":1}])"}},
       0,
       0,
       0,
       0},
      {"score -1",
       {{"alerts.json", R"([{"id":1,"fileName":"a","score":-1,"flags":[],"safestNextStep":"s","timestampSecs":1}])"}},
       0,
       0,
       0,
       0},
      {"score as text",
       {{"alerts.json", R"([{"id":1,"fileName":"a","score":"12","flags":[],"safestNextStep":"s","timestampSecs":1}])"}},
       0,
       0,
       0,
       0},
      {"required key null",
       {{"alerts.json", R"([{"id":1,"fileName":null,"score":1,"flags":[],"safestNextStep":"s","timestampSecs":1}])"}},
       0,
       0,
       0,
       0},
      {"quarantine id as number",
       {{"quarantine.json",
         R"([{"id":5,"originalPath":"/x","fileName":"x","score":70,"flags":[],"sizeBytes":1,"quarantinedAtSecs":1}])"}},
       0,
       0,
       0,
       0},
      {"record as array of values", {{"alerts.json", R"([[1,"a",30,[],"s",1]])"}}, 1, 0, 0, 0},
      {"array record too long", {{"alerts.json", R"([[1,"a",30,[],"s",1,9]])"}}, 0, 0, 0, 0},
      {"scan array with trailing optional missing",
       {{"scans.json", R"([[1,"/a","a",5,[],null,3,"v","not_checked",null,1]])"}},
       0,
       1,
       0,
       0},
      {"log entry {} loads with defaults", {{"technician-log.json", "[{}]"}}, 0, 0, 0, 1},
      {"log top level object rejected", {{"technician-log.json", "{}"}}, 0, 0, 0, 0},
      {"not UTF-8", {{"alerts.json", "[\"\xFF\"]"}}, 0, 0, 0, 0},
      {"over the cap loads whole",
       {{"alerts.json",
         [&] {
           std::string s = "[";
           // The comma goes before each record but the first, since the parser gets strict JSON.
           // All 150 records share one id, so loading neither cuts the list short nor merges equal
           // ids.
           for (int i = 0; i < 150; ++i) s += (i ? "," : "") + good_alert;
           return s + "]";
         }()}},
       150,
       0,
       0,
       0},
  };
}

TEST(SavedState, EachFileLoadsOnItsOwn) {
  for (const auto& row : saved_state_rows()) {
    SCOPED_TRACE(row.name);
    // A new Harness for each row gives it a folder of its own, so no file is carried over.
    Harness h;
    for (const auto& [name, text] : row.files) h.write(name, text);
    ASSERT_TRUE(h.setup().ok());
    // All four lists are checked in each row, so a bad file that spoiled a neighbouring list would
    // show.
    EXPECT_EQ(h.app.state.alerts.copy().size(), row.alerts);
    EXPECT_EQ(h.app.state.scans.copy().size(), row.scans);
    EXPECT_EQ(h.app.state.quarantine_items.copy().size(), row.quarantine);
    EXPECT_EQ(h.app.state.technician_log.copy().size(), row.log);
  }
}

TEST(SavedState, RejectedListIsKeptAsideNotErased) {
  Harness h;
  h.write("quarantine.json", R"([{"id":"x"}])");
  ASSERT_TRUE(h.setup().ok());
  // The file must be moved, not copied, and no empty list may be written in its place.
  EXPECT_FALSE(fs::exists(h.dir() / "quarantine.json"));
  EXPECT_EQ(h.tmp.read("data/quarantine.json.corrupt-1700000000"), R"([{"id":"x"}])");
}

TEST(SavedState, RepairLogDefaultsAndScanOptionals) {
  auto log = read_technician_log_file(R"([{}, {"id":3,"success":true,"unknown":"x"}])");
  ASSERT_TRUE(log.ok()) << log;
  EXPECT_EQ((*log)[0], RepairLogEntry{});
  EXPECT_EQ((*log)[1].id, 3u);
  EXPECT_TRUE((*log)[1].success);
  // Null is not the same as missing: without "plan" the entry takes its default, but null there
  // refuses the file.
  EXPECT_FALSE(read_technician_log_file(R"([{"plan":null}])").ok());
  auto scans = read_scans_file(
      R"([{"id":1,"path":"/a","fileName":"a","score":5,"flags":["x"],"sha256":null,"sizeBytes":3,"verdict":"v","cloud":"c","quarantinedId":"q","timestampSecs":1}])");
  ASSERT_TRUE(scans.ok()) << scans;
  // For an optional field null is accepted and means no value.
  EXPECT_EQ((*scans)[0].sha256, std::nullopt);
  EXPECT_EQ((*scans)[0].quarantined_id, "q");
}

TEST(SavedState, SessionAndDeviceRecords) {
  const std::string session = R"({"accessToken":"a","refreshToken":"","expiresAtSecs":5,"userId":"u1","email":"e"})";
  struct Row {
    const char* name;
    std::string session_file;
    std::optional<std::string> device_file;
    bool want_session;
    std::optional<std::string> want_device;
    // Last and defaulted, so only the row whose device file is rejected has to mention it.
    bool device_kept_aside = false;
  };
  // A device id is used only when its userId equals that of a loaded session: u2 against u1 gives
  // none, and neither does a matching u1 when the session file is refused. An empty refresh token
  // is accepted, while a negative expiry is not.
  std::vector<Row> rows = {
      {"session with own device", session, R"({"deviceId":"d1","userId":"u1"})", true, "d1"},
      {"another user's device", session, R"({"deviceId":"d1","userId":"u2"})", true, std::nullopt},
      {"device file malformed", session, R"({"deviceId":1,"userId":"u1"})", true, std::nullopt, true},
      {"no device file", session, std::nullopt, true, std::nullopt},
      {"session missing key", R"({"accessToken":"a","refreshToken":"","expiresAtSecs":5,"userId":"u1"})",
       R"({"deviceId":"d1","userId":"u1"})", false, std::nullopt},
      {"negative expiry", R"({"accessToken":"a","refreshToken":"","expiresAtSecs":-5,"userId":"u1","email":"e"})",
       std::nullopt, false, std::nullopt},
      {"trailing data", session + "x", std::nullopt, false, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    h.write("account-session.json", row.session_file);
    if (row.device_file) h.write("account-device.json", *row.device_file);
    ASSERT_TRUE(h.setup().ok());
    EXPECT_EQ(h.app.state.session.copy().has_value(), row.want_session);
    EXPECT_EQ(h.app.state.device_id.copy(), row.want_device);
    // A file that loads stays where it is; a rejected one is kept aside
    // whole, so the next sign-in cannot write over it.
    auto holder = [&](const char* name, bool aside) {
      // A rejected account-session.json, for example, is looked for as
      // account-session.json.corrupt-1700000000.
      return h.dir() / (aside ? std::string(name) + ".corrupt-1700000000" : std::string(name));
    };
    EXPECT_EQ(read_file(holder("account-session.json", !row.want_session)), row.session_file);
    if (row.device_file) {
      // This needs its own flag, because having no device id does not mean the file was rejected:
      // another user's well-formed record is left in place.
      EXPECT_EQ(read_file(holder("account-device.json", row.device_kept_aside)), *row.device_file);
    }
  }
}

}  // namespace
}  // namespace tovali
