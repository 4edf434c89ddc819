// The snapshot and device-profile commands through `tovali-dev invoke`, the
// whole start-up in its own process: once on this machine's Linux layer
// (real memory and disks, displays on a private Xvfb, the probe against a
// loopback listener), once in the Windows form with scripted programs.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "support/dev_tool.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "xvfb_randr.h"

namespace tovali {
namespace {

// A loopback port that accepts connections for the life of the object.
class Listener {
 public:
  // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname reads
  // it back. If bind, listen or getsockname fails, port_ stays 0, which the test asserts against.
  // Nothing calls accept: the kernel completes handshakes from the backlog, which is enough for a
  // connect to succeed.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Rounds to the nearest MiB by adding half a MiB before the division, to match the snapshot's
// figure exactly. 1536 kB gives (1572864 + 524288) / 1048576 = 2, while 1535 kB gives 1.
std::uint64_t meminfo_total_mb() {
  auto text = read_file("/proc/meminfo").value_or("");
  auto at = text.find("MemTotal:");
  // The label is nine characters long. stoull skips the padding after it and stops at the unit
  // that follows the number.
  std::uint64_t kb = std::stoull(text.substr(at + 9));
  return (kb * 1024 + 512 * 1024) / (1024 * 1024);
}

// The returned options hold only the path, so tmp must outlive each invocation that uses them.
std::vector<std::string> config_option(const test::TempDir& tmp, const std::string& backend) {
  auto path = tmp.write("config.json", R"({"AI_BACKEND_BASE_URL":")" + backend + R"("})");
  return {"--config", path.string()};
}

TEST(DevInvokeLinux, SnapshotAndProfileRoundTripOnThisMachine) {
  // The display assertions below are worked out from these three modes, so change them together.
  test::XvfbRandr xvfb(1920, 1080, {{1920, 1080, 60}, {1920, 1080, 75}, {1280, 720, 60}});
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.why();
  test::TempDir tmp;
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  // The probe gets an address that accepts connections, which is why networkConnectMs must be a
  // number further down.
  const auto opts = config_option(tmp, "http://127.0.0.1:" + std::to_string(listener.port()));
  const std::vector<std::string> env = {"DISPLAY=" + xvfb.display()};

  auto snap = test::invoke_dev(tmp, "get_system_snapshot", Json::object(), opts, env);
  ASSERT_EQ(snap.exit_code, 0);
  const Json& s = snap.value;
  EXPECT_EQ(s["os"], "linux");
  EXPECT_EQ(s["cpuCores"].get<std::uint64_t>(), static_cast<std::uint64_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
  // Memory and disk as the kernel reports them (the disk may move a little between the two readings).
  EXPECT_EQ(s["ramTotalMb"].get<std::uint64_t>(), meminfo_total_mb());
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs("/", &vfs), 0);
  // Adding 1 << 19 is half a MiB and the shift by 20 divides by one MiB, the same rounding as for
  // memory. The 128-bit product keeps blocks times fragment size from overflowing on a huge disk.
  EXPECT_EQ(s["diskTotalMb"].get<std::uint64_t>(),
            (static_cast<unsigned __int128>(vfs.f_blocks) * vfs.f_frsize + (1 << 19)) >> 20);
  EXPECT_LE(s["ramUsedMb"].get<std::uint64_t>(), s["ramTotalMb"].get<std::uint64_t>());
  EXPECT_EQ(s["displays"], Json::parse(R"(["1920x1080"])"));
  EXPECT_FALSE(s["topProcesses"].empty());
  EXPECT_TRUE(s["networkConnectMs"].is_number_unsigned()) << s;
  // Only the count is checked here. The Windows form expects one more, with its probe failing.
  EXPECT_EQ(s["unavailable"].size(), 2u);
  EXPECT_EQ(s["cancelled"], false);

  // A refusal must show in the exit code and must also leave no profile file behind. This has to
  // run before the consented build, which creates that file.
  auto refused = test::invoke_dev(tmp, "build_device_profile", Json::parse(R"({"consent":false})"), opts, env);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(tmp / "data" / "device-profile.json"));

  auto built = test::invoke_dev(tmp, "build_device_profile", Json::parse(R"({"consent":true})"), opts, env);
  ASSERT_EQ(built.exit_code, 0);
  const Json& p = built.value;
  EXPECT_EQ(p["os"], "linux");
  // The profile comes from a later process than the snapshot, so only a figure that stays put
  // between the two, such as total memory, can be compared for equality.
  EXPECT_EQ(p["ramTotalMb"], s["ramTotalMb"]);
  ASSERT_EQ(p["displays"].size(), 1u);
  // The three modes collapse to two rates and two resolutions, each listed once and in ascending
  // order, although 1280x720 was given last.
  EXPECT_EQ(p["displays"][0], Json::parse(R"({"name":"screen","device":"screen","primary":false,"width":1920,
      "height":1080,"refreshHz":60,"supportedRefreshHz":[60,75],"supportedResolutions":["1280x720","1920x1080"]})"));
  // The highest supported rate, 75, is above the current 60, so the display rule fires, and it
  // comes first in the list.
  EXPECT_EQ(
      p["adaptations"][0],
      "Display 1920x1080 supports up to 75Hz but is running 60Hz — Tovali can offer to set 75Hz with your approval "
      "(likely FPS cap).");
  // Which other applications are found depends on the machine, so only the last entry is fixed.
  EXPECT_EQ(p["detectedApps"].back(), "settings");

