#pragma once
// `tovali-dev invoke --windows-form FILE`: the technician's Windows form on
// this machine, with every console program answered from a file instead of
// run. FILE is a JSON array of rules, tried in order:
//   {"program": "powershell", "contains": "Win32_OperatingSystem", "stdout": "..."}
// A rule matches a run of `program` whose arguments, joined by blanks, hold
// `contains` (optional); its `stdout` is the child's output (exit code 0). A
// run no rule matches fails to start, as a missing program does.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "util/result.h"

namespace tovali::dev {

struct ScriptedRule {
  std::string program;
  std::string contains;
  std::string out;
};

[[nodiscard]] Result<std::vector<ScriptedRule>> load_scripted_rules(const std::filesystem::path& file);

class ScriptedProcessRunner final : public ProcessRunner {
 public:
  explicit ScriptedProcessRunner(std::vector<ScriptedRule> rules) : rules_(std::move(rules)) {}
  Result<ProcessOutcome> run(const ProcessSpec& spec) override;

 private:
  std::vector<ScriptedRule> rules_;
};

}  // namespace tovali::dev
