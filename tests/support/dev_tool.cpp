/*
 * Runs one command in a fresh tovali-dev process and gathers what it leaves behind. invoke_dev
 * builds the argument list and environment, sends both output streams to files in the temporary
 * folder, waits through run_tool_to_end, and only then reads those files back into a DevReply.
 */
#include "support/dev_tool.h"

#include <cstdlib>
#include <iostream>

#include "support/spawn.h"
#include "util/files.h"

namespace tovali::test {
namespace fs = std::filesystem;

fs::path dev_tool() {
  // The variable wins; otherwise the folder comes from the running executable's own link in /proc,
  // so the working directory does not matter.
  if (const char* dir = std::getenv("TOVALI_TEST_BIN_DIR")) return fs::path(dir) / "tovali-dev";
  return fs::read_symlink("/proc/self/exe").parent_path() / "tovali-dev";
}

DevReply invoke_dev(const TempDir& tmp, const std::string& name, const Json& args,
                    const std::vector<std::string>& options, const std::vector<std::string>& extra_env,
                    std::optional<std::uint64_t> file_size_limit) {
  fs::path out = tmp / "reply.json", err = tmp / "stderr.txt";
  std::string bin = dev_tool().string(), data = (tmp / "data").string(), json = to_compact_json(args);
  std::vector<std::string> argv = {bin, "invoke", "--data-dir", data};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(name);
  argv.push_back(json);
  // The tool's own view of home and the user folders stays inside the test.
  std::vector<std::string> env = {"HOME=" + (tmp / "home").string(), "XDG_CONFIG_HOME=" + (tmp / "cfg").string()};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  DevReply r;
  ToolEnd end = run_tool_to_end(
      argv,
      {.env = env, .own_user_folders = true, .stdout_to = out, .stderr_to = err, .file_size_limit = file_size_limit});
  r.exit_code = end.exit_code;
  r.signal = end.signal;
  r.log = read_file(err).value_or("");
  auto text = read_file(out);
  if (text) {
    auto parsed = parse_json(*text);
    // Output that is not JSON leaves value as it was default-made, so a test then has the exit
    // code, signal and log to go by.
    if (parsed.ok()) r.value = *parsed;
  }
  std::cout << "$ tovali-dev invoke " << name << " '" << json << "'\n" << (text ? *text : "<no output>\n");
  return r;
}

}  // namespace tovali::test
