#include "support/dev_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "util/files.h"

extern char** environ;

namespace tovali::test {
namespace fs = std::filesystem;

fs::path dev_tool() {
  if (const char* dir = std::getenv("TOVALI_TEST_BIN_DIR")) return fs::path(dir) / "tovali-dev";
  return fs::read_symlink("/proc/self/exe").parent_path() / "tovali-dev";
}

DevReply invoke_dev(const TempDir& tmp, const std::string& name, const Json& args,
                    const std::vector<std::string>& options, const std::vector<std::string>& extra_env) {
  fs::path out = tmp / "reply.json";
  std::string bin = dev_tool().string(), data = (tmp / "data").string(), json = to_compact_json(args);
  std::vector<std::string> argv = {bin, "invoke", "--data-dir", data};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(name);
  argv.push_back(json);
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // The tool's own view of home and the user folders stays inside the test.
  std::vector<std::string> own = {"HOME=" + (tmp / "home").string(), "XDG_CONFIG_HOME=" + (tmp / "cfg").string()};
  own.insert(own.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> env;
  for (auto& e : own) env.push_back(e.data());
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("HOME=") && !std::string_view(*e).starts_with("XDG_")) env.push_back(*e);
  env.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  DevReply r;
  if (::posix_spawn(&pid, bin.c_str(), &fa, nullptr, cargv.data(), env.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  auto text = read_file(out);
  if (text) {
    auto parsed = parse_json(*text);
    if (parsed.ok()) r.value = *parsed;
  }
  std::cout << "$ tovali-dev invoke " << name << " '" << json << "'\n" << (text ? *text : "<no output>\n");
  return r;
}

}  // namespace tovali::test
