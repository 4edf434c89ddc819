// The Linux form of the tools through a fake runner: which program runs
// with which arguments, and how its answers become marker lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/technician/tools.h"
#include "platform/fake/fake_process.h"
#include "platform/linux/linux_system_tools.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace tovali {
namespace {

namespace fs = std::filesystem;

// The tests run LinuxSystemTools against a temp directory that stands for the program folders,
// /sys and /proc, with a fake runner and launcher in place of real processes. A test installs
// empty programs and scripts their replies, calls a tool, then compares the resulting text and the
// recorded commands. A request to the runner arrives wrapped in env; the bench unwraps it, forms a
// key from program and first argument, and serves the next reply for that key. A state before and
// after a change is therefore two replies in a row, since the fakes change nothing themselves.
struct Call {
  std::string program;  // base name of the program env runs
  std::vector<std::string> args;
};

struct LinuxBench {
  test::TempDir tmp;
  FakeProcessRunner runner;
  FakeLauncher launcher;
  // Replies by program base name and first argument ("pactl get-sink-volume").
  std::map<std::string, std::vector<ProcessOutcome>> replies;
  // How many replies each key has handed out so far; it is the index of the next one.
  std::map<std::string, std::size_t> served;
  std::unique_ptr<LinuxSystemTools> tools;

