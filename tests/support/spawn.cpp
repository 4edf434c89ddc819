/*
 * Starts a program with its own environment and output files, then blocks until it ends and
 * reports its exit code or signal. Without a size limit it uses posix_spawn; with one it forks,
 * and exec_limited sets the limit in the child before execve. The argument and environment arrays
 * are built before either start, so the forked child need not allocate. A failed fork, posix_spawn
 * or wait gives the default ToolEnd.
 */
#include "support/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

extern char** environ;

namespace tovali::test {
namespace {

// The child's side of a limited start: only async-signal-safe calls
// between fork and exec.
[[noreturn]] void exec_limited(char* const* argv, char* const* env, const char* out, const char* err,
                               std::uint64_t limit) {
  int o = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int e = ::open(err, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The dup2 copies do not carry O_CLOEXEC, so the standard streams survive execve while o and e
  // close.
  if (o < 0 || e < 0 || ::dup2(o, STDOUT_FILENO) < 0 || ::dup2(e, STDERR_FILENO) < 0) ::_exit(127);
  // An ignored signal and a blocked mask both outlive execve, so both are reset here; otherwise
  // passing the limit might not end the program.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGXFSZ, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct rlimit lim {
    static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)
  };
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(127);
  ::execve(argv[0], argv, env);
  ::_exit(127);
}

}  // namespace

ToolEnd run_tool_to_end(const std::vector<std::string>& argv, const SpawnOptions& options) {
  // cargv points into these copies, so args must stay unchanged until the program has started.
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  std::vector<std::string> own = options.env;
  std::vector<char*> env;
  for (auto& e : own) env.push_back(e.data());
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (options.own_user_folders && (v.starts_with("HOME=") || v.starts_with("XDG_"))) continue;
    bool replaced = false;
    // The compared prefix includes the "=", so an own "HOME=/x" replaces an inherited "HOME=/root"
    // but leaves "HOMEPAGE=y" in place.
    for (const auto& o : own)
      if (v.starts_with(o.substr(0, o.find('=') + 1))) replaced = true;
    if (!replaced) env.push_back(*e);
  }
  env.push_back(nullptr);

  std::string out = options.stdout_to ? options.stdout_to->string() : "/dev/null";
  std::string err = options.stderr_to ? options.stderr_to->string() : "/dev/null";
  pid_t pid = 0;
  if (options.file_size_limit) {
    // posix_spawn sets no resource limit: fork, then exec.
    pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) exec_limited(cargv.data(), env.data(), out.c_str(), err.c_str(), *options.file_size_limit);
  } else {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int started = ::posix_spawn(&pid, args[0].c_str(), &fa, nullptr, cargv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    if (started != 0) return {};
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return {};
  if (WIFSIGNALED(status)) return {.signal = WTERMSIG(status)};
  if (!WIFEXITED(status)) return {};
  // With a size limit, 127 can also mean that the child failed in its set-up or in execve.
  return {.exit_code = WEXITSTATUS(status)};
}

int run_tool(const std::vector<std::string>& argv, const SpawnOptions& options) {
  return run_tool_to_end(argv, options).exit_code;
}

}  // namespace tovali::test
