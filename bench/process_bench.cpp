// Child-process costs: runner overhead for `true` against a bare
// posix_spawn + waitpid, how far past its limit a sleeping child is stopped,
// and one ClamAV file step with the real clamscan and a one-line database.

#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/shield/engines/clamav.h"
#include "core/shield/scan/scanner.h"
#include "platform/fake/fake_env.h"
#include "platform/linux/posix_process.h"
#include "platform/windows/timed_run.h"

extern char** environ;

namespace tovali {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

void BM_BareSpawnWait(benchmark::State& state) {
  char arg0[] = "true";
  char* argv[] = {arg0, nullptr};
  for (auto _ : state) {
    pid_t pid;
    if (::posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn failed");
    int st;
    ::waitpid(pid, &st, 0);
  }
}
BENCHMARK(BM_BareSpawnWait)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RunnerTrue(benchmark::State& state) {
  PosixProcessRunner runner(PosixProcessRunner::Options{.use_pidfd = state.range(0) == 1});
  ProcessSpec spec{.program = "true", .limit = 10s};
  for (auto _ : state) {
    auto r = runner.run(spec);
    if (!r.ok()) state.SkipWithError("run failed");
  }
  state.SetLabel(state.range(0) == 1 ? "pidfd" : "helper thread");
}
BENCHMARK(BM_RunnerTrue)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RunWithTimeoutEcho(benchmark::State& state) {
  PosixProcessRunner runner;
  for (auto _ : state) {
    auto r = run_with_timeout(runner, "echo", {"Result"}, 4000);
    if (!r) state.SkipWithError("no output");
  }
}
BENCHMARK(BM_RunWithTimeoutEcho)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Time from the limit to the call's return for a child that sleeps on:
// kill of the group plus reaping, with no polling interval to wait out.
void BM_KillPastLimit(benchmark::State& state) {
  PosixProcessRunner runner;
  const auto limit = std::chrono::milliseconds(state.range(0));
  ProcessSpec spec{.program = "sleep", .args = {"30"}, .limit = limit};
  double worst = 0, total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto r = runner.run(spec);
    double over = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start - limit).count();
    if (!r.ok() || r->end != ProcessEnd::TimedOut) state.SkipWithError("not timed out");
    worst = std::max(worst, over);
    total += over;
  }
  state.counters["overshoot_ms_mean"] = total / static_cast<double>(state.iterations());
  state.counters["overshoot_ms_max"] = worst;
}
BENCHMARK(BM_KillPastLimit)->Arg(100)->Arg(300)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// A scratch folder with the EICAR test file (assembled at run time), a clean
// file, a one-line hash database and a clamscan wrapper that uses it.
struct ClamavFixture {
  fs::path dir, infected, clean, wrapper;
  ClamavFixture() {
    dir = fs::temp_directory_path() / ("tovali-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string sample = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
    sample += "EICAR-STANDARD-";
    sample += "ANTIVIRUS-TEST-FILE!$H+H*";
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(sample.data(), sample.size(), md, &n, EVP_md5(), nullptr);
    char hex[3];
    std::string md5;
    for (unsigned i = 0; i < n; ++i) {
      std::snprintf(hex, sizeof hex, "%02x", md[i]);
      md5 += hex;
    }
    std::ofstream(dir / "test.hdb") << md5 << ":" << sample.size() << ":Tovali.Bench.Sample\n";
    std::ofstream(infected = dir / "sample.com") << sample;
    std::ofstream(clean = dir / "clean.txt") << "nothing here\n";
    std::ofstream(wrapper = dir / "clamscan")
        << "#!/bin/sh\nexec /usr/bin/clamscan -d '" << (dir / "test.hdb").string() << "' \"$@\"\n";
    ::chmod(wrapper.c_str(), 0755);
  }
  ~ClamavFixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_ClamavCheckFile(benchmark::State& state) {
  if (!fs::exists("/usr/bin/clamscan")) {
    state.SkipWithError("clamscan not installed");
    return;
  }
  ClamavFixture fx;
  PosixProcessRunner runner;
  FakeEnv env{{"TOVALI_CLAMAV_PATH", fx.wrapper.string()}};
  if (state.range(0) == 0) env.set("TOVALI_CLAMAV", "off");
  ClamavContext ctx{env, runner};
  const fs::path& file = state.range(1) ? fx.infected : fx.clean;
  for (auto _ : state) benchmark::DoNotOptimize(clamav_check_file(ctx, file));
  state.SetLabel(std::string(state.range(0) ? "clamav on" : "clamav off") +
                 (state.range(1) ? ", detected" : ", clean"));
}
BENCHMARK(BM_ClamavCheckFile)->Args({1, 0})->Args({1, 1})->Args({0, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

// One whole file scan with the ClamAV step on (real clamscan, test
// database) against the same scan without it.
void BM_ScanPathClamav(benchmark::State& state) {
  if (!fs::exists("/usr/bin/clamscan")) {
    state.SkipWithError("clamscan not installed");
    return;
  }
  ClamavFixture fx;
  PosixProcessRunner runner;
  FakeEnv env{{"TOVALI_CLAMAV_PATH", fx.wrapper.string()}};
  ScanOptions options;
  if (state.range(0)) options.clamav = clamav_scan_step(env, runner);
  const fs::path& file = state.range(1) ? fx.infected : fx.clean;
  for (auto _ : state) benchmark::DoNotOptimize(scan_path(file, options));
  state.SetLabel(std::string(state.range(0) ? "clamav on" : "clamav off") +
                 (state.range(1) ? ", test file" : ", clean"));
}
BENCHMARK(BM_ScanPathClamav)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace tovali

BENCHMARK_MAIN();