  // The list names the programs that count as installed; leaving one out is how a test makes it
  // missing.
  explicit LinuxBench(std::initializer_list<const char*> programs) {
    fs::create_directories(tmp / "bin");
    // env is installed in every bench because the tools start their commands through it.
    for (const char* p : {"env"}) install(p);
    for (const char* p : programs) install(p);
    LinuxSystemTools::Options o;
    // With the search limited to this folder, programs present on the test machine cannot
    // influence a result.
    o.bin_dirs = {tmp / "bin"};
    o.sys_root = tmp / "sys";
    o.proc_root = tmp / "proc";
    o.dpkg_log = tmp / "dpkg.log";
    o.pci_ids = {tmp / "pci.ids"};
    // Built after the programs are in place, so it makes no difference whether they are looked up
    // now or at the first call.
    tools = std::make_unique<LinuxSystemTools>(runner, launcher, o);
    // The function captures this, so a bench must stay at the address where it was built.
    runner.respond = [this](const ProcessSpec& s) -> Result<ProcessOutcome> {
      auto c = unwrap(s);
      // Only the first argument enters the key. "gsettings get" for color-scheme and for gtk-theme
      // thus share one list, and their replies must be scripted in the order the tool asks.
      std::string key = c.program + (c.args.empty() ? "" : " " + c.args[0]);
      auto it = replies.find(key);
      // An unscripted command looks like a program that failed with code 1, so a forgotten reply
      // shows up as a tool error.
      if (it == replies.end()) return FakeProcessRunner::exited(1, "", c.program + ": not scripted");
      auto& list = it->second;
      // The last reply repeats once the list is used up: with two replies, calls one to four get
      // the first, second, second and second. A list must hold at least one entry, or size() - 1
      // would wrap around.
      std::size_t i = std::min(served[key]++, list.size() - 1);
      return list[i];
    };
  }
  // The file only has to exist and be executable; the fake runner answers in its place, so the
  // script is not run.
  void install(const char* name) {
    auto p = tmp.write(std::string("bin/") + name, "#!/bin/sh\n");
    ::chmod(p.c_str(), 0755);
  }
  // Adds one reply per string, all with the same exit code, behind those already scripted for the
  // key.
  void on(const std::string& key, std::vector<std::string> outs, int code = 0) {
    for (auto& o : outs) replies[key].push_back(FakeProcessRunner::exited(code, o));
  }
  // Scripts a single reply with empty standard output and the text on standard error, as a failing
  // program would give.
  void on_err(const std::string& key, std::string err, int code) {
    replies[key].push_back(FakeProcessRunner::exited(code, "", err));
  }
  // The real program behind "env LC_ALL=C /abs/prog args...".
  Call unwrap(const ProcessSpec& s) const {
    // These expectations sit in unwrap so that they cover the commands of every test that uses the
    // runner, not just those that inspect calls.
    EXPECT_EQ(s.program, (tmp / "bin" / "env").native());
    // With null input, a program that tries to ask a question reads end of file instead of
    // waiting.
    EXPECT_EQ(s.stdin_mode, StdinMode::Null);
    // Skips the NAME=value words that env takes first. The check for a leading slash stops the
    // scan at the program path even if that path contains an equals sign.
    std::size_t i = 0;
    while (i < s.args.size() && s.args[i].find('=') != std::string::npos && s.args[i][0] != '/') ++i;
    // The C locale keeps program output in English, which the parsing of words such as "Mute: yes"
    // depends on.
    EXPECT_EQ(s.args.at(0), "LC_ALL=C");
    Call c;
    EXPECT_TRUE(s.args.at(i).starts_with((tmp / "bin").native())) << s.args.at(i);
    c.program = fs::path(s.args.at(i)).filename();
    c.args.assign(s.args.begin() + static_cast<long>(i) + 1, s.args.end());
    return c;
  }
  // Unwraps the recorded requests again, in the order they were made.
  std::vector<Call> calls() const {
    std::vector<Call> out;
    for (const auto& s : runner.calls()) out.push_back(unwrap(s));
    return out;
  }
};

// PulseAudio counts 65536 as full volume, so 19660 is 30% and 49152 in the next sample is 75%.
const std::string kPactlVol30 =
    "Volume: front-left: 19660 /  30% / -31.37 dB,   front-right: 19660 /  30% / -31.37 dB\n        balance 0.00";
const std::string kPactlVol75 =
    "Volume: front-left: 49152 /  75% / -7.50 dB,   front-right: 49152 /  75% / -7.50 dB\n        balance 0.00";

TEST(LinuxAudio, PactlReadsChangesAndReadsBack) {
  // Both programs are installed but only pactl has replies, so the test passes only if pactl is
  // preferred.
  LinuxBench b({"pactl", "wpctl"});
  // The 30% of the second reading comes from this script, not from the set command.
  b.on("pactl get-sink-volume", {kPactlVol75, kPactlVol30});
  b.on("pactl get-sink-mute", {"Mute: no", "Mute: no"});
  b.on("pactl set-sink-volume", {""});
  auto got = set_output_volume(*b.tools, 30);
  ASSERT_TRUE(got.ok()) << got;
  EXPECT_EQ(*got,
            "Volume set to 30% (was 75%). Verified by reading it back. Ask Tovali to set it back to 75% anytime.");
  auto calls = b.calls();
  // Volume and mute are read, the volume is set, then both are read again: two, one and two calls.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"get-sink-volume", "@DEFAULT_SINK@"}));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"get-sink-mute", "@DEFAULT_SINK@"}));
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{"set-sink-volume", "@DEFAULT_SINK@", "30%"}));
  EXPECT_EQ(calls[3].args[0], "get-sink-volume");
}

