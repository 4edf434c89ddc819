/*
 * Drives run() with a host that records its steps instead of touching the system, and checks the
 * order of start-up and the exit code for each way it can end. One name in fail_at breaks the step
 * of that name, and the last recorded call then shows where run() stopped.
 */
#include "core/wiring/run.h"

#include <gtest/gtest.h>

#include <pthread.h>

namespace tovali {
namespace {

class RecordingHost : public RunHost {
 public:
  std::vector<std::string> calls;
  bool first_copy = true;
  std::optional<std::string> fail_at;
  bool context_throws = false;
  std::size_t context_stack = 0;
  int loop_code = 0;

  // Records the name before it fails, so a broken step is still the last entry in calls.
  Result<void> step(const std::string& name) {
    calls.push_back(name);
    if (fail_at == name) return fail(name + " broke");
    return ok();
  }
  Result<bool> register_single_instance(OnSecond) override {
    TOVALI_TRY(step("single_instance"));
    return first_copy;
  }
  Result<void> register_autostart(const std::vector<std::string>& args) override {
    EXPECT_EQ(args, std::vector<std::string>{"--minimized"});
    return step("autostart");
  }
  Result<void> register_notifications() override { return step("notifications"); }
  Result<void> register_opener() override { return step("opener"); }
  Result<void> register_dialogs() override { return step("dialogs"); }
  // Returns nothing, so a fault here can only be reported by throwing. The stack size is read from
  // the thread that makes this call, which shows whether run() moved the work to a thread with a
  // larger stack.
  void build_context() override {
    calls.push_back("context");
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &context_stack);
    pthread_attr_destroy(&attr);
    if (context_throws) throw std::runtime_error("bad asset table");
  }
  Result<void> build_application() override { return step("build"); }
  // Setup runs inside the loop, hence "setup" after "loop" in the record. When it fails, the loop
  // still returns 0, so run() has to remember the failure itself to end with the fatal code.
  int run_event_loop(std::function<Result<void>()> setup) override {
    calls.push_back("loop");
    if (!setup().ok()) return 0;
    return loop_code;
  }
  void on_second_instance(const std::vector<std::string>&, const std::string&) override {}
  Result<void> setup() override { return step("setup"); }
};

TEST(Run, RegistersInOrderAndBuildsContextOnceOnA8MiBStack) {
  RecordingHost host;
  EXPECT_EQ(run(host), 0);
  // Comparing the whole list also catches a step that runs twice, such as a second context.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"single_instance", "autostart", "notifications", "opener", "dialogs",
                                                  "context", "build", "loop", "setup"}));
  EXPECT_GE(host.context_stack, kContextStackBytes);
}

TEST(Run, FatalPathsEndWith101AndOtherCopiesWith0) {
  struct Row {
    const char* name;
    std::function<void(RecordingHost&)> arrange;
    int code;
    // Proves that nothing ran after the stop: with "opener" broken, "dialogs" must not appear.
    const char* last_call;
  };
  std::vector<Row> rows = {
      {"second copy hands over", [](RecordingHost& h) { h.first_copy = false; }, 0, "single_instance"},
      {"context fault", [](RecordingHost& h) { h.context_throws = true; }, kFatalExitCode, "context"},
      {"build fails", [](RecordingHost& h) { h.fail_at = "build"; }, kFatalExitCode, "build"},
      {"plug-in fails", [](RecordingHost& h) { h.fail_at = "opener"; }, kFatalExitCode, "opener"},
      {"setup fails", [](RecordingHost& h) { h.fail_at = "setup"; }, kFatalExitCode, "setup"},
      {"quit from the tray", [](RecordingHost& h) { h.loop_code = 0; }, 0, "setup"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingHost host;
    row.arrange(host);
    // Capture has to start before run() and be collected after it in each row, or the text of one
    // row would leak into the next.
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(host), row.code);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(host.calls.back(), row.last_call);
    if (std::string(row.name) == "build fails") {
      EXPECT_EQ(err, "error while running Tovali: build broke\n");
    }
    if (std::string(row.name) == "context fault") {
      EXPECT_NE(err.find("context failed during creation"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tovali
