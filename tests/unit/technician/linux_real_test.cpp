// The Linux layer against real services: a private sound server with a
// null sink, a keyfile settings backend and ping to the loopback address.
// Each test skips when its programs are not installed.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "core/technician/tools.h"
#include "core/wiring/make_app.h"
#include "daemons.h"
#include "fixture.h"
#include "platform/linux/linux_system_tools.h"
#include "platform/linux/posix_process.h"

namespace tovali::tech_test {
namespace {

// Each test builds a RealTools, whose tools start real programs with a few extra environment
// entries, then calls the shared tool functions. A result is checked by its exact sentence and,
// for most changes, by a second look that does not pass through the tools: pactl on the server or
// the keyfile on disk. The environment entries steer the child programs to the test's own server
// or settings directory, so that server or directory is created first and must outlive the calls.
struct RealTools {
  PosixProcessRunner runner;
  PosixLauncher launcher;
  // Stays below runner and launcher: members are built in declaration order, and the constructor
  // passes both of them to tools.
  LinuxSystemTools tools;
  explicit RealTools(std::vector<std::string> env)
      : tools(runner, launcher, [&] {
          // Only extra_env is set; the other options keep their defaults, so the programs and
          // system files are the machine's own.
          LinuxSystemTools::Options o;
          o.extra_env = std::move(env);
          return o;
        }()) {}
};

TEST(RealAudio, VolumeChangesReadsBackAndRollsBack) {
  TestAudioServer server;
  if (!server.ready()) GTEST_SKIP() << "no PulseAudio server could be started";
  RealTools t({server.env()});
  auto before = read_output_volume(t.tools);
  ASSERT_TRUE(before.ok()) << before;
  // The fresh server starts at 100% and unmuted, which the "was 100%" text below relies on.
  EXPECT_EQ(*before, "Output volume: 100%");

  auto set = set_output_volume(t.tools, 30);
  ASSERT_TRUE(set.ok()) << set;
  EXPECT_EQ(*set,
            "Volume set to 30% (was 100%). Verified by reading it back. Ask Tovali to set it back to 100% anytime.");
  // pactl is asked directly, so a tool that reported success without changing the sink would fail
  // here. pactl pads the number to three places, hence two blanks before 30 and one before 100.
  EXPECT_NE(server.pactl("get-sink-volume @DEFAULT_SINK@").find("/  30% /"), std::string::npos)
      << server.pactl("get-sink-volume @DEFAULT_SINK@");

  // The rollback the outcome offers.
  ASSERT_TRUE(set_output_volume(t.tools, 100).ok());
  EXPECT_NE(server.pactl("get-sink-volume @DEFAULT_SINK@").find("/ 100% /"), std::string::npos);
}

TEST(RealAudio, MuteAndUnmute) {
  TestAudioServer server;
  if (!server.ready()) GTEST_SKIP() << "no PulseAudio server could be started";
  RealTools t({server.env()});
  auto m = set_output_mute(t.tools, true);
  ASSERT_TRUE(m.ok()) << m;
  EXPECT_EQ(*m, "Audio muted (was unmuted). Verified by reading it back.");
  EXPECT_NE(server.pactl("get-sink-mute @DEFAULT_SINK@").find("Mute: yes"), std::string::npos);
  // Muting leaves the level alone: the reading still says 100%, with the mute state added.
  EXPECT_EQ(*read_output_volume(t.tools), "Output volume: 100% (muted)");
  EXPECT_EQ(*set_output_mute(t.tools, false), "Audio unmuted (was muted). Verified by reading it back.");
  // value_or turns a failed listing into an empty string, so the search fails as a normal
  // expectation instead of reading a missing value.
  EXPECT_NE(list_audio_devices(t.tools).value_or("").find("Null Output"), std::string::npos);
}

TEST(RealAudio, NoServerMeansNothingChanged) {
  if (!executable("/usr/bin/pactl")) GTEST_SKIP() << "pactl is not installed";
  test::TempDir tmp;
  // Nothing listens at this path in a new temp directory, so pactl starts but cannot connect.
  RealTools t({"PULSE_SERVER=unix:" + (tmp / "no-such-socket").native()});
  auto got = set_output_volume(t.tools, 30);
  ASSERT_FALSE(got.ok());
  // Only the start and end are compared, because the reason in the brackets is pactl's own
  // wording.
  EXPECT_TRUE(got.error().message.starts_with("Sound server: no default audio device (")) << got.error().message;
  EXPECT_TRUE(got.error().message.ends_with("). Nothing was changed.")) << got.error().message;
}

TEST(RealAudio, ARunThroughTheCommandLogsTheRealChange) {
  TestAudioServer server;
  if (!server.ready()) GTEST_SKIP() << "no PulseAudio server could be started";
  RealTools t({server.env()});
  test::TempDir tmp;
  // The platform holds a plain pointer to t.tools, so t is declared before the app and is
  // destroyed after it.
  auto owner = make_app(Config{}, Platform{.system_tools = &t.tools});
  App& app = *owner;
  // Set before the first command, so the log count of one below does not depend on earlier runs.
  app.state.data_dir.set(tmp / "data");
  auto r = test::call(
      app, "run_technician_action",
      Json{{"actionId", "set_volume"}, {"mode", "automatic"}, {"approved", true}, {"plan", ""}, {"param", "30"}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["success"], true);
  EXPECT_EQ(r.value["plan"], "Set system volume");
  EXPECT_NE(server.pactl("get-sink-volume @DEFAULT_SINK@").find("/  30% /"), std::string::npos);
  auto log = test::call(app, "get_technician_log");
  ASSERT_EQ(log.value.size(), 1u);
  // The log entry must equal the whole returned value, not just its main fields.
  EXPECT_EQ(log.value[0], r.value);
}

TEST(RealTheme, KeyfileBackend) {
  if (!executable("/usr/bin/gsettings")) GTEST_SKIP() << "gsettings is not installed";
  test::TempDir tmp;
  // The keyfile backend stores settings under XDG_CONFIG_HOME, so the change lands in the temp
  // directory and the user's own desktop settings stay as they are.
  RealTools t(
      {"GSETTINGS_BACKEND=keyfile", "HOME=" + tmp.path().native(), "XDG_CONFIG_HOME=" + (tmp / "cfg").native()});
  auto dark = set_windows_theme(t.tools, true);
  // gsettings can be installed without the desktop schema. Only that message skips the test;
  // another error reaches the assertion below and fails.
  if (!dark.ok() && dark.error().message.starts_with("Theme change did not complete"))
    GTEST_SKIP() << "the desktop interface schema is not installed";
  ASSERT_TRUE(dark.ok()) << dark;
  EXPECT_EQ(*dark,
            "Desktop theme set to dark (was light). Verified in the desktop settings; some apps update on restart.");
  auto keyfile = read_file(tmp / "cfg" / "glib-2.0" / "settings" / "keyfile");
  ASSERT_TRUE(keyfile);
  EXPECT_NE(keyfile->find("color-scheme='prefer-dark'"), std::string::npos) << *keyfile;
  // With nothing stored yet, the GTK theme has its schema default, and the tool switches it along
  // with the colour scheme.
  EXPECT_NE(keyfile->find("gtk-theme='Adwaita-dark'"), std::string::npos) << *keyfile;
  EXPECT_EQ(*set_windows_theme(t.tools, false),
            "Desktop theme set to light (was dark). Verified in the desktop settings; some apps update on restart.");
}

TEST(RealNetwork, PingTheLoopbackAddress) {
  if (!executable("/usr/bin/ping") && !executable("/bin/ping")) GTEST_SKIP() << "ping is not installed";
  RealTools t({});
  auto got = run_ping_test(t.tools, "127.0.0.1");
  ASSERT_TRUE(got.ok()) << got;
  EXPECT_TRUE(got->starts_with("Ping test (4 packets to 127.0.0.1): average ")) << *got;
  // The average differs from run to run, so only the text around it is checked.
  EXPECT_TRUE(got->ends_with("ms, packet loss 0%. Connection looks healthy on this test.")) << *got;
}

}  // namespace
}  // namespace tovali::tech_test