TEST(LinuxAudio, MarkerLinesForEachAnswer) {
  struct Row {
    std::string name;
    std::function<void(LinuxBench&)> script;
    AudioMode mode;
    std::optional<std::string> marker;  // none: no output
    ToolEnd end = ToolEnd::Exited;
  };
  // The markers show how a reason is chosen. Only the first line of standard error is used, so
  // "more" is dropped in the no-server row; when standard error is empty, as for the odd mute
  // word, the exit code is given instead. A timeout leaves no text at all, only the end state.
  const std::vector<Row> rows = {
      {"get",
       [](LinuxBench& b) {
         b.on("pactl get-sink-volume", {kPactlVol30});
         b.on("pactl get-sink-mute", {"Mute: yes"});
       },
       AudioMode::Get, "TOVALI_AUDIO before=30 after=30 muteBefore=True muteAfter=True"},
      {"mute",
       [](LinuxBench& b) {
         b.on("pactl get-sink-volume", {kPactlVol30});
         b.on("pactl get-sink-mute", {"Mute: no", "Mute: yes"});
         b.on("pactl set-sink-mute", {""});
       },
       AudioMode::Mute, "TOVALI_AUDIO before=30 after=30 muteBefore=False muteAfter=True"},
      {"no server",
       [](LinuxBench& b) { b.on_err("pactl get-sink-volume", "Connection failure: Connection refused\nmore", 1); },
       AudioMode::Set, "TOVALI_AUDIO_ERROR no default audio device (Connection failure: Connection refused)"},
      {"refused change",
       [](LinuxBench& b) {
         b.on("pactl get-sink-volume", {kPactlVol30});
         b.on("pactl get-sink-mute", {"Mute: no"});
         b.on_err("pactl set-sink-volume", "Failure: Access denied", 1);
       },
       AudioMode::Set, "TOVALI_AUDIO_ERROR the sound server refused the change (Failure: Access denied)"},
      {"odd mute word",
       [](LinuxBench& b) {
         b.on("pactl get-sink-volume", {kPactlVol30});
         b.on("pactl get-sink-mute", {"Stumm: ja"});
       },
       AudioMode::Get, "TOVALI_AUDIO_ERROR could not read the mute state (pactl exited with code 0)"},
      {"hangs", [](LinuxBench& b) { b.replies["pactl get-sink-volume"] = {FakeProcessRunner::timed_out()}; },
       AudioMode::Get, std::nullopt, ToolEnd::TimedOut},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A new bench per row, since replies and their counters would otherwise carry over.
    LinuxBench b({"pactl"});
    r.script(b);
    // The level 40 goes to every row, but the get and mute rows still expect 30, so those modes
    // must not apply it.
    auto o = b.tools->audio(r.mode, 40);
    EXPECT_EQ(o.end, r.end);
    EXPECT_EQ(o.text, r.marker);
  }
}

TEST(LinuxAudio, WpctlWhenPactlIsMissingAndNothingWhenBothAre) {
  LinuxBench b({"wpctl"});
  // wpctl gives level and mute state in one line, so each reading takes one call and the set
  // command is the second of three. 0.40 becomes 40, and the [MUTED] suffix becomes True.
  b.on("wpctl get-volume", {"Volume: 0.40", "Volume: 0.25 [MUTED]"});
  b.on("wpctl set-volume", {""});
  auto o = b.tools->audio(AudioMode::Set, 25);
  EXPECT_EQ(o.text, "TOVALI_AUDIO before=40 after=25 muteBefore=False muteAfter=True");
  EXPECT_EQ(b.calls()[1].args, (std::vector<std::string>{"set-volume", "@DEFAULT_AUDIO_SINK@", "25%"}));

  LinuxBench none({});
  EXPECT_EQ(none.tools->audio(AudioMode::Get, 0).end, ToolEnd::NotStarted);
  EXPECT_EQ(read_output_volume(*none.tools).error().message, "The sound server did not respond. Nothing was changed.");
  // A missing program is noticed before the runner is asked, so no request is recorded.
  EXPECT_TRUE(none.runner.calls().empty());
}

TEST(LinuxAudio, DeviceNamesFromTheServerOrTheKernel) {
  LinuxBench b({"pactl"});
  // Only the Description values are listed, in server order; the internal name "null" must not
  // appear.
  b.on("pactl list", {"Sink #0\n\tState: SUSPENDED\n\tName: null\n\tDescription: Null Output\nSink #1\n\tDescription: "
                      "Built-in Audio Analog Stereo\n"});
  EXPECT_EQ(list_audio_devices(*b.tools).value_or(""), "Null Output\nBuilt-in Audio Analog Stereo");
  LinuxBench k({});
  // Without pactl the names come from the kernel's card list: the text after " - " on the card's
  // first line. The indented second line adds no device.
  k.tmp.write(
      "proc/asound/cards",
      " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n                      HDA Intel PCH at 0xf7f10000 irq 32\n");
  EXPECT_EQ(list_audio_devices(*k.tools).value_or(""), "HDA Intel PCH");
  LinuxBench n({});
  EXPECT_EQ(list_audio_devices(*n.tools).error().message, "Could not list audio devices.");
}

