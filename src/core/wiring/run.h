#pragma once
// The process's start: register the host's facilities in a fixed order,
// build the application context once on a thread with a large stack, build
// the application and hand the main thread to the event loop.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace tovali {

inline constexpr int kFatalExitCode = 101;
inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// What `run` drives; the GTK host implements it, tests use a recording fake.
class RunHost {
 public:
  virtual ~RunHost() = default;
  // Single instance. Returns false when another copy is running and has
  // been handed this launch: the process then ends with code 0.
  using OnSecond = std::function<void(std::vector<std::string> args, std::string cwd)>;
  virtual Result<bool> register_single_instance(OnSecond on_second) = 0;
  virtual Result<void> register_autostart(const std::vector<std::string>& launch_args) = 0;
  virtual Result<void> register_notifications() = 0;
  virtual Result<void> register_opener() = 0;
  virtual Result<void> register_dialogs() = 0;
  // Runs on the context thread; an exception is a fault of that thread.
  virtual void build_context() = 0;
  virtual Result<void> build_application() = 0;
  // Runs the event loop; `setup` is called once when it is ready, before any
  // event or command. Returns the exit code of the exit request.
  virtual int run_event_loop(std::function<Result<void>()> setup) = 0;
  virtual void on_second_instance(const std::vector<std::string>& args, const std::string& cwd) = 0;
  virtual Result<void> setup() = 0;
};

// Runs `fn` on a new thread with a `stack_bytes` stack and waits for it.
// Fails when the thread cannot be created or `fn` throws.
Result<void> run_on_large_stack(std::size_t stack_bytes, const std::function<void()>& fn);

// Returns the process exit code. Fatal paths write one line to stderr.
int run(RunHost& host);

}  // namespace tovali
