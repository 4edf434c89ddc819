#pragma once
// A technician test bench: an App on a temporary data folder whose system
// tools are the Windows form over a fake runner, so every program, argument
// vector and script text is recorded, and whose replies a test scripts by
// program name.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/app/dispatcher.h"
#include "core/technician/runner.h"
#include "core/wiring/make_app.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_process.h"
#include "platform/fake/fake_state_writer.h"
#include "platform/fake/fake_system_info.h"
#include "platform/windows/windows_system_tools.h"
#include "support/call.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace tovali::tech_test {

inline constexpr std::int64_t kNow = 1700000000;

// The PowerShell script of a recorded call ("" for other programs).
inline std::string script_of(const ProcessSpec& s) {
  return s.program == "powershell" && s.args.size() >= 4 ? s.args.back() : std::string();
}

struct Bench {
  test::TempDir tmp;
  FakeClock clock = FakeClock::at_secs(kNow);
  FakeProcessRunner runner;
  FakeLauncher launcher;
  FakeStateWriter writer;
  // The snapshots around each action read nothing, so the runner sees only the tool's programs.
  FakeSystemInfo system_info;
  // Replies by program name; a program without one fails to start.
  std::map<std::string, std::function<Result<ProcessOutcome>(const ProcessSpec&)>> replies;
  WindowsSystemTools tools{runner, launcher};
  std::unique_ptr<App> owner;
  App& app;

  explicit Bench(bool with_data_dir = true)
      : owner(make_app(Config{.ping_target_address = "127.0.0.1"}, Platform{.clock = &clock,
                                                                            .processes = &runner,
                                                                            .launcher = &launcher,
                                                                            .state_writer = &writer,
                                                                            .system_tools = &tools,
                                                                            .system_info = &system_info})),
        app(*owner) {
    runner.respond = [this](const ProcessSpec& s) -> Result<ProcessOutcome> {
      auto it = replies.find(s.program);
      if (it == replies.end()) return FakeProcessRunner::start_failure();
      return it->second(s);
    };
    if (with_data_dir) app.state.data_dir.set(data());
  }
  void reply(const std::string& program, std::string out, int code = 0) {
    replies[program] = [out, code](const ProcessSpec&) -> Result<ProcessOutcome> {
      return FakeProcessRunner::exited(code, out);
    };
  }
  // Successive runs of `program` print these, the last one repeating.
  void replies_in_turn(const std::string& program, std::vector<std::string> outs) {
    auto n = std::make_shared<std::size_t>(0);
    replies[program] = [outs, n](const ProcessSpec&) -> Result<ProcessOutcome> {
      std::size_t i = std::min(*n, outs.size() - 1);
      ++*n;
      return FakeProcessRunner::exited(0, outs[i]);
    };
  }
  std::filesystem::path data() const { return tmp / "data"; }
  test::CallResult call(const std::string& name, const Json& args = Json::object()) {
    return test::call(app, name, args);
  }
  test::CallResult run_action(const std::string& id, const std::string& mode = "automatic", bool approved = true,
                              std::optional<std::string> param = std::nullopt, const std::string& plan = "") {
    Json a = {{"actionId", id}, {"mode", mode}, {"approved", approved}, {"plan", plan}};
    if (param) a["param"] = *param;
    return call("run_technician_action", a);
  }
};

}  // namespace tovali::tech_test
