#pragma once
// Runs a program of the build (tovali-dev, say) as its own process and
// waits for it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovali::test {

struct SpawnOptions {
  // NAME=value pairs set for the program, over the inherited ones.
  std::vector<std::string> env;
  // Drop the inherited HOME and XDG_ variables, so the program's view of
  // the user's folders is only what `env` gives it.
  bool own_user_folders = false;
  std::optional<std::filesystem::path> stdout_to, stderr_to;  // else /dev/null
  // RLIMIT_FSIZE for the program, in bytes, with SIGXFSZ at its default
  // (a write past it ends a program that does not ignore the signal).
  std::optional<std::uint64_t> file_size_limit;
};

struct ToolEnd {
  int exit_code = -1;  // -1 when it did not exit by itself
  int signal = 0;      // the signal that ended it, if one did
};

// How the program ended; exit_code -1 and no signal when it could not start.
ToolEnd run_tool_to_end(const std::vector<std::string>& argv, const SpawnOptions& options);

// Returns the exit code, or -1 when the program could not start or did not
// end by itself.
int run_tool(const std::vector<std::string>& argv, const SpawnOptions& options);

}  // namespace tovali::test
