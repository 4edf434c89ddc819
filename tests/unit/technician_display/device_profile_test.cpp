// Device profile records: the strict reader, both writers, the builder's
// rules and the three commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "core/app/app.h"
#include "core/technician/device_profile_builder.h"
#include "core/wiring/make_app.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_display.h"
#include "platform/fake/fake_process.h"
#include "platform/fake/fake_state_writer.h"
#include "platform/windows/powershell_system_info.h"
#include "support/call.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace tovali {
namespace {

// A profile full of awkward values for the round trips: the largest 64-bit number, text with
// quotes, control characters and non-ASCII letters, an optional string that is present but empty,
// and optionals left unset. The reader must keep an empty gpu_model apart from a missing one.
DeviceProfile sample_profile() {
  DeviceProfile p;
  p.version = 1;
  p.created_at_secs = 1700000000;
  p.updated_at_secs = 1700000100;
  p.consent = true;
  p.os = "windows";
  p.os_version = "Windows 11 \"Pro\"\n\t\x01 é";
  p.cpu_cores = 8;
  p.ram_total_mb = UINT64_MAX;
  p.gpu_model = "";
  // One display has every member filled, with backslashes in its device name. The other has zeros
  // and empty lists, as a display of unknown size would.
  p.displays = {
      DisplayProfile{"GPU", "\\\\.\\DISPLAY1", true, 2560, 1440, 60, {60, 120, 144}, {"1920x1080", "2560x1440"}},
      DisplayProfile{"Display", "", true, 0, 0, 0, {}, {}}};
  p.audio_devices = {"Speakers"};
  p.detected_apps = {"settings"};
  p.adaptations = {"a", "b"};
  p.privacy_note = std::string(kProfilePrivacyNote);
  return p;
}

// Compares the compact form as one exact string, which pins the key order and shows that unset
// members are still written: null for optionals, empty brackets for lists, empty quotes for plain
// strings.
TEST(DeviceProfileWriter, CompactAndPrettyForms) {
  DeviceProfile p;
  p.displays.push_back(DisplayProfile{.name = "G", .supported_refresh_hz = {60}});
  EXPECT_EQ(serialize_device_profile(p),
            R"({"version":0,"createdAtSecs":0,"updatedAtSecs":0,"consent":false,"os":"","osVersion":null,)"
            R"("cpuModel":null,"cpuCores":null,"ramTotalMb":null,"diskTotalMb":null,"diskFreeMb":null,"gpuModel":null,)"
            R"("displays":[{"name":"G","device":"","primary":false,"width":0,"height":0,"refreshHz":0,)"
            R"("supportedRefreshHz":[60],"supportedResolutions":[]}],"audioDevices":[],"powerPlan":null,"drivers":[],)"
            R"("detectedApps":[],"adaptations":[],"unavailable":[],"privacyNote":""})");
  // The pretty form indents by two spaces and puts each array element on its own line, but an
  // empty array stays as [] on the line of its key.
  const std::string pretty = serialize_device_profile_pretty(p);
  EXPECT_TRUE(pretty.starts_with("{\n  \"version\": 0,\n")) << pretty;
  EXPECT_NE(pretty.find("  \"displays\": [\n    {\n      \"name\": \"G\",\n"), std::string::npos) << pretty;
  EXPECT_NE(
      pretty.find(
          "      \"supportedRefreshHz\": [\n        60\n      ],\n      \"supportedResolutions\": []\n    }\n  ],"),
      std::string::npos)
      << pretty;
  // There is no newline after the closing brace.
  EXPECT_TRUE(pretty.ends_with("  \"privacyNote\": \"\"\n}")) << pretty;

  // Escapes: quote, backslash, \n \t, other controls as \u00xx; the rest as UTF-8.
  DeviceProfile e;
  e.os = "\"\\\n\t\x01\x1f é/";
  EXPECT_NE(serialize_device_profile(e).find(R"("os":"\"\\\n\t\u0001\u001f é/")"), std::string::npos);
}

// The third text adds line ends, a space and a tab after the closing brace. Trailing whitespace is
// accepted, whereas other trailing text is rejected in the next test.
TEST(DeviceProfileReader, RoundTripsBothForms) {
  const auto p = sample_profile();
  for (const auto& text : {serialize_device_profile(p), serialize_device_profile_pretty(p),
                           serialize_device_profile_pretty(p) + "\r\n\n\t "}) {
    auto back = parse_device_profile(text);
    ASSERT_TRUE(back.ok()) << back;
    EXPECT_EQ(*back, p);
  }
}

// One wrong member rejects the whole text; nothing is partly loaded. Unknown keys are skipped, but
// what they hold must still be valid JSON, and key names are case-sensitive, so "OS" counts as
// unknown.
TEST(DeviceProfileReader, StrictAboutShapesLenientAboutKeys) {
  struct Row {
    std::string text;
    bool loads;
  };
  // Null is accepted only for optional members. Integers must be written as plain digits, so 8.0
  // and 1e1 fail although their values are whole. Range follows the field: 18446744073709551615
  // fits the 64-bit cpuCores and one more does not, while 4294967296 is one too many for the
  // 32-bit version and width. A repeated known key fails at the top level and inside a display,
  // and a byte order mark or invalid UTF-8 fails too.
  const std::vector<Row> rows = {
      {"{}", true},
      {R"({"OS":"linux","unknown":{"deep":[1,{"x":null}]}})", true},
      {R"({"displays":[{"name":"d","extra":true}]})", true},
      {R"({"osVersion":null,"cpuCores":null,"powerPlan":null})", true},
      {R"({"displays":[]})", true},
      {R"({"cpuCores":18446744073709551615,"width":-1})", true},  // width is no top-level member
      {R"({"version":7,"consent":false})", true},
      {R"({"os":"a","os":"b"})", false},
      {R"({"displays":[{"name":"a","name":"b"}]})", false},
      {R"({"os":null})", false},
      {R"({"privacyNote":null})", false},
      {R"({"cpuCores":-1})", false},
      {R"({"cpuCores":8.0})", false},
      {R"({"cpuCores":1e1})", false},
      {R"({"cpuCores":18446744073709551616})", false},
      {R"({"version":4294967296})", false},
      {R"({"displays":[{"width":4294967296}]})", false},
      {R"({"displays":[{"supportedRefreshHz":[60,-1]}]})", false},
      {R"({"displays":[{"supportedRefreshHz":null}]})", false},
      {R"({"displays":null})", false},
      {R"({"displays":[null]})", false},
      {R"({"displays":{}})", false},
      {R"({"audioDevices":["a",1]})", false},
      {R"({"consent":"true"})", false},
      {R"({"unknown":[1,}})", false},
      {"{} {}", false},
      {"{}x", false},
      {"\xEF\xBB\xBF{}", false},
      {"{\"os\":\"\xff\"}", false},
      {"[]", false},
      {"null", false},
      {"\"profile\"", false},
      {"3", false},
      {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = parse_device_profile(row.text);
    EXPECT_EQ(r.ok(), row.loads) << r;
  }
  // Missing keys leave the default values, so an empty object equals a default profile.
  auto empty = parse_device_profile("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, DeviceProfile{});
  // The same holds inside a display: members that are not in the text keep their defaults.
  auto display = parse_device_profile(R"({"displays":[{"name":"d","width":1920}]})");
  ASSERT_TRUE(display.ok());
  EXPECT_EQ(display->displays.at(0), (DisplayProfile{.name = "d", .width = 1920}));
}

// A missing file, a file that does not parse and a missing folder all give nullopt, so a caller
// can't tell them apart. The writes reuse one name, each replacing the content before it.
TEST(DeviceProfileReader, LoadNeverFails) {
  test::TempDir dir;
  EXPECT_EQ(load_device_profile(dir.path()), std::nullopt);
  dir.write("device-profile.json", "{\"os\":1}");
  EXPECT_EQ(load_device_profile(dir.path()), std::nullopt);
  dir.write("device-profile.json", serialize_device_profile_pretty(sample_profile()));
  EXPECT_EQ(load_device_profile(dir.path()), sample_profile());
  EXPECT_EQ(load_device_profile(dir / "missing-folder"), std::nullopt);
}

TEST(ProfileAdaptations, RulesInOrder) {
  // Starts from a default profile and applies one edit, so every line in the result is caused by
  // that edit. The generic parameter takes both the lambdas here and the std::function of the
  // table.
  auto lines_for = [](auto edit) {
    DeviceProfile p;
    edit(p);
    return profile_adaptations(p);
  };
  auto display = [](std::uint32_t hz, std::vector<std::uint32_t> rates) {
    return DisplayProfile{.width = 2560, .height = 1440, .refresh_hz = hz, .supported_refresh_hz = std::move(rates)};
  };
  // The best rate in the list, 144, is compared with the current 60, and the line names both along
  // with the resolution.
  EXPECT_EQ(lines_for([&](DeviceProfile& p) {
              p.displays = {display(60, {60, 120, 144})};
            }),
            std::vector<std::string>{"Display 2560x1440 supports up to 144Hz but is running 60Hz — Tovali can offer to "
                                     "set 144Hz with your approval (likely FPS cap)."});
  // When the current rate equals the best one, a line confirming it is given instead of silence.
  EXPECT_EQ(lines_for([&](DeviceProfile& p) {
              p.displays = {display(144, {60, 120, 144})};
            }),
            std::vector<std::string>{"Display already at its best reported rate (144Hz at 2560x1440)."});
  // A current rate of 0 means unknown and an empty list means nothing was reported. Neither may
  // lead to advice, or the first display would be said to run at 0Hz.
  EXPECT_TRUE(lines_for([&](DeviceProfile& p) { p.displays = {display(0, {60}), display(60, {})}; }).empty());

  struct Row {
    const char* name;
    std::function<void(DeviceProfile&)> edit;
    std::vector<std::string> want;
  };
  // The expected lines are spelled out in full because they are text for the user; a change of
  // wording must be made here as well.
  const std::string low_ram =
      "Under 8 GB RAM: startup/background apps matter most; Tovali will prioritize those checks.";
  const std::string big_ram =
      "32 GB+ RAM: memory is unlikely to be the bottleneck; Tovali will look at CPU/GPU/thermals first.";
  const std::string disk = "Disk under 10% free: updates and games may fail; Tovali will flag storage first.";
  const std::string intel =
      "Integrated Intel GPU detected: gaming advice will focus on resolution/settings and checking for a discrete GPU "
      "preference.";
  const std::string nvidia =
      "NVIDIA GPU detected: driver checks via NVIDIA app/GeForce; Tovali reads driver version for staleness.";
  const std::string amd =
      "AMD GPU detected: driver checks via AMD Software; Tovali reads driver version for staleness.";
  const std::string saver =
      "Power saver plan active: this caps performance/FPS. Tovali can switch to Balanced/Performance with approval.";
  const std::string windows =
      "Windows tools adapted: native refresh-rate/resolution change, volume/mute, brightness (laptops), theme, power "
      "plan.";
  const std::string linux_line =
      "Linux tools adapted for this Linux system: refresh-rate/resolution change through the X display, volume/mute "
      "through the sound server, brightness (laptops), theme through the desktop settings, power profile.";
  // The numeric rows sit on both sides of each limit: 8191 MB is low and 8192 is not, 32767 is not
  // large and 32768 is. For the disk, 99 of 1000 is 9.9% and fires, while 100 is exactly 10% and
  // does not. In the huge row free space is 5% of the 64-bit maximum, so free times 100 would wrap
  // around in 64 bits. The power saver plan is also found by its GUID in either letter case, since
  // its name is localized. The last rows fix the order, with the system's own line at the end.
  const std::vector<Row> rows = {
      {"ram 8191", [](auto& p) { p.ram_total_mb = 8191; }, {low_ram}},
      {"ram 8192", [](auto& p) { p.ram_total_mb = 8192; }, {}},
      {"ram 32767", [](auto& p) { p.ram_total_mb = 32767; }, {}},
      {"ram 32768", [](auto& p) { p.ram_total_mb = 32768; }, {big_ram}},
      {"disk 9%", [](auto& p) { p.disk_total_mb = 1000, p.disk_free_mb = 99; }, {disk}},
      {"disk 10%", [](auto& p) { p.disk_total_mb = 1000, p.disk_free_mb = 100; }, {}},
      {"disk total 0", [](auto& p) { p.disk_total_mb = 0, p.disk_free_mb = 0; }, {}},
      {"disk free unknown", [](auto& p) { p.disk_total_mb = 1000; }, {}},
      {"disk huge", [](auto& p) { p.disk_total_mb = UINT64_MAX, p.disk_free_mb = UINT64_MAX / 20; }, {disk}},
      {"intel uhd", [](auto& p) { p.gpu_model = "Intel(R) UHD Graphics 620"; }, {intel}},
      {"intel arc", [](auto& p) { p.gpu_model = "Intel(R) Arc(TM) A770 Graphics"; }, {}},
      {"nvidia", [](auto& p) { p.gpu_model = "NVIDIA GeForce RTX 3060"; }, {nvidia}},
      {"amd", [](auto& p) { p.gpu_model = "AMD Radeon(TM) Graphics"; }, {amd}},
      {"unicode case", [](auto& p) { p.gpu_model = "İNTEL IRIS Xe"; }, {}},
      {"saver by name", [](auto& p) { p.power_plan = "Power Scheme GUID: x  (Power saver)"; }, {saver}},
      {"saver by guid",
       [](auto& p) { p.power_plan = "GUID: A1841308-3541-4fab-bc81-f71556f20b4a  (Energiesparmodus)"; },
       {saver}},
      {"balanced", [](auto& p) { p.power_plan = "(Balanced)"; }, {}},
      {"windows", [](auto& p) { p.os = "windows"; }, {windows}},
      // The Linux form's own line, so the list is never empty there either.
      {"linux", [](auto& p) { p.os = "linux"; }, {linux_line}},
      {"other os", [](auto& p) { p.os = "darwin"; }, {}},
      {"linux order", [](auto& p) { p.os = "linux", p.ram_total_mb = 1; }, {low_ram, linux_line}},
      {"order",
       [](auto& p) { p.os = "windows", p.power_plan = "power saver", p.gpu_model = "rtx", p.ram_total_mb = 1; },
       {low_ram, nvidia, saver, windows}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Comparing whole vectors also catches extra lines and a wrong order.
    EXPECT_EQ(lines_for(row.edit), row.want);
  }
}

// The fallback used when no display can be enumerated. It gives one primary entry named "Display"
// in both cases; 600x400 is not taken as a resolution, so width and height stay 0 and the entry
// itself remains.
TEST(DisplaysFromSnapshot, ParsesTheResolutionOrGivesZeros) {
  SystemSnapshot s;
  s.displays = {"1920x1080"};
  EXPECT_EQ(displays_from_snapshot(s),
            (std::vector<DisplayProfile>{{.name = "Display", .primary = true, .width = 1920, .height = 1080}}));
  s.displays = {"600x400"};
  EXPECT_EQ(displays_from_snapshot(s), (std::vector<DisplayProfile>{{.name = "Display", .primary = true}}));
}

// An application with a Windows-form snapshot answered by a fake runner, a
// fake display and a clock the test moves.
struct ProfileApp {
  // The declaration order matters. Members are destroyed in reverse, so app goes before the clock,
  // runner, display, writer and info that its platform points to, and info needs runner to be
  // constructed first.
  test::TempDir dir;
  FakeClock clock = FakeClock::at_secs(1700000000);
  FakeProcessRunner runner;
  FakeDisplayApi display;
  FakeStateWriter writer;
  PowerShellSystemInfo info{runner};
  std::unique_ptr<App> app;
  // The ids of the queries that build() was asked to run, in order.
  std::vector<std::string> queries;

  // Without the folder, data_dir is never set, which is how the tests reach the errors for an
  // unavailable folder.
  explicit ProfileApp(bool with_folder = true) {
    // Only the inventory script, recognised as the last argument, gets data; every other program
    // exits with 0 and no output. The figures matter later: 4096 MB is under 8 GB and 50 of 1000
    // MB is 5% free.
    runner.respond = [](const ProcessSpec& spec) -> Result<ProcessOutcome> {
      if (spec.args.back() == kSnapshotInventoryScript)
        return FakeProcessRunner::exited(0,
                                         "osVersion=Windows 11\nramTotalMB=4096\ndiskTotalMB=1000\ndiskFreeMB=50\n"
                                         "gpu=NVIDIA GeForce RTX 3060\ndisplay=1920x1080\n");
      return FakeProcessRunner::exited(0, "");
    };
    Platform p;
    p.clock = &clock;
    p.processes = &runner;
    p.display = &display;
    p.state_writer = &writer;
    p.system_info = &info;
    app = make_app(Config{.ai_backend_base_url = "http://127.0.0.1:1"}, p);
    if (with_folder) app->state.data_dir.set(dir.path());
  }
  // Runs the build with scripted query answers and records each id. The audio answer has a blank
  // line in the middle, the plan is the power saver, and the remaining query fails, so one build
  // covers both good and failing queries.
  Result<DeviceProfile> build() {
    return build_device_profile_task(*app, [this](std::string_view id) -> Result<std::string> {
      queries.emplace_back(id);
      if (id == "audio_devices_query") return std::string("Speakers\n\nHeadset\n");
      if (id == "power_plan_query")
        return std::string("Power Scheme GUID: a1841308-3541-4fab-bc81-f71556f20b4a  (Power saver)");
      return fail("Driver query did not respond.");
    });
  }
};

TEST(BuildDeviceProfile, GathersStoresAndKeepsCreationTime) {
  ProfileApp f;
  // The current mode runs at 60 while 144 is offered at the same size, which triggers the
  // refresh-rate line.
  f.display.add_display("\\\\.\\DISPLAY1", "Fake GPU", true, DisplayMode{2560, 1440, 60},
                        {{2560, 1440, 60}, {2560, 1440, 144}, {1920, 1080, 60}});
  f.app->state.cancel_requested = true;  // an earlier cancel does not stop a new build
  auto p = f.build();
  ASSERT_TRUE(p.ok()) << p;
  // The queries run one after another in this order, and the last one is asked although it will
  // fail.
  EXPECT_EQ(f.queries, (std::vector<std::string>{"audio_devices_query", "power_plan_query", "driver_update_query"}));
  EXPECT_EQ(p->version, 1u);
  EXPECT_TRUE(p->consent);
  EXPECT_EQ(p->created_at_secs, 1700000000u);
  EXPECT_EQ(p->updated_at_secs, 1700000000u);
  EXPECT_EQ(p->os, "windows");
  EXPECT_EQ(p->os_version, "Windows 11");
  EXPECT_EQ(p->ram_total_mb, 4096u);
  ASSERT_EQ(p->displays.size(), 1u);
  EXPECT_EQ(p->displays[0].supported_refresh_hz, (std::vector<std::uint32_t>{60, 144}));
  // The blank line between the two names is dropped, not kept as an empty device.
  EXPECT_EQ(p->audio_devices, (std::vector<std::string>{"Speakers", "Headset"}));
  EXPECT_EQ(p->power_plan, "Power Scheme GUID: a1841308-3541-4fab-bc81-f71556f20b4a  (Power saver)");
  // A failed query leaves its list empty and does not fail the build.
  EXPECT_TRUE(p->drivers.empty());
  EXPECT_EQ(p->detected_apps, std::vector<std::string>{"settings"});  // none of the Windows files exist here
  EXPECT_EQ(p->privacy_note, kProfilePrivacyNote);
  EXPECT_EQ(p->unavailable.size(), 3u);  // the probe failed: nothing listens on port 1
  // Six rules fire, in order: refresh rate (60 of 144), memory (4096 MB), disk (5% free), NVIDIA,
  // power saver and the Windows line.
  ASSERT_EQ(p->adaptations.size(), 6u);
  EXPECT_TRUE(p->adaptations[0].starts_with("Display 2560x1440 supports up to 144Hz but is running 60Hz"));
  EXPECT_TRUE(p->adaptations[5].starts_with("Windows tools adapted"));

  // The file holds the pretty form, private to the user.
  EXPECT_EQ(f.dir.read("device-profile.json"), serialize_device_profile_pretty(*p));
  // The permission bits must be exactly 0600: read and write for the owner, nothing for group or
  // others.
  struct stat st {};
  ASSERT_EQ(::stat((f.dir / "device-profile.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A rebuild takes the creation time from the stored file and renews only the update time, here
  // 50 seconds later.
  f.clock.advance(std::chrono::seconds(50));
  auto again = f.build();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->created_at_secs, 1700000000u);
  EXPECT_EQ(again->updated_at_secs, 1700000050u);

  // Each value_or default is the opposite of the expected answer, so an error fails the check as
  // surely as a wrong result. The second delete finds nothing and reports false.
  ASSERT_EQ(delete_device_profile(*f.app).value_or(false), true);
  EXPECT_EQ(delete_device_profile(*f.app).value_or(true), false);
  f.clock.advance(std::chrono::seconds(50));
  // With the file gone there is no creation time to carry over, so it is the current one:
  // 1700000000 plus the two steps of 50 seconds.
  auto fresh = f.build();
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh->created_at_secs, 1700000100u);
}

// A stored creation time is kept only if the file parses and the value is not 0. The three texts
// cover zero, a missing key and a repeated key; in the last one the 5 must not be picked up,
// because the whole file is rejected. No fake display is added, so the snapshot's 1920x1080 is
// used.
TEST(BuildDeviceProfile, FallsBackToTheSnapshotDisplayAndRenewsABadCreationTime) {
  for (const std::string stored :
       {"{\"createdAtSecs\":0}", "{\"os\":\"x\"}", "{\"createdAtSecs\":5,\"createdAtSecs\":5}"}) {
    SCOPED_TRACE(stored);
    ProfileApp f;
    f.dir.write("device-profile.json", stored);
    auto p = f.build();
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->created_at_secs, 1700000000u);
    EXPECT_EQ(p->displays,
              (std::vector<DisplayProfile>{{.name = "Display", .primary = true, .width = 1920, .height = 1080}}));
  }
}

// The folder is checked after the snapshot but before the queries, so the runner has been called
// and the query list is still empty.
TEST(BuildDeviceProfile, WithoutAFolderTakesTheSnapshotThenFails) {
  ProfileApp f(/*with_folder=*/false);
  auto p = f.build();
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message, "App data folder unavailable");
  // Both calls belong to the snapshot, since build() answers the queries itself without the
  // runner.
  EXPECT_EQ(f.runner.calls().size(), 2u);
  EXPECT_TRUE(f.queries.empty());
  // Reading without a folder counts as having no profile, whereas deleting reports the error.
  EXPECT_EQ(test::call(*f.app, "get_device_profile").value, Json(nullptr));
  EXPECT_EQ(test::call(*f.app, "delete_device_profile").error(), "App data folder unavailable");
}

// The earlier profile is put on disk first, so the test can show both that the error reaches the
// caller and that the failed save did not damage or remove what was there.
TEST(BuildDeviceProfile, AFailedWriteIsNotReportedAsSaved) {
  ProfileApp f;
  f.dir.write("device-profile.json", serialize_device_profile_pretty(sample_profile()));
  f.writer.set_failing(true);  // a full disk
  auto p = f.build();
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message, "Could not save the device profile: No space left on device (os error 28)");
  EXPECT_EQ(load_device_profile(f.dir.path()), sample_profile());  // the earlier profile is whole
}

TEST(DeviceProfileCommands, ConsentFirstThenRoundTrip) {
  ProfileApp f;
  // An existing file with recognisable content shows that a refusal leaves stored data alone as
  // well as collecting nothing.
  f.dir.write("device-profile.json", "{\"os\":\"kept\"}");
  auto refused = test::call(*f.app, "build_device_profile", R"({"consent":false})");
  EXPECT_EQ(refused.error(), "Device profile needs your explicit consent first. Nothing was collected or stored.");
  EXPECT_TRUE(f.runner.calls().empty());  // nothing started
  EXPECT_EQ(f.dir.read("device-profile.json"), "{\"os\":\"kept\"}");
  // A consent that is not a boolean, or is missing, is rejected before any program starts. The
  // text "yes" does not count as agreement.
  EXPECT_FALSE(test::call(*f.app, "build_device_profile", R"({"consent":"yes"})").ok);
  EXPECT_FALSE(test::call(*f.app, "build_device_profile", "{}").ok);
  EXPECT_TRUE(f.runner.calls().empty());

  // Unlike build(), the command is given no scripted queries here, and it still succeeds when the
  // fake programs print nothing.
  auto built = test::call(*f.app, "build_device_profile", R"({"consent":true})");
  ASSERT_TRUE(built.ok) << built.value;
  auto got = test::call(*f.app, "get_device_profile");
  ASSERT_TRUE(got.ok);
  // The stored profile must read back as the same JSON that the build returned.
  EXPECT_EQ(got.value, built.value);
  EXPECT_EQ(got.value["os"], "windows");
  EXPECT_EQ(test::call(*f.app, "delete_device_profile").value, Json(true));
  EXPECT_EQ(test::call(*f.app, "get_device_profile").value, Json(nullptr));
  EXPECT_EQ(test::call(*f.app, "delete_device_profile").value, Json(false));
}

// True while the thread sleeps in a futex call (waiting on a lock).
bool waits_in_futex(pid_t tid) {
  // The first field of this file is the number of the system call the thread is blocked in. For a
  // running thread it holds a word instead, so reading a number fails and the result is false.
  std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return static_cast<bool>(call >> number) && number == SYS_futex;
}

// Holds a build in the middle of its work, starts a delete on a second thread and checks that it
// waits. If it did not, the build could write the profile back after the user had deleted it.
TEST(DeviceProfileCommands, DeleteWaitsForABuildInFlight) {
  ProfileApp f;
  std::promise<void> in_query;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::thread build([&] {
    (void)build_device_profile_task(*f.app, [&](std::string_view id) -> Result<std::string> {
      // The id check makes this run once per build. A second set_value on the same promise would
      // throw.
      if (id == "audio_devices_query") {
        in_query.set_value();
        released.wait();
      }
      return fail("none");
    });
  });
  // The delete may start only when the build is known to be inside its query; otherwise it could
  // run first and the test would prove nothing.
  in_query.get_future().wait();
  // Zero means the thread has not stored its id yet. The kernel's thread id is needed because
  // /proc is indexed by it, not by std::thread::id.
  std::atomic<pid_t> deleter{0};
  std::atomic<bool> deleted{false};
  std::thread del([&] {
    deleter = static_cast<pid_t>(::syscall(SYS_gettid));
    // The folder starts out empty, so true is possible only if the build has already saved its
    // file. A delete that ran too early would get false.
    EXPECT_EQ(delete_device_profile(*f.app).value_or(false), true);
    deleted = true;
  });
  // The build is held in its query: the delete either runs inside it (and
  // ends) or waits on the lock (asleep in a futex call).
  const bool settled =
      test::eventually([&] { return deleted || (deleter != 0 && waits_in_futex(deleter)); }, std::chrono::seconds(30));
  // These checks must not leave the test early: returning with threads still joinable would end
  // the process.
  EXPECT_TRUE(settled) << "the delete neither ended nor waited on a lock";
  // This has to be read before the release, while the build is still held; afterwards a finished
  // delete would be correct.
  EXPECT_FALSE(deleted) << "the delete ran inside the build";
  // The build can't finish until it is released, and the delete waits for the build, so joining
  // either thread before this would hang.
  release.set_value();
  build.join();
  del.join();
  EXPECT_EQ(load_device_profile(f.dir.path()), std::nullopt);  // the delete came last and stands
}

}  // namespace
}  // namespace tovali
