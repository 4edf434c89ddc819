// A read-only technician action on the Linux layer, end to end: the runner
// from its start (cancel flag, protection, baseline) through the tool's real
// programs to the repair-log entry written to disk. volume_query needs a
// sound server: run under scripts/with-test-audio.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/app/app.h"
#include "core/technician/runner.h"
#include "core/wiring/make_app.h"
#include "platform/linux/linux_system_tools.h"
#include "platform/linux/posix_process.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;

void BM_ReadOnlyAction(benchmark::State& state, const char* action_id) {
  PosixProcessRunner runner;
  PosixLauncher launcher;
  LinuxSystemTools tools(runner, launcher);
  fs::path dir = fs::temp_directory_path() / ("tovali-bench-tech-" + std::to_string(::getpid()));
  {
    auto owner = make_app(Config{}, Platform{.processes = &runner, .launcher = &launcher, .system_tools = &tools});
    App& app = *owner;
    app.state.data_dir.set(dir);
    const ApprovedAction action{find_action(action_id), NoParam{}};
    for (auto _ : state) {
      auto e = run_technician_action_task(app, action, "diagnostic", "");
      if (!e.success) {
        state.SkipWithError(e.outcome.c_str());
        break;
      }
      benchmark::DoNotOptimize(e);
    }
    state.SetLabel(
        app.state.technician_log.copy().empty() ? "" : app.state.technician_log.copy().front().outcome.substr(0, 40));
  }
  fs::remove_all(dir);
}
BENCHMARK_CAPTURE(BM_ReadOnlyAction, volume_query, "volume_query")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadOnlyAction, audio_devices_query, "audio_devices_query")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadOnlyAction, driver_update_query, "driver_update_query")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tovali

BENCHMARK_MAIN();
