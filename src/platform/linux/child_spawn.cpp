/*
 * Starts programs directly through posix_spawn and collects their exit status. A pid from
 * `spawn_quiet` belongs to just one of the two waiters, since a child can be reaped only once:
 * `reap_in_background` discards the result, while `wait_exit_code` polls up to a limit and then
 * kills.
 */
#include "platform/linux/child_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/util/files.h"

extern char** environ;

namespace tovali::linux_impl {

Result<int> spawn_quiet(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail(os_error_text(EINVAL));
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts a session of its own, so a desktop program it opens is
  // not tied to our terminal or process group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so the failure text comes from `rc`, not errno.
  int rc = ::posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(os_error_text(rc));
  return static_cast<int>(pid);
}

void reap_in_background(int pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::optional<int> wait_exit_code(int pid, std::chrono::milliseconds limit) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + limit;
  // Doubles after each poll up to a cap (2, 4, 8, 16, 32, then 50 ms), so a quick child is noticed
  // early and a slow one costs few wakeups.
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    if (r < 0 && errno != EINTR) return std::nullopt;
    // Tested after the poll, so even a zero limit looks at the child once.
    if (clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so a blocking wait will do; without it the killed child would
      // stay a zombie.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::nullopt;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace tovali::linux_impl