TEST(LinuxBrightness, BacklightClass) {
  {
    LinuxBench b({});
    // With no backlight directory the tool reports a marker of its own rather than an error text.
    EXPECT_EQ(b.tools->brightness(40).text, "TOVALI_BRIGHTNESS_NONE");
  }
  {
    // Written straight to the class file when brightnessctl is not there.
    LinuxBench b({});
    // The percentage is relative to the maximum: 700 of 1000 reads as 70%, and a request for 40%
    // writes 400.
    b.tmp.write("sys/class/backlight/intel_backlight/max_brightness", "1000\n");
    b.tmp.write("sys/class/backlight/intel_backlight/brightness", "700\n");
    auto got = set_screen_brightness(*b.tools, 40);
    ASSERT_TRUE(got.ok()) << got;
    EXPECT_EQ(*got, "Brightness set to 40% (was 70%). Verified by reading it back.");
    EXPECT_EQ(b.tmp.read("sys/class/backlight/intel_backlight/brightness"), "400");
  }
  {
    LinuxBench b({"brightnessctl"});
    // Half of 15 is 7.5, which is rounded up to the 8 in the command. The current level is found
    // in actual_brightness, as this device has no brightness file.
    b.tmp.write("sys/class/backlight/acpi_video0/max_brightness", "15");
    b.tmp.write("sys/class/backlight/acpi_video0/actual_brightness", "15");
    b.on("brightnessctl --device=acpi_video0", {""});
    auto o = b.tools->brightness(50);
    EXPECT_EQ(b.calls().at(0).args, (std::vector<std::string>{"--device=acpi_video0", "set", "8"}));
    // The fake command leaves the file at 15, so the reading after the change still gives 100. The
    // marker reports what was read, not what was asked for.
    EXPECT_EQ(o.text, "TOVALI_BRIGHTNESS before=100 after=100");
  }
  {
    LinuxBench b({"brightnessctl"});
    b.tmp.write("sys/class/backlight/x/max_brightness", "10");
    b.tmp.write("sys/class/backlight/x/brightness", "5");
    // The program's own error text is passed on to the user.
    b.on_err("brightnessctl --device=x", "Can't modify brightness: Permission denied", 1);
    EXPECT_EQ(set_screen_brightness(*b.tools, 50).error().message,
              "Brightness: Can't modify brightness: Permission denied. Nothing was changed.");
  }
}

TEST(LinuxTheme, ColorSchemeAndTheStockThemeTwin) {
  LinuxBench b({"gsettings"});
  // The replies are the colour scheme, the GTK theme, and the colour scheme read back. 'default'
  // counts as light, and the quotes gsettings prints are removed.
  b.on("gsettings get", {"'default'", "'Adwaita'", "'prefer-dark'"});
  b.on("gsettings set", {""});
  auto got = set_windows_theme(*b.tools, true);
  ASSERT_TRUE(got.ok()) << got;
  EXPECT_EQ(*got,
            "Desktop theme set to dark (was light). Verified in the desktop settings; some apps update on restart.");
  auto calls = b.calls();
  // Get and set the scheme, get and set the GTK theme, then read the scheme back.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[1].args,
            (std::vector<std::string>{"set", "org.gnome.desktop.interface", "color-scheme", "prefer-dark"}));
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{"get", "org.gnome.desktop.interface", "gtk-theme"}));
  EXPECT_EQ(calls[3].args,
            (std::vector<std::string>{"set", "org.gnome.desktop.interface", "gtk-theme", "Adwaita-dark"}));

  // A theme the user chose is left alone; a schema that is missing changes nothing.
  LinuxBench c({"gsettings"});
  // 'Arc' is not the stock theme, so the second set is left out and four calls remain. In the
  // marker 0 is dark and 1 is light.
  c.on("gsettings get", {"'prefer-dark'", "'Arc'", "'default'"});
  c.on("gsettings set", {""});
  EXPECT_EQ(c.tools->theme(false).text, "TOVALI_THEME before=0 after=1");
  EXPECT_EQ(c.calls().size(), 4u);
  LinuxBench d({"gsettings"});
  d.on_err("gsettings get", "No such schema", 1);
  EXPECT_EQ(set_windows_theme(*d.tools, true).error().message, "Theme change did not complete. Nothing was changed.");
  // The first failed read ends the attempt, so no set command is sent.
  EXPECT_EQ(d.calls().size(), 1u);
}

