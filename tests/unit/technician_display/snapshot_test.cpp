// The snapshot: inventory and process parsing, the collector's order and
// cancel checks through the PowerShell form, the connect probe on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include "core/app/app.h"
#include "core/technician/snapshot.h"
#include "platform/fake/fake_process.h"
#include "platform/linux/tcp_connect_probe.h"
#include "platform/windows/powershell_system_info.h"

namespace tovali {
namespace {

// One leading plus is accepted, but no minus, spaces or other bases. The upper bound is exact:
// 18446744073709551615 parses, and one more yields nullopt instead of wrapping to 0.
TEST(InventoryNumber, AcceptsOnlyPlainUnsigned64BitDecimals) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> rows = {
      {"16384", 16384},
      {"+16384", 16384},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"16 384", std::nullopt},
      {" 16384", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
      {"\xd9\xa1", std::nullopt},  // ARABIC-INDIC DIGIT ONE is not an ASCII digit
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(parse_inventory_u64(text), want) << text;
}

// One text packs many line rules together: carriage returns, a repeated key, a line without an
// equals sign, padded keys and rejected numbers. A bad line affects only its own field.
TEST(Inventory, ReadsKeysValuesAndDisplayRules) {
  SystemSnapshot s;
  apply_inventory(
      "osVersion=Microsoft Windows 11 Pro 10.0.22631=x\r\n"
      "cpu=\n"
      "ramTotalMB=+16384\n"
      "ramUsedMB=-1\n"
      "diskTotalMB=16 384\n"
      "diskFreeMB=99999999999999999999\n"
      "uptimeSecs=3600\n"
      "uptimeSecs=7200\n"
      "no equals sign here\n"
      "\t gpu \u00a0=  NVIDIA GeForce RTX 3060 \n"
      "display=1920x\n",
      s);
  // The line splits at its first equals sign, so a later one stays in the value, while the
  // carriage return is removed.
  EXPECT_EQ(s.os_version, "Microsoft Windows 11 Pro 10.0.22631=x");
  EXPECT_EQ(s.cpu_model, "");  // present and empty: the empty text, not null
  EXPECT_EQ(s.ram_total_mb, 16384u);
  // A number that does not parse leaves its field empty and not zero, so a bad reading cannot pass
  // for a real one.
  EXPECT_EQ(s.ram_used_mb, std::nullopt);
  EXPECT_EQ(s.disk_total_mb, std::nullopt);
  EXPECT_EQ(s.disk_free_mb, std::nullopt);
  EXPECT_EQ(s.uptime_secs, 7200u);  // the last of a repeated key
  // Both sides are trimmed, and for the key this includes the tab and the no-break space.
  EXPECT_EQ(s.gpu_model, "NVIDIA GeForce RTX 3060");
  // A display needs something before the "x" but nothing after it, so "1920x" is kept while
  // "x1080" below is dropped.
  EXPECT_EQ(s.displays, std::vector<std::string>{"1920x"});

  for (const char* display : {"display=x", "display=x1080", "osVersion=only"}) {
    SystemSnapshot t;
    apply_inventory(display, t);
    EXPECT_TRUE(t.displays.empty()) << display;
    EXPECT_EQ(t.gpu_model, std::nullopt);  // a missing key is null
  }
}

// A line needs at least three fields, and those after the third are ignored. A number that does
// not parse empties only its own field, so the process stays in the list.
TEST(TopProcessLine, SplitsAtBarsAndReadsFloats) {
  struct Row {
    std::string line;
    std::optional<TopProcess> want;
  };
  // Fields are not trimmed: " Idle" keeps its space and "1 " is not a number. Signs, exponents, a
  // bare leading or trailing point and the infinity words are accepted; hexadecimal and a decimal
  // comma are not.
  const std::vector<Row> rows = {
      {"chrome|123.4|512", TopProcess{"chrome", 123.4, 512}},
      {"a|b", std::nullopt},
      {"", std::nullopt},
      {"svchost|not a number|40", TopProcess{"svchost", std::nullopt, 40}},
      {"x|1|2|extra|more", TopProcess{"x", 1, 2}},
      {" Idle|0|0", TopProcess{" Idle", 0, 0}},
      {"||", TopProcess{"", std::nullopt, std::nullopt}},
      {"p|+1.5e2|-3", TopProcess{"p", 150, -3}},
      {"p|1 |2", TopProcess{"p", std::nullopt, 2}},
      {"p|INF|infinity", TopProcess{"p", HUGE_VAL, HUGE_VAL}},
      {"p|.5|5.", TopProcess{"p", 0.5, 5}},
      {"p|1e|e5", TopProcess{"p", std::nullopt, std::nullopt}},
      {"p|1,5|0x10", TopProcess{"p", std::nullopt, std::nullopt}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(parse_top_process_line(row.line), row.want);
  }
  // NaN does not compare equal to itself, so this line cannot be a row in the table above and is
  // checked with isnan.
  auto n = parse_top_process_line("p|NaN|nan");
  ASSERT_TRUE(n && n->cpu && n->memory_mb);
  EXPECT_TRUE(std::isnan(*n->cpu));
  // Not-finite floats are written as null.
  EXPECT_EQ(to_compact_json(to_json(*n)), R"({"name":"p","cpu":null,"memoryMb":null})");
  EXPECT_EQ(to_compact_json(to_json(TopProcess{"p", HUGE_VAL, 0.1})), R"({"name":"p","cpu":null,"memoryMb":0.1})");
}

// The host comes out in lower case and without the IPv6 brackets, and an https address without a
// port gets 443. Text that is not an address gives an empty host, which the collector takes as
// nothing to probe.
TEST(ProbeTarget, TakesTheHostAndAnyPortTheAddressNames) {
  const std::vector<std::pair<std::string, ProbeTarget>> rows = {
      {"https://api.example.test", {"api.example.test", 443}},
      {"https://API.Example.test/v1/", {"api.example.test", 443}},
      {"http://127.0.0.1:8123", {"127.0.0.1", 8123}},
      {"http://[::1]:9000/x", {"::1", 9000}},
      {"https://[::1]", {"::1", 443}},
      {"not a url", {"", 443}},
  };
  for (const auto& [url, want] : rows) EXPECT_EQ(connect_probe_target(url), want) << url;
}

// A PowerShell form whose two scripts are answered by the fake runner.
struct WindowsForm {
  // Must stay ahead of info, which is initialised with a reference to it; members are built in the
  // order of their declaration.
  FakeProcessRunner runner;
  PowerShellSystemInfo info{runner};
  std::atomic<bool> cancel{false};
  // An empty optional makes the script fail to start, which differs from a script that runs and
  // prints nothing.
  std::optional<std::string> inventory_out;
  std::optional<std::string> processes_out;
  bool cancel_during_inventory = false;

  // Records each target and returns a fixed answer without touching the network; an empty answer
  // stands for a failed connection.
  struct Probe final : ConnectProbe {
    std::vector<ProbeTarget> calls;
    std::optional<std::uint64_t> answer = 12;
    std::optional<std::uint64_t> connect_ms(const std::string& host, std::uint16_t port,
                                            std::chrono::seconds) override {
      calls.push_back({host, port});
      return answer;
    }
  } probe;

  WindowsForm() {
    // The handler keeps a pointer to this object, so the form has to stay where it was built for
    // as long as the runner is used.
    runner.respond = [this](const ProcessSpec& spec) -> Result<ProcessOutcome> {
      // The script is the last argument. Whatever is not the inventory script is answered as the
      // process list.
      const bool inventory = spec.args.back() == kSnapshotInventoryScript;
      // The flag is raised while the inventory is being answered and its output is still returned,
      // so the collector first sees the cancel after a complete first step.
      if (inventory && cancel_during_inventory) cancel = true;
      const auto& out = inventory ? inventory_out : processes_out;
      if (!out) return FakeProcessRunner::start_failure();
      return FakeProcessRunner::exited(0, *out);
    };
  }
  ProbeTarget target{"127.0.0.1", 4443};
  SystemSnapshot collect() {
    SnapshotSources src{info, probe, target};
    // The fixed flag and time are the protection state and the collection time, which keeps the
    // JSON below reproducible.
    return collect_system_snapshot(src, cancel, true, 1700000000);
  }
};

// Checks the whole normal run: two separate PowerShell calls in a fixed order, one probe, and the
// exact JSON that results.
TEST(CollectSnapshot, RunsTheTwoScriptsThenProbes) {
  WindowsForm w;
  w.inventory_out =
      "osVersion=Microsoft Windows 11 Pro 10.0.22631\ncpu=AMD Ryzen 7\nramTotalMB=32768\n"
      "ramUsedMB=12000\ndiskTotalMB=953000\ndiskFreeMB=400000\nuptimeSecs=86400\ngpu=Radeon\n"
      "display=2560x1440\n";
  // The last line has no bars, so it is left out and two processes remain.
  w.processes_out = "chrome|812.5|1400\r\nexplorer|44|120\r\nbroken line\r\n";
  auto s = w.collect();

  const auto calls = w.runner.calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& [call, script] : {std::pair{calls[0], kSnapshotInventoryScript}, {calls[1], kTopProcessesScript}}) {
    EXPECT_EQ(call.program, "powershell");
    EXPECT_EQ(call.args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", std::string(script)}));
    EXPECT_EQ(call.limit, std::chrono::milliseconds(8000));
  }
  // Pins the length of both scripts, so an edit that adds or removes a character has to be made
  // here as well.
  EXPECT_EQ(kSnapshotInventoryScript.size(), 685u);
  EXPECT_EQ(kTopProcessesScript.size(), 165u);
  ASSERT_EQ(w.probe.calls.size(), 1u);
  EXPECT_EQ(w.probe.calls[0], (ProbeTarget{"127.0.0.1", 4443}));

  // Compares the full text, which fixes the field order and the number forms: process figures are
  // floating point and print as 1400.0, while the inventory figures are integers. The core count
  // comes from the machine running the test.
  EXPECT_EQ(to_pretty_json(to_json(s)), R"({
  "collectedAtSecs": 1700000000,
  "os": "windows",
  "osVersion": "Microsoft Windows 11 Pro 10.0.22631",
  "cpuModel": "AMD Ryzen 7",
  "cpuCores": )" + std::to_string(std::thread::hardware_concurrency()) +
                                            R"(,
  "ramTotalMb": 32768,
  "ramUsedMb": 12000,
  "diskTotalMb": 953000,
  "diskFreeMb": 400000,
  "uptimeSecs": 86400,
  "gpuModel": "Radeon",
  "displays": [
    "2560x1440"
  ],
  "topProcesses": [
    {
      "name": "chrome",
      "cpu": 812.5,
      "memoryMb": 1400.0
    },
    {
      "name": "explorer",
      "cpu": 44.0,
      "memoryMb": 120.0
    }
  ],
  "networkConnectMs": 12,
  "protectionOn": true,
  "unavailable": [
    "GPU temperature / VRAM use / clock speeds: not available in Phase 1",
    "CPU temperature: not available in Phase 1"
  ],
  "cancelled": false
})");
}

// Neither output is set, so both scripts fail to start. The core count and the probe do not depend
// on PowerShell, so one is still filled in and the other still runs.
TEST(CollectSnapshot, PowerShellMissingStillProbes) {
  WindowsForm w;
  w.probe.answer = std::nullopt;
  auto s = w.collect();
  EXPECT_EQ(s.os, "windows");
  EXPECT_TRUE(s.cpu_cores.has_value());
  EXPECT_EQ(s.os_version, std::nullopt);
  EXPECT_EQ(s.ram_total_mb, std::nullopt);
  EXPECT_TRUE(s.displays.empty());
  EXPECT_TRUE(s.top_processes.empty());
  EXPECT_EQ(w.probe.calls.size(), 1u);
  EXPECT_EQ(s.unavailable,
            (std::vector<std::string>{std::string(kUnavailableGpuText), std::string(kUnavailableCpuTempText),
                                      std::string(kUnavailableNetworkText)}));
}

// "Could not measure" only when a probe ran and failed: a build without an
// AI backend address measures nothing and says nothing about being offline.
TEST(CollectSnapshot, NetworkEntryOnlyWhenTheProbeRanAndFailed) {
  struct Row {
    const char* name;
    ProbeTarget target;
    std::optional<std::uint64_t> answer;
    std::size_t probes;
    bool network_entry;
  };
  // The first and second rows end with the same empty time and differ only in the number of
  // probes, which is what decides about the network entry.
  const std::vector<Row> rows = {
      {"no backend address", {"", 443}, std::nullopt, 0, false},
      {"probe failed", {"127.0.0.1", 4443}, std::nullopt, 1, true},
      {"probe answered", {"127.0.0.1", 4443}, 7, 1, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    WindowsForm w;
    w.target = r.target;
    w.probe.answer = r.answer;
    auto s = w.collect();
    EXPECT_EQ(w.probe.calls.size(), r.probes);
    EXPECT_EQ(s.network_connect_ms, r.answer);
    std::vector<std::string> want{std::string(kUnavailableGpuText), std::string(kUnavailableCpuTempText)};
    if (r.network_entry) want.emplace_back(kUnavailableNetworkText);
    EXPECT_EQ(s.unavailable, want);
  }
}

// The cancel arrives during the first of the three steps. The other two are skipped, and the
// snapshot is still returned with what it has, marked as cancelled.
TEST(CollectSnapshot, CancelDuringInventorySkipsProcessesAndProbe) {
  WindowsForm w;
  w.inventory_out = "ramTotalMB=8192\n";
  w.processes_out = "chrome|1|1\n";
  w.cancel_during_inventory = true;
  auto s = w.collect();
  EXPECT_EQ(w.runner.calls().size(), 1u);  // the process list never ran
  EXPECT_TRUE(w.probe.calls.empty());
  EXPECT_EQ(s.ram_total_mb, 8192u);  // what was read before the cancel stays
  EXPECT_TRUE(s.top_processes.empty());
  EXPECT_EQ(s.network_connect_ms, std::nullopt);
  EXPECT_TRUE(s.cancelled);
  EXPECT_EQ(s.unavailable.size(), 2u);  // no network entry for a cancelled run
}

// Starts with a cancel left over from before and shows that the task resets it, since otherwise
// the run would stop early.
TEST(SnapshotTask, ClearsAnEarlierCancelAndReadsProtection) {
  FakeProcessRunner runner;
  PowerShellSystemInfo info{runner};
  Platform p;
  p.processes = &runner;
  p.system_info = &info;
  // The fakes are declared before the app because the platform holds plain pointers to them, and
  // so they outlive it.
  App app(Config{.ai_backend_base_url = "http://127.0.0.1:1"}, p);
  app.state.cancel_requested = true;
  app.state.watcher_running.set(true);
  app.state.settings.with([](Settings& s) { s.watcher_enabled = false; });
  auto s = system_snapshot_task(app);
  EXPECT_FALSE(s.cancelled);
  EXPECT_FALSE(s.protection_on);  // the thread runs, but the watcher is switched off
  // Both scripts ran, so the old cancel did not cut the run short.
  EXPECT_EQ(runner.calls().size(), 2u);
  app.state.settings.with([](Settings& s) { s.watcher_enabled = true; });
  // With the watcher thread still marked as running, enabling the setting is enough; protection
  // needs both.
  EXPECT_TRUE(system_snapshot_task(app).protection_on);
}

TEST(ConnectProbe, TimesALoopbackListenerAndFailsOnAClosedPort) {
  // A real listener on loopback lets the probe be timed without any outside network.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  // The port stays zero, so the system picks a free one at bind and the test cannot clash with a
  // port in use.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nothing calls accept: the kernel completes the handshake for connections waiting in the
  // backlog, which is all a connect probe needs.
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  // Reads back the port that was chosen; it arrives in network byte order and is converted below.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const auto port = ntohs(addr.sin_port);

  TcpConnectProbe probe;
  auto ms = probe.connect_ms("127.0.0.1", port, std::chrono::seconds(3));
  ASSERT_TRUE(ms.has_value());
  EXPECT_LT(*ms, 3000u);
  ::close(fd);  // nothing listens there now: refused
  EXPECT_EQ(probe.connect_ms("127.0.0.1", port, std::chrono::seconds(3)), std::nullopt);
  // The compiled-in default address lies under .invalid: no lookup is made.
  EXPECT_EQ(probe.connect_ms("api.tovali.INVALID.", 443, std::chrono::seconds(3)), std::nullopt);
}

}  // namespace
}  // namespace tovali
