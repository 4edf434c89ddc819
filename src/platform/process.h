#pragma once
// Child processes. Every child is started directly from an argument vector,
// never through a shell, so no argument is ever re-parsed.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tovali {

// Error codes of ProcessRunner::run and Launcher::launch; the error's
// message is the operating system's text for the failure.
inline constexpr std::string_view kProcessStartFailed = "process-start";
inline constexpr std::string_view kProcessWaitFailed = "process-wait";

enum class StdinMode { Inherit, Null };
enum class StderrMode { Capture, Discard };

struct ProcessSpec {
  std::string program;            // a path, or a bare name looked up on PATH
  std::vector<std::string> args;  // each passed as one argument
  StdinMode stdin_mode = StdinMode::Inherit;
  StderrMode stderr_mode = StderrMode::Capture;
  // None: wait until the child ends, however long that takes.
  std::optional<std::chrono::milliseconds> limit;
};

enum class ProcessEnd { Exited, Signaled, TimedOut };

struct ProcessOutcome {
  ProcessEnd end = ProcessEnd::Exited;
  int exit_code = 0;       // when Exited
  int signal = 0;          // when Signaled
  std::string out;         // raw bytes of standard output
  std::string err;         // raw bytes of standard error (empty when discarded)
  bool truncated = false;  // a stream passed the capture cap; the excess was dropped
  // The system's text when reading a pipe failed; the streams then hold
  // what was read before the failure.
  std::optional<std::string> read_error;
};

// Runs one child to its end or its limit. Blocks the calling thread; safe to
// call from many threads at once (each call owns its child and pipes). When
// the limit passes, the child's whole process group is killed and reaped
// before the call returns with ProcessEnd::TimedOut and the output read so
// far. Errors carry one of the codes above.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  [[nodiscard]] virtual Result<ProcessOutcome> run(const ProcessSpec& spec) = 0;
};

// Starts a program and does not wait for it; the child is still reaped when
// it ends. Returns once the program has been started (or failed to start).
// Any thread.
class Launcher {
 public:
  virtual ~Launcher() = default;
  [[nodiscard]] virtual Result<void> launch(const std::string& program, const std::vector<std::string>& args) = 0;
};

// Stand-ins for a host that has not wired real processes: every start fails
// with a clear sentence instead of crashing on a null service.
inline constexpr std::string_view kNoProcessesText = "Starting programs is not available in this build of Tovali.";

class UnavailableProcessRunner final : public ProcessRunner {
 public:
  Result<ProcessOutcome> run(const ProcessSpec&) override {
    return fail(std::string(kNoProcessesText), std::string(kProcessStartFailed));
  }
};

class UnavailableLauncher final : public Launcher {
 public:
  Result<void> launch(const std::string&, const std::vector<std::string>&) override {
    return fail(std::string(kNoProcessesText), std::string(kProcessStartFailed));
  }
};

}  // namespace tovali