TEST(LinuxPower, ProfilesAsPlans) {
  LinuxBench b({"powerprofilesctl"});
  // The profile names come back as Windows power scheme lines, so the shared code can treat both
  // systems alike: performance is shown as High performance, balanced as Balanced.
  b.on("powerprofilesctl get", {"balanced", "performance"});
  b.on("powerprofilesctl set", {""});
  auto got = switch_power_plan(*b.tools, "performance");
  ASSERT_TRUE(got.ok()) << got;
  EXPECT_EQ(
      *got,
      "Power plan switched to High performance. Verified: Power Scheme GUID: 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c  "
      "(High performance) Original was: Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced)");
  EXPECT_EQ(b.calls()[1].args, (std::vector<std::string>{"set", "performance"}));

  LinuxBench r({"powerprofilesctl"});
  r.on("powerprofilesctl get", {"balanced"});
  r.on_err("powerprofilesctl set", "", 1);
  EXPECT_EQ(switch_power_plan(*r.tools, "power_saver").error().message,
            "This Linux system would not switch the power plan. Nothing was changed.");
  // The action's power_saver is spelled with a hyphen for powerprofilesctl.
  EXPECT_EQ(r.calls()[1].args, (std::vector<std::string>{"set", "power-saver"}));

  LinuxBench none({});
  EXPECT_EQ(query_power_plan(*none.tools).error().message, "Could not read the active power plan.");
  // A missing program and a refused change give the same message.
  EXPECT_EQ(switch_power_plan(*none.tools, "balanced").error().message,
            "This Linux system would not switch the power plan. Nothing was changed.");
}

TEST(LinuxNetwork, DnsFlushAndPing) {
  LinuxBench b({"resolvectl", "ping"});
  b.on("resolvectl flush-caches", {""});
  EXPECT_TRUE(flush_dns_cache(*b.tools).ok());
  LinuxBench refused({"resolvectl"});
  // The text from resolvectl stays out of the message, unlike the brightness error.
  refused.on_err("resolvectl flush-caches",
                 "Failed to flush caches: Unit dbus-org.freedesktop.resolve1.service not found.", 1);
  EXPECT_EQ(flush_dns_cache(*refused.tools).error().message, "DNS flush did not complete.");

  // The first argument is -n, so that is the key. The average is the second of the four rtt
  // values; 0.05 is shown as 0 ms.
  b.on("ping -n",
       {"4 packets transmitted, 4 received, 0% packet loss, time 3004ms\nrtt min/avg/max/mdev = "
        "0.03/0.05/0.07/0.01 ms"},
       0);
  auto got = run_ping_test(*b.tools, "127.0.0.1");
  EXPECT_EQ(*got,
            "Ping test (4 packets to 127.0.0.1): average 0 ms, packet loss 0%. Connection looks healthy on this test.");
  // The "--" ends the options, so a host that starts with a dash cannot be taken for one.
  EXPECT_EQ(b.calls().back().args, (std::vector<std::string>{"-n", "-c", "4", "-w", "9", "--", "127.0.0.1"}));
  // ping stops by itself after 9 seconds, one second before the runner's limit, so it can still
  // print its summary when packets are lost.
  EXPECT_EQ(b.runner.calls().back().limit, std::chrono::milliseconds(10000));
}