  // Each invocation is a new process, so an equal result must have come from the stored file.
  // After the delete, reading gives null and a second delete gives false rather than an error.
  auto got = test::invoke_dev(tmp, "get_device_profile", Json::object(), opts, env);
  ASSERT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.value, p);
  EXPECT_EQ(test::invoke_dev(tmp, "delete_device_profile", Json::object(), opts, env).value, Json(true));
  EXPECT_EQ(test::invoke_dev(tmp, "get_device_profile", Json::object(), opts, env).value, Json(nullptr));
  EXPECT_EQ(test::invoke_dev(tmp, "delete_device_profile", Json::object(), opts, env).value, Json(false));
}

TEST(DevInvokeWindowsForm, ScriptedProgramsGiveTheSameRoundTrip) {
  test::TempDir tmp;
  Json rules = Json::array();
  // Appends one scripted answer: the program it applies to, the text to look for and the output to
  // give back.
  auto rule = [&](const char* program, const char* contains, std::string out) {
    Json r = Json::object();
    r["program"] = program;
    r["contains"] = contains;
    r["stdout"] = std::move(out);
    rules.push_back(std::move(r));
  };
  // The figures are picked to trigger rules in the profile: 32768 MB is exactly the 32 GB limit,
  // 50000 of 1000000 MB is 5% free, and the GPU name selects the NVIDIA line.
  rule("powershell", "Win32_OperatingSystem",
       "osVersion=Microsoft Windows 11 Pro 10.0.22631\ncpu=AMD Ryzen 7 5800X\nramTotalMB=32768\nramUsedMB=9000\n"
       "diskTotalMB=1000000\ndiskFreeMB=50000\nuptimeSecs=5000\ngpu=NVIDIA GeForce RTX 3060\ndisplay=2560x1440\n");
  // Each row is name, CPU and memory separated by bars. The first row must come out as
  // topProcesses[0].
  rule("powershell", "Get-Process", "chrome|812.5|1400\nexplorer|44|120\n");
  rule("powershell", "Win32_SoundDevice", "Realtek High Definition Audio\nNVIDIA High Definition Audio\n");
  rule("powercfg", "", "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced)");
  const auto rules_file = tmp.write("rules.json", to_pretty_json(rules));
  auto opts = config_option(tmp, "http://127.0.0.1:1");  // nothing listens: the probe fails
  // The rules file is the value of this flag, so the two must stay next to each other and in this
  // order.
  opts.push_back("--windows-form");
  opts.push_back(rules_file.string());

  // This DISPLAY names no usable X server, so the display data must come from the scripted output
  // even on a machine with a desktop.
  auto snap = test::invoke_dev(tmp, "get_system_snapshot", Json::object(), opts, {"DISPLAY=:none"});
  ASSERT_EQ(snap.exit_code, 0);
  EXPECT_EQ(snap.value["os"], "windows");
  EXPECT_EQ(snap.value["ramTotalMb"], 32768);
  EXPECT_EQ(snap.value["topProcesses"][0], Json::parse(R"({"name":"chrome","cpu":812.5,"memoryMb":1400.0})"));
  // A failed probe gives null, not zero, and the snapshot as a whole still succeeds.
  EXPECT_EQ(snap.value["networkConnectMs"], Json(nullptr));
  EXPECT_EQ(snap.value["unavailable"].size(), 3u);

  auto built =
      test::invoke_dev(tmp, "build_device_profile", Json::parse(R"({"consent":true})"), opts, {"DISPLAY=:none"});
  ASSERT_EQ(built.exit_code, 0);
  const Json& p = built.value;
  // With no display to enumerate, the entry is built from the snapshot's 2560x1440. Its rate is 0
  // and its lists are empty, and so no refresh-rate line appears among the adaptations below.
  EXPECT_EQ(p["displays"], Json::parse(R"([{"name":"Display","device":"","primary":true,"width":2560,"height":1440,
      "refreshHz":0,"supportedRefreshHz":[],"supportedResolutions":[]}])"));
  EXPECT_EQ(p["audioDevices"], Json::parse(R"(["Realtek High Definition Audio","NVIDIA High Definition Audio"])"));
  EXPECT_EQ(p["powerPlan"], "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced)");
  EXPECT_EQ(p["detectedApps"], Json::parse(R"(["settings"])"));
  // The whole list is compared, so the order counts too: memory, disk, GPU, then the Windows line.
  // The Balanced plan adds nothing.
  EXPECT_EQ(p["adaptations"], Json::parse(R"([
    "32 GB+ RAM: memory is unlikely to be the bottleneck; Tovali will look at CPU/GPU/thermals first.",
    "Disk under 10% free: updates and games may fail; Tovali will flag storage first.",
    "NVIDIA GPU detected: driver checks via NVIDIA app/GeForce; Tovali reads driver version for staleness.",
    "Windows tools adapted: native refresh-rate/resolution change, volume/mute, brightness (laptops), theme, power plan."])"));
  EXPECT_EQ(test::invoke_dev(tmp, "get_device_profile", Json::object(), opts).value, p);
  EXPECT_EQ(test::invoke_dev(tmp, "delete_device_profile", Json::object(), opts).value, Json(true));
  EXPECT_EQ(test::invoke_dev(tmp, "get_device_profile", Json::object(), opts).value, Json(nullptr));
}

}  // namespace
}  // namespace tovali
