// The technician's readings and display changes on the Linux layer: one
// whole snapshot (/proc, /sys, statvfs, os-release, the display layer and a
// connect probe to a loopback listener), and one resolution change with its
// test, apply, read-back and keep on a private Xvfb.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "core/technician/display_modes.h"
#include "core/technician/snapshot.h"
#include "platform/linux/linux_system_info.h"
#include "platform/linux/randr_display.h"
#include "platform/linux/tcp_connect_probe.h"
#include "xvfb_randr.h"

namespace tovali {
namespace {

test::XvfbRandr& xvfb() {
  static test::XvfbRandr x(1920, 1080, {{1920, 1080, 60}, {1920, 1080, 75}, {1280, 720, 60}});
  return x;
}

std::uint16_t loopback_listener() {
  static int fd = [] {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s, 1024);
    return s;
  }();
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

void BM_LinuxSnapshot(benchmark::State& state) {
  const bool with_display = state.range(0) != 0;
  if (with_display && !xvfb().ok()) return state.SkipWithError(xvfb().why().c_str());
  RandrDisplayApi display(xvfb().display());
  LinuxSystemInfo info(with_display ? &display : nullptr);
  TcpConnectProbe probe;
  SnapshotSources src{info, probe, {"127.0.0.1", loopback_listener()}};
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    auto s = collect_system_snapshot(src, cancel, false, 0);
    if (!s.network_connect_ms) state.SkipWithError("probe failed");
    benchmark::DoNotOptimize(s);
  }
  state.SetLabel(with_display ? "with Xvfb display" : "no display");
}
BENCHMARK(BM_LinuxSnapshot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Alternates 1920x1080 and 1280x720 at 60Hz; each step is the whole order
// (read current, list modes, test, apply, read back, keep).
void BM_ResolutionChangeWithReadBack(benchmark::State& state) {
  if (!xvfb().ok()) return state.SkipWithError(xvfb().why().c_str());
  RandrDisplayApi api(xvfb().display());
  bool small = false;
  for (auto _ : state) {
    small = !small;
    auto r = small ? change_display_resolution(api, 1280, 720) : change_display_resolution(api, 1920, 1080);
    if (!r.ok()) return state.SkipWithError(r.error().message.c_str());
  }
}
BENCHMARK(BM_ResolutionChangeWithReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tovali

BENCHMARK_MAIN();
