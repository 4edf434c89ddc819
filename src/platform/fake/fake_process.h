#pragma once
#include <functional>
#include <mutex>
#include <vector>

#include "platform/process.h"

namespace tovali {

// A runner whose children are scripted: `respond` answers every run (by
// default every start fails with "No such file or directory"). Records the
// spec of every call, in order. Thread-safe.
class FakeProcessRunner final : public ProcessRunner {
 public:
  using Responder = std::function<Result<ProcessOutcome>(const ProcessSpec&)>;
  Responder respond;

  Result<ProcessOutcome> run(const ProcessSpec& spec) override;
  std::vector<ProcessSpec> calls() const;

  // Outcome helpers for responders.
  static ProcessOutcome exited(int code, std::string out = {}, std::string err = {});
  static ProcessOutcome timed_out();
  static Error start_failure(std::string text = "No such file or directory (os error 2)");

 private:
  mutable std::mutex mu_;
  std::vector<ProcessSpec> calls_;
};

// Records each launch; `fail_with` makes every launch fail with that text.
class FakeLauncher final : public Launcher {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> args;
  };
  std::optional<std::string> fail_with;

  Result<void> launch(const std::string& program, const std::vector<std::string>& args) override;
  std::vector<Call> calls() const;

 private:
  mutable std::mutex mu_;
  std::vector<Call> calls_;
};

}  // namespace tovali
