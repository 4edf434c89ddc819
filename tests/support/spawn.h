#pragma once
// Runs a program of the build (tovali-dev, say) as its own process and
// waits for it.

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
};

// Returns the exit code, or -1 when the program could not start or did not
// end by itself.
int run_tool(const std::vector<std::string>& argv, const SpawnOptions& options);

}  // namespace tovali::test
