#pragma once
#include "platform/process.h"

namespace tovali {

class PosixProcessRunner final : public ProcessRunner {
 public:
  struct Options {
    // Wait for the child through a pidfd. When false (or when the kernel
    // refuses pidfds) a helper thread waits instead; the result is the same.
    bool use_pidfd = true;
  };
  PosixProcessRunner() : PosixProcessRunner(Options{}) {}
  explicit PosixProcessRunner(Options options);
  Result<ProcessOutcome> run(const ProcessSpec& spec) override;

 private:
  Options opt_;
};

// Standard input from /dev/null, output and errors inherited; each child is
// reaped by a small detached thread when it ends.
class PosixLauncher final : public Launcher {
 public:
  PosixLauncher();
  Result<void> launch(const std::string& program, const std::vector<std::string>& args) override;
};

// Puts SIGCHLD back to its default when it is ignored (a disposition that
// survives exec from a careless parent): ignoring it makes the kernel reap
// children itself, and their exit status would be lost.
void ensure_sigchld_not_ignored();

}  // namespace tovali
