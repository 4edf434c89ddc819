// The Windows form of each tool: its exact program, arguments and script,
// and the judgement of each kind of output it can give.
#include <gtest/gtest.h>

#include "core/technician/tools.h"
#include "fixture.h"
#include "platform/windows/windows_system_tools.h"

namespace tovali::tech_test {
namespace {

using Reply = std::function<Result<ProcessOutcome>(const ProcessSpec&)>;

// Builds a runner reply that ignores the command and gives the same exit code and text however
// often it is called. The text is copied into the reply, so a temporary may be passed in.
Reply prints(std::string out, int code = 0) {
  return [out, code](const ProcessSpec&) -> Result<ProcessOutcome> { return FakeProcessRunner::exited(code, out); };
}
// The program started but ran past its limit. The tools are expected to judge this like silence,
// not as a separate kind of error.
Reply hangs() {
  return [](const ProcessSpec&) -> Result<ProcessOutcome> { return FakeProcessRunner::timed_out(); };
}
// The program could not be started at all, as when powershell is absent. The rows below expect the
// same text for this as for a hang.
Reply missing() {
  return [](const ProcessSpec&) -> Result<ProcessOutcome> { return FakeProcessRunner::start_failure(); };
}

// A Windows tool layer over fakes, with one reply function for the process runner. The member
// order matters: runner and launcher are built before tools, which takes them in its initializer,
// and they are destroyed after it.
struct Tools {
  FakeProcessRunner runner;
  FakeLauncher launcher;
  WindowsSystemTools tools{runner, launcher};
  explicit Tools(Reply r) { runner.respond = std::move(r); }
};

// The argument list expected for a PowerShell call. The script is the fourth argument, which is
// why the tests look for it at index 3.
std::vector<std::string> ps(const std::string& script) { return {"-NoProfile", "-NonInteractive", "-Command", script}; }

TEST(WindowsScripts, AudioScriptCallsRunOnceAndCatchesIntoItsMarker) {
  // The reply only has to let the tool finish. Its judgement is discarded, because this test is
  // about the command that was sent.
  Tools t(prints("TOVALI_AUDIO before=40 after=45 muteBefore=False muteAfter=False"));
  (void)set_output_volume(t.tools, 45);
  auto calls = t.runner.calls();
  // One call shows that setting the volume and reading it back happen inside a single script, not
  // in separate processes. The indexing below also relies on it.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, "powershell");
  // Guards the access to args[3] further down.
  ASSERT_EQ(calls[0].args.size(), 4u);
  EXPECT_EQ(calls[0].args, ps(audio_script(AudioMode::Set, 45)));
  EXPECT_EQ(calls[0].limit, std::chrono::milliseconds(15000));
  EXPECT_EQ(calls[0].stderr_mode, StderrMode::Discard);
  const std::string& s = calls[0].args[3];
  // The C# source sits in a single-quoted here-string, in which PowerShell expands no variables.
  // Its opening mark must end its line and its closing mark must start one, so the line breaks in
  // these pieces are part of what is tested.
  EXPECT_TRUE(s.starts_with("$ErrorActionPreference='Stop'\n$source = @'\nusing System;")) << s;
  // Each piece is looked for on its own, so this loop proves presence and not order. The last
  // piece shows the level: 45 percent reaches the script as 0.450. It also shows the catch block
  // that turns an exception into the error marker.
  for (const char* piece :
       {"[ComImport, Guid(\"A95664D2-9614-4F35-A746-DE8DB63617E6\")", "interface IMMDeviceEnumerator",
        "[ComImport, Guid(\"D666063F-1587-4E43-81F1-B948E807363F\")",
        "[ComImport, Guid(\"5CDF2C82-841E-4546-9722-0CF74078229A\")",
        "[ComImport, Guid(\"BCDE0395-E52F-467C-8E3D-C4579291692E\")]\nclass MMDeviceEnumerator {}",
        "GetDefaultAudioEndpoint(0, 1, out device)", "device.Activate(ref iid, 23, IntPtr.Zero, out control)",
        "\"TOVALI_AUDIO_ERROR no default audio device (hr \" + hr + \")\"",
        "\"TOVALI_AUDIO_ERROR could not open volume control (hr \" + hr + \")\"", "Math.Round(before * 100)",
        "public static class TovaliAudio", "\n'@\ntry {\n  Add-Type -TypeDefinition $source -Language CSharp\n",
        "  Write-Output ([TovaliAudio]::Run('set', 0.450))\n} catch {\n  Write-Output ('TOVALI_AUDIO_ERROR ' + "
        "$_.Exception.Message)\n}\n"})
    EXPECT_NE(s.find(piece), std::string::npos) << piece;
  // The endpoint-volume methods in their published order, first to last.
  std::size_t at = 0;
  // COM calls go by position in the interface, so a method declared out of place would make the
  // script call a different one. Each search starts where the previous name was found, which
  // enforces the order. The opening bracket in names such as "SetMasterVolumeLevel(" keeps them
  // from matching the longer Scalar name.
  for (const char* m :
       {"RegisterControlChangeNotify", "UnregisterControlChangeNotify", "GetChannelCount", "SetMasterVolumeLevel(",
        "SetMasterVolumeLevelScalar(", "GetMasterVolumeLevel(", "GetMasterVolumeLevelScalar(", "SetChannelVolumeLevel(",
        "SetChannelVolumeLevelScalar(", "GetChannelVolumeLevel(", "GetChannelVolumeLevelScalar(", "SetMute(",
        "GetMute(", "GetVolumeStepInfo", "VolumeStepUp", "VolumeStepDown", "QueryHardwareSupport", "GetVolumeRange"}) {
    auto next = s.find(m, at);
    // Stops at the first name out of order, since later searches would start from a meaningless
    // position.
    ASSERT_NE(next, std::string::npos) << m;
    at = next;
  }
}

TEST(WindowsScripts, AudioModesAndLevels) {
  // The number keeps three decimals even for zero, and the mode is passed in lower case.
  EXPECT_NE(audio_script(AudioMode::Get, 0).find("[TovaliAudio]::Run('get', 0.000)"), std::string::npos);
  EXPECT_NE(audio_script(AudioMode::Mute, 0).find("[TovaliAudio]::Run('mute', 0.000)"), std::string::npos);
  EXPECT_NE(audio_script(AudioMode::Unmute, 0).find("[TovaliAudio]::Run('unmute', 0.000)"), std::string::npos);
  // Single and double precision agree on three places for every percent.
  for (std::uint32_t p = 0; p <= 100; ++p) {
    // Room for far more than the five characters and the terminator that percentages from 0 to 100
    // need.
    char want[16];
    // Builds the expected text with whole numbers, so no rounding can enter it. For 7 it gives 0
    // and 070, hence "0.070"; for 100 it gives 1 and 000, hence "1.000".
    std::snprintf(want, sizeof want, "%u.%03u", p / 100, (p % 100) * 10);
    EXPECT_EQ(audio_level_text(p), want) << p;
  }
  // get, mute and unmute always pass 0.
  Tools t(prints("TOVALI_AUDIO before=1 after=1 muteBefore=False muteAfter=True"));
  (void)set_output_mute(t.tools, true);
  // Checks the same rule through the tool itself, where the caller gives a mute state and no
  // level.
  EXPECT_NE(t.runner.calls()[0].args[3].find("Run('mute', 0.000)"), std::string::npos);
}

TEST(WindowsScripts, BrightnessAndThemeTexts) {
  // The full text is compared because the order of steps matters. A display without the WMI class
  // leaves with the NONE marker before anything is set, the old value is read before the change,
  // and the pause gives the display time before the value is read back. The exception path prints
  // its own marker, so a failure is still readable output.
  EXPECT_EQ(
      brightness_script(40),
      "$ErrorActionPreference='Stop'\n"
      "try {\n"
      "  $monitor = Get-CimInstance -Namespace root/WMI -ClassName WmiMonitorBrightness | Select-Object -First 1\n"
      "  if ($null -eq $monitor) { Write-Output 'TOVALI_BRIGHTNESS_NONE'; exit }\n"
      "  $before = $monitor.CurrentBrightness\n"
      "  $methods = Get-CimInstance -Namespace root/WMI -ClassName WmiMonitorBrightnessMethods | Select-Object "
      "-First 1\n"
      "  Invoke-CimMethod -InputObject $methods -MethodName WmiSetBrightness -Arguments @{ Timeout = [uint32]1; "
      "Brightness = [byte]40 } | Out-Null\n"
      "  Start-Sleep -Milliseconds 400\n"
      "  $after = (Get-CimInstance -Namespace root/WMI -ClassName WmiMonitorBrightness | Select-Object -First "
      "1).CurrentBrightness\n"
      "  Write-Output ('TOVALI_BRIGHTNESS before=' + $before + ' after=' + $after)\n"
      "} catch {\n"
      "  Write-Output ('TOVALI_BRIGHTNESS_ERROR ' + $_.Exception.Message)\n"
      "}\n");
  // Dark is written as 0 because both registry values say whether the light theme is in use. Both
  // are written, but before and after are read from AppsUseLightTheme alone, so the verification
  // rests on that value.
  EXPECT_EQ(theme_script(true),
            "$ErrorActionPreference='Stop'\n"
            "$key = 'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize'\n"
            "$before = (Get-ItemProperty -Path $key -Name AppsUseLightTheme).AppsUseLightTheme\n"
            "Set-ItemProperty -Path $key -Name AppsUseLightTheme -Value 0 -Type DWord\n"
            "Set-ItemProperty -Path $key -Name SystemUsesLightTheme -Value 0 -Type DWord\n"
            "$after = (Get-ItemProperty -Path $key -Name AppsUseLightTheme).AppsUseLightTheme\n"
            "Write-Output ('TOVALI_THEME before=' + $before + ' after=' + $after)\n");
  // The light theme writes 1. Checking the second value shows that it follows the choice as well
  // and is not fixed at 0.
  EXPECT_NE(theme_script(false).find("-Name SystemUsesLightTheme -Value 1 -Type DWord"), std::string::npos);
}

TEST(WindowsScripts, ConsoleProgramsAndLimits) {
  // The command line a tool must send and the time it may take. run is written against the
  // SystemTools interface, so the call goes through the same path as in use.
  struct Row {
    std::function<Outcome(SystemTools&)> run;
    std::string program;
    std::vector<std::string> args;
    int limit_ms;
  };
  // The limits differ per tool, from 4 seconds for a plan query to 15 for a brightness change,
  // whose script also sleeps. The ping limit has to leave room for four echo requests.
  const std::vector<Row> rows = {
      {[](SystemTools& t) { return query_power_plan(t); }, "powercfg", {"/getactivescheme"}, 4000},
      {[](SystemTools& t) { return flush_dns_cache(t); }, "ipconfig", {"/flushdns"}, 6000},
      {[](SystemTools& t) { return run_ping_test(t, "127.0.0.1"); }, "ping", {"-n", "4", "127.0.0.1"}, 10000},
      {[](SystemTools& t) { return list_audio_devices(t); }, "powershell",
       ps("Get-CimInstance Win32_SoundDevice | ForEach-Object { $_.Name }"), 8000},
      {[](SystemTools& t) { return query_driver_updates(t); }, "powershell", ps(driver_script()), 10000},
      {[](SystemTools& t) { return set_screen_brightness(t, 40); }, "powershell", ps(brightness_script(40)), 15000},
      {[](SystemTools& t) { return set_windows_theme(t, false); }, "powershell", ps(theme_script(false)), 10000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.program);
    // "x" carries no marker, so the tools that look for one will report a failure. That is
    // harmless here, because the command has been recorded by then.
    Tools t(prints("x"));
    (void)r.run(t.tools);
    auto calls = t.runner.calls();
    // These tools each start a single process, with no retry after an answer they cannot read.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, r.program);
    EXPECT_EQ(calls[0].args, r.args);
    EXPECT_EQ(calls[0].limit, std::chrono::milliseconds(r.limit_ms));
  }
  EXPECT_NE(driver_script().find("Get-HotFix | Sort-Object InstalledOn -Descending | Select-Object -First 3"),
            std::string::npos);
}

// One reply and the judgement expected for it. text is the success value when ok is true and the
// error message otherwise.
struct OutputRow {
  std::string name;
  std::function<Outcome(SystemTools&)> run;
  Reply reply;
  bool ok;
  std::string text;
  // True when the failure must carry kReadbackDiffers: the value read back is wrong or absent and
  // the tool cannot say that nothing changed. A mute state read as False before and after is a
  // plain failure, while a missing mute state sets this flag.
  bool readback_miss = false;
};

TEST(WindowsTools, EachOutputJudged) {
  // Shared by the rows with blank output, a hang, a missing program and bytes that are not UTF-8.
  // The tool treats the four alike, as no answer.
  const std::string no_audio = "Windows audio control did not respond. Nothing was changed.";
  // The level is captured by value, since the inner function outlives this call inside the table.
  auto vol = [](std::uint32_t p) { return [p](SystemTools& t) { return set_output_volume(t, p); }; };
  auto mute = [](bool m) { return [m](SystemTools& t) { return set_output_mute(t, m); }; };
  auto query = [](SystemTools& t) { return read_output_volume(t); };
  // Fixed at 40, so the brightness rows differ only in what the display reports back.
  auto bright = [](SystemTools& t) { return set_screen_brightness(t, 40); };
  auto theme = [](bool d) { return [d](SystemTools& t) { return set_windows_theme(t, d); }; };
  // The rows append the value read back, so "51 ..." becomes before=40 after=51. Appending a space
  // and the next field leaves the after value empty.
  const std::string audio = "TOVALI_AUDIO before=40 after=";
  // Volume allows a difference of one: for 50, both 49 and 51 pass and 52 fails. The text shows
  // the value as it was read, so "+50" passes and keeps its sign. A missing value is shown as "?".
  // An error marker wins over a good line before it. Brightness accepts 38 for 40 as the display's
  // own step. Theme values are compared as text, so "01" is not 1.
  const std::vector<OutputRow> rows = {
      {"volume 50 reads 51", vol(50), prints(audio + "51 muteBefore=False muteAfter=False"), true,
       "Volume set to 51% (was 40%). Verified by reading it back. Ask Tovali to set it back to 40% anytime."},
      {"volume 50 reads 49", vol(50), prints(audio + "49 muteBefore=False muteAfter=False"), true,
       "Volume set to 49% (was 40%). Verified by reading it back. Ask Tovali to set it back to 40% anytime."},
      {"volume 50 reads 52", vol(50), prints(audio + "52 muteBefore=False muteAfter=False"), false,
       "Windows reported volume 52% after asking for 50%, so Tovali does not claim success. It was 40% before.", true},
      {"volume 0 reads 1", vol(0), prints(audio + "1"), true,
       "Volume set to 1% (was 40%). Verified by reading it back. Ask Tovali to set it back to 40% anytime."},
      {"volume +50", vol(50), prints(audio + "+50"), true,
       "Volume set to +50% (was 40%). Verified by reading it back. Ask Tovali to set it back to 40% anytime."},
      {"volume empty after", vol(50), prints(audio + " muteAfter=False"), false,
       "Windows reported volume ?% after asking for 50%, so Tovali does not claim success. It was 40% before.", true},
      {"volume missing after", vol(50), prints("TOVALI_AUDIO muteAfter=False"), false,
       "Windows reported volume ?% after asking for 50%, so Tovali does not claim success. It was ?% before.", true},
      {"volume silent", vol(50), prints("  \n "), false, no_audio},
      {"volume hangs", vol(50), hangs(), false, no_audio},
      {"volume no powershell", vol(50), missing(), false, no_audio},
      {"volume not UTF-8", vol(50), prints("TOVALI_AUDIO before=4\xff"), false, no_audio},
      {"volume error marker", vol(50), prints("TOVALI_AUDIO_ERROR  no default audio device (hr -2147023728) "), false,
       "Windows audio: no default audio device (hr -2147023728). Nothing was changed."},
      {"error marker after a marker line", vol(50),
       prints("TOVALI_AUDIO before=40 after=50\nTOVALI_AUDIO_ERROR late failure"), false,
       "Windows audio: late failure. Nothing was changed."},
      {"volume unreadable", vol(50), prints("Access is denied."), false,
       "Windows audio control returned an unreadable result. Check sound settings."},
      {"query muted", query, prints(audio + "40 muteBefore=False muteAfter=TRUE"), true, "Output volume: 40% (muted)"},
      {"query not muted", query, prints(audio + "40 muteBefore=True muteAfter=False"), true, "Output volume: 40%"},
      {"query no after", query, prints("TOVALI_AUDIO before=40"), true, "Output volume: ?%"},
      {"mute when muted", mute(true), prints(audio + "40 muteBefore=True muteAfter=True"), true,
       "Audio muted (was muted). Verified by reading it back."},
      {"unmute", mute(false), prints(audio + "40 muteBefore=true muteAfter=false"), true,
       "Audio unmuted (was muted). Verified by reading it back."},
      {"mute missed", mute(true), prints(audio + "40 muteBefore=False muteAfter=False"), false,
       "Windows mute state did not change as requested; Tovali does not claim success. Nothing changed."},
      {"mute no token", mute(true), prints("TOVALI_AUDIO before=40"), false,
       "Windows mute state did not change as requested; Tovali does not claim success.", true},
      {"brightness ok", bright, prints("TOVALI_BRIGHTNESS before=70 after=40"), true,
       "Brightness set to 40% (was 70%). Verified by reading it back."},
      {"brightness own steps", bright, prints("TOVALI_BRIGHTNESS before=70 after=38"), true,
       "Brightness set to 38% (was 70%), the display's nearest step to 40%. Verified by reading it back."},
      {"brightness no after", bright, prints("TOVALI_BRIGHTNESS before=70"), false,
       "The display did not report its brightness after the change (?), so Tovali does not claim success. It was 70% "
       "before.",
       true},
      {"brightness none", bright, prints("TOVALI_BRIGHTNESS_NONE"), false,
       "This display does not expose Windows brightness control (common on desktop monitors — use the monitor's own "
       "buttons). Nothing changed."},
      {"brightness error", bright, prints("TOVALI_BRIGHTNESS_ERROR Not supported TOVALI_BRIGHTNESS_ERROR again"), false,
       "Brightness: Not supported. Nothing was changed."},
      {"brightness silent", bright, prints(""), false, "Brightness control did not respond. Nothing was changed."},
      {"theme dark from light", theme(true), prints("TOVALI_THEME before=1 after=0"), true,
       "Windows theme set to dark (was light). Verified in the registry; some apps update on restart."},
      {"theme light from dark", theme(false), prints("TOVALI_THEME before=0 after=1"), true,
       "Windows theme set to light (was dark). Verified in the registry; some apps update on restart."},
      {"theme empty before", theme(true), prints("TOVALI_THEME before= after=0"), true,
       "Windows theme set to dark (was light). Verified in the registry; some apps update on restart."},
      {"theme 01", theme(false), prints("TOVALI_THEME before=0 after=01"), false,
       "Theme value did not stick; Tovali does not claim success.", true},
      {"theme silent", theme(true), prints(""), false, "Theme change did not complete. Nothing was changed."},
      {"theme hangs", theme(true), hangs(), false, "Theme change did not complete. Nothing was changed."},
      {"dns any output", [](SystemTools& t) { return flush_dns_cache(t); },
       prints("Could not flush the DNS Resolver Cache"), true,
       "DNS cache flushed. It rebuilds automatically as you browse."},
      {"dns silent", [](SystemTools& t) { return flush_dns_cache(t); }, prints(""), false,
       "DNS flush did not complete."},
      {"plan query", [](SystemTools& t) { return query_power_plan(t); },
       prints("  Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced)\r\n"), true,
       "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced)"},
      {"plan query silent", [](SystemTools& t) { return query_power_plan(t); }, hangs(), false,
       "Could not read the active power plan."},
      {"devices", [](SystemTools& t) { return list_audio_devices(t); }, prints("Realtek Audio\r\nNVIDIA HD Audio"),
       true, "Realtek Audio\r\nNVIDIA HD Audio"},
      {"devices none", [](SystemTools& t) { return list_audio_devices(t); }, missing(), false,
       "Could not list audio devices."},
      {"drivers none", [](SystemTools& t) { return query_driver_updates(t); }, prints(" "), false,
       "Could not read driver/update info."},
      {"ping none", [](SystemTools& t) { return run_ping_test(t, "127.0.0.1"); }, prints("Request timed out."), false,
       "Ping test produced no statistics — connection may be down or ICMP blocked. Try the network settings check."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // New fakes for each row, so no recorded call or reply carries over.
    Tools t(r.reply);
    auto got = r.run(t.tools);
    // Must stop on a mismatch, because the next line reads either the value or the error according
    // to the same flag.
    ASSERT_EQ(got.ok(), r.ok) << got;
    EXPECT_EQ(got.ok() ? *got : got.error().message, r.text);
    // The error code exists only on failures, so successes skip this check. Failures with the flag
    // unset must carry some other code.
    if (!r.ok) {
      EXPECT_EQ(got.error().code == kReadbackDiffers, r.readback_miss);
    }
  }
}

TEST(WindowsTools, PowerPlanSwitch) {
  const std::string balanced = "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced)";
  // The GUID is in capitals here, while the tool asks for it in lower case. The rows that succeed
  // therefore also show that the comparison ignores case.
  const std::string high = "Power Scheme GUID: 8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C  (High performance)";
  struct Row {
    std::string name;
    std::vector<std::optional<std::string>> queries;  // successive /getactivescheme outputs (none: silent)
    // The answer to the /setactive call, kept apart from the queries so a row can fail the switch
    // alone.
    Reply set;
    bool ok;
    std::string text;
    // How many processes the switch may start: 1 when the first query already shows the plan, 2
    // when the switch is refused, and 3 when the plan is read back afterwards.
    std::size_t runs;
  };
  // An exit code of 1 with no text is taken as a refusal at once. The same code with text still
  // leads to a read-back, and the plan reported there decides. A silent first query does not stop
  // the switch; the original plan is then given as unknown.
  const std::vector<Row> rows = {
      {"already on",
       {high},
       prints(""),
       true,
       "Already on the High performance power plan — verified. Nothing changed.",
       1},
      {"switched, silent setactive",
       {balanced, high},
       prints(""),
       true,
       "Power plan switched to High performance. Verified: " + high + " Original was: " + balanced,
       3},
      {"first query failed",
       {std::nullopt, high},
       prints(""),
       true,
       "Power plan switched to High performance. Verified: " + high + " Original was: unknown",
       3},
      {"setactive hangs",
       {balanced},
       hangs(),
       false,
       "Windows would not switch the power plan. Nothing was changed.",
       2},
      {"setactive missing",
       {balanced},
       missing(),
       false,
       "Windows would not switch the power plan. Nothing was changed.",
       2},
      {"setactive refuses silently",
       {balanced},
       prints("", 1),
       false,
       "Windows would not switch the power plan. Nothing was changed.",
       2},
      {"still on the old plan",
       {balanced, balanced},
       prints("Invalid Parameters", 1),
       false,
       "Windows still reports '" + balanced +
           "' after switching, so Tovali does not claim success. Original was: " + balanced + ". Nothing changed.",
       3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The counter is shared because std::function copies its target. Copies of the reply then
    // still advance through one sequence.
    auto n = std::make_shared<std::size_t>(0);
    auto queries = r.queries;
    // r is captured by reference, which holds because t lives and dies within this pass of the
    // loop.
    Tools t([&, n, queries](const ProcessSpec& s) -> Result<ProcessOutcome> {
      // The switch is answered before the counter is touched, so it does not use up one of the
      // query replies.
      if (s.args.at(0) == "/setactive") return r.set(s);
      // Takes the replies in turn and repeats the last one when they run out. With {balanced,
      // high} the first query gets balanced, and the second and later ones get high. The list must
      // hold at least one entry, or size() - 1 would wrap around.
      auto q = queries[std::min((*n)++, queries.size() - 1)];
      return FakeProcessRunner::exited(0, q.value_or(""));
    });
    auto got = switch_power_plan(t.tools, "performance");
    ASSERT_EQ(got.ok(), r.ok) << got;
    EXPECT_EQ(got.ok() ? *got : got.error().message, r.text);
    auto calls = t.runner.calls();
    EXPECT_EQ(calls.size(), r.runs);
    // The row that is already on the plan stops after one call and has no /setactive to inspect.
    if (calls.size() >= 2) {
      // The plan name "performance" has to be translated to this GUID before it reaches powercfg.
      EXPECT_EQ(calls[1].args, (std::vector<std::string>{"/setactive", "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"}));
      EXPECT_EQ(calls[1].limit, std::chrono::milliseconds(6000));
    }
  }
  Tools t(prints(""));
  EXPECT_EQ(switch_power_plan(t.tools, "ultimate").error().message, "Unknown power plan.");
  // An unknown plan name is turned down before any process starts, so not even the current plan is
  // queried.
  EXPECT_TRUE(t.runner.calls().empty());
}

TEST(WindowsTools, SummarizePing) {
  const std::string target = "127.0.0.1";
  // A full Windows report with several other figures in it. The summary must take 23 from
  // "Average" and not from the reply line or the minimum and maximum.
  const std::string win =
      "Pinging 127.0.0.1 with 32 bytes of data:\r\nReply from 127.0.0.1: bytes=32 time=23ms TTL=57\r\n\r\n"
      "Ping statistics for 127.0.0.1:\r\n    Packets: Sent = 4, Received = 4, Lost = 0 (0% loss),\r\n"
      "Approximate round trip times in milli-seconds:\r\n    Minimum = 21ms, Maximum = 25ms, Average = 23ms";
  std::string win_loss = win;
  // 18 is the length of the text being replaced, so the rest of the report stays as it was. Only
  // the loss differs from the healthy case.
  win_loss.replace(win_loss.find("Lost = 0 (0% loss)"), 18, "Lost = 1 (25% loss)");
  // The average is the second number of the rtt list, 81.6, which is shown as 82. The "time
  // 3004ms" before it is the length of the whole run and must not be taken for latency.
  const std::string linux_rtt =
      "4 packets transmitted, 4 received, 0% packet loss, time 3004ms\nrtt min/avg/max/mdev = 10.1/81.6/90.2/3.3 ms";
  // Both sides are optional: no output may come in, and no summary may come out.
  struct Row {
    std::optional<std::string> out;
    std::optional<std::string> want;
  };
  // A loss percentage is required and an average is not: without the first there is no summary,
  // without the second the average is called unavailable. Halves round to the even number, so 2.5
  // gives 2, 12.5 gives 12 and 80.5 gives 80. Malformed numbers such as "1.2.3%" do not count as a
  // percentage. Loss is judged before latency, and 80 ms already counts as high.
  const std::vector<Row> rows = {
      {win,
       "Ping test (4 packets to 127.0.0.1): average 23 ms, packet loss 0%. Connection looks healthy on this test."},
      {win_loss,
       "Ping test (4 packets to 127.0.0.1): average 23 ms, packet loss 25%. Loss above 0% points to Wi-Fi/router/ISP "
       "trouble."},
      {linux_rtt,
       "Ping test (4 packets to 127.0.0.1): average 82 ms, packet loss 0%. No loss, but latency is high for gaming."},
      {"4 packets transmitted, 0 received, 100% packet loss, time 3060ms",
       "Ping test: packet loss 100%, average latency unavailable."},
      {"rtt = 1/2.5/3 ms, 12.5% loss",
       "Ping test (4 packets to 127.0.0.1): average 2 ms, packet loss 12%. Loss above 0% "
       "points to Wi-Fi/router/ISP trouble."},
      {"Average = 80.5ms 0% lost",
       "Ping test (4 packets to 127.0.0.1): average 80 ms, packet loss 0%. No loss, but "
       "latency is high for gaming."},
      {"no statistics here", std::nullopt},
      {"loss 1.2.3% only", std::nullopt},
      {"loss .% only", std::nullopt},
      {"Average = 23ms but no percent", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& r : rows) {
    // Absent output has no text to show in the trace, so a placeholder marks that row.
    SCOPED_TRACE(r.out.value_or("<nothing>"));
    EXPECT_EQ(summarize_ping(r.out, target), r.want);
  }
}

TEST(WindowsTools, SplitOutputLines) {
  // Lines are trimmed, including the carriage return, and those left blank are dropped.
  EXPECT_EQ(split_output_lines("a\r\n\r\n b \r\n", 8), (std::vector<std::string>{"a", "b"}));
  // The limit counts lines before blank ones are dropped. The first two are "a" and a blank, so
  // only "a" remains and "b" is not reached.
  EXPECT_EQ(split_output_lines("a\r\n\r\n b \r\n", 2), (std::vector<std::string>{"a"}));
  EXPECT_EQ(split_output_lines("", 8), (std::vector<std::string>{}));
  EXPECT_EQ(split_output_lines("x\ny", 8), (std::vector<std::string>{"x", "y"}));
}

TEST(WindowsTools, OpenAllowedApp) {
  struct Row {
    std::string app;
    std::string program;
    std::vector<std::string> args;
  };
  // The public app names are mapped to fixed program names. Settings has no program of its own
  // here: it is opened through cmd and its start command with a ms-settings address.
  for (const auto& r : std::vector<Row>{{"notepad", "notepad", {}},
                                        {"calculator", "calc", {}},
                                        {"file_explorer", "explorer", {}},
                                        {"paint", "mspaint", {}},
                                        {"settings", "cmd", {"/C", "start", "", "ms-settings:"}}}) {
    SCOPED_TRACE(r.app);
    Tools t(prints(""));
    auto got = open_allowed_app(t.tools, r.app);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, "Opened " + r.app +
                        ". If it was not installed, Windows would have reported an error and nothing changed.");
    // Apps go to the launcher and not to the process runner, so the tool does not wait for them to
    // finish.
    ASSERT_EQ(t.launcher.calls().size(), 1u);
    EXPECT_EQ(t.launcher.calls()[0].program, r.program);
    EXPECT_EQ(t.launcher.calls()[0].args, r.args);
  }
  Tools t(prints(""));
  // Makes the launches that follow on this object fail, which the next two checks share.
  t.launcher.fail_with = "The system cannot find the file specified. (os error 2)";
  // For a plain program the launcher's error is wrapped in a sentence that names the app.
  EXPECT_EQ(
      open_allowed_app(t.tools, "paint").error().message,
      "Could not open paint — it may not be installed. (The system cannot find the file specified. (os error 2))");
  // Settings starts cmd, so a failure says nothing about the app being installed and the
  // launcher's text is passed on as it is.
  EXPECT_EQ(open_allowed_app(t.tools, "settings").error().message,
            "The system cannot find the file specified. (os error 2)");
  // The launcher is still set to fail, yet the allowlist message comes back. The name is therefore
  // checked before a launch is attempted.
  EXPECT_EQ(open_allowed_app(t.tools, "chrome").error().message, "App not allowlisted.");
}

}  // namespace
}  // namespace tovali::tech_test