TEST(LinuxDrivers, CardDriverAndNewestPackages) {
  LinuxBench b({});
  // The id is upper case here and lower case in pci.ids, so matching must ignore case. 1002
  // selects the vendor line, and 73BF the indented device line beneath it.
  b.tmp.write("sys/class/drm/card0/device/uevent", "DRIVER=amdgpu\nPCI_CLASS=30000\nPCI_ID=1002:73BF\n");
  // A connector sits beside the card in the same directory but has no device data, and must not be
  // taken for a card.
  b.tmp.write("sys/class/drm/card0-DP-1/status", "connected");
  b.tmp.write("proc/sys/kernel/osrelease", "6.1.0-28-amd64\n");
  b.tmp.write("pci.ids",
              "# comment\n1000  Broadcom\n\t0001  Other\n1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
              "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n1003  Next\n");
  // Only install and upgrade lines count; status and remove lines are passed over. Of the four
  // that remain, the newest three are given, newest first, so a is dropped. The architecture is
  // cut from the name, and the last field is the new version.
  b.tmp.write("dpkg.log",
              "2026-12-01 10:00:00 install a:amd64 <none> 1.0\n2026-12-02 10:00:00 status installed a:amd64 1.0\n"
              "2026-12-03 10:00:00 upgrade b:amd64 1.0 1.1\n2026-12-04 10:00:00 upgrade c:all 2 3\n"
              "2026-12-05 10:00:00 remove d:amd64 1 <none>\n2026-12-06 10:00:00 install e:amd64 <none> 5\n");
  auto got = query_driver_updates(*b.tools);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got,
            "gpu=Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
            "driverVersion=amdgpu 6.1.0-28-amd64\n"
            "update=e 5 2026-12-06\nupdate=c 3 2026-12-04\nupdate=b 1.1 2026-12-03");
  // The error appears only when nothing could be found: no card and no package log.
  LinuxBench none({});
  EXPECT_EQ(query_driver_updates(*none.tools).error().message, "Could not read driver/update info.");
}

TEST(LinuxWindows, SettingsPanelsAppsAndMissingPrograms) {
  LinuxBench b({"gnome-control-center", "gnome-system-monitor", "gnome-calculator"});
  // Page names are mapped to panel names: powersleep opens power, while sound keeps its name.
  ASSERT_TRUE(b.tools->open_settings_page("powersleep").ok());
  ASSERT_TRUE(b.tools->open_settings_page("sound").ok());
  ASSERT_TRUE(b.tools->open_task_manager().ok());
  ASSERT_TRUE(open_allowed_app(*b.tools, "calculator").ok());
  // Windows are opened through the launcher, which gets the program path directly, without env in
  // front.
  auto calls = b.launcher.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].program, (b.tmp / "bin" / "gnome-control-center").native());
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"power"}));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"sound"}));
  EXPECT_EQ(calls[2].program, (b.tmp / "bin" / "gnome-system-monitor").native());
  EXPECT_EQ(calls[3].program, (b.tmp / "bin" / "gnome-calculator").native());

  LinuxBench none({});
  // The message names both the app that was asked for and the program looked for, here paint and
  // pinta.
  EXPECT_EQ(open_allowed_app(*none.tools, "paint").error().message,
            "Could not open paint — it may not be installed. (pinta is not installed: No such file or directory (os "
            "error 2))");
  EXPECT_EQ(none.tools->open_task_manager().error().message,
            "gnome-system-monitor is not installed: No such file or directory (os error 2)");
  EXPECT_TRUE(none.launcher.calls().empty());
}

}  // namespace
}  // namespace tovali
