#pragma once
// Starting helper programs without a shell, for the Linux opener and file
// manager services. Internal to the Linux platform library.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/util/result.h"

namespace tovali::linux_impl {

// Starts argv[0], looked up on PATH, with exactly these arguments. Standard
// input and output go to /dev/null so a child never writes into a reply
// printed on our own output. Returns the process id, or the system's text.
[[nodiscard]] Result<int> spawn_quiet(const std::vector<std::string>& argv);

// Reaps the child on a detached thread, so a program left running on its
// own never lingers as a zombie.
void reap_in_background(int pid);

// Waits at most `limit` for the child. Returns its exit code, or none when it
// ended by a signal or ran too long (it is then killed and reaped).
std::optional<int> wait_exit_code(int pid, std::chrono::milliseconds limit);

}  // namespace tovali::linux_impl
