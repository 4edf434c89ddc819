#include "support/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

extern char** environ;

namespace tovali::test {
int run_tool(const std::vector<std::string>& argv, const SpawnOptions& options) {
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
    for (const auto& o : own)
      if (v.starts_with(o.substr(0, o.find('=') + 1))) replaced = true;
    if (!replaced) env.push_back(*e);
  }
  env.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string out = options.stdout_to ? options.stdout_to->string() : "/dev/null";
  std::string err = options.stderr_to ? options.stderr_to->string() : "/dev/null";
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int started = ::posix_spawn(&pid, args[0].c_str(), &fa, nullptr, cargv.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  if (started != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace tovali::test
