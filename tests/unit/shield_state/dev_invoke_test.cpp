// The vault's whole road through `tovali-dev invoke` on a temporary data
// folder: each step is a fresh process running the full start-up, so every
// step also proves that the state files written by the one before load back.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "util/files.h"
#include "util/json.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tovali {
namespace {
namespace fs = std::filesystem;

// TOVALI_TEST_BIN_DIR wins when it is set; otherwise the tool is looked for beside the running
// test program, found through the /proc/self/exe link, so the working directory plays no part.
fs::path tool() {
  if (const char* dir = std::getenv("TOVALI_TEST_BIN_DIR")) return fs::path(dir) / "tovali-dev";
  return fs::read_symlink("/proc/self/exe").parent_path() / "tovali-dev";
}

// The defaults double as failure marks: exit_code stays -1 when the process could not be started
// or was ended by a signal, and value stays null when the output was not JSON.
struct Reply {
  int exit_code = -1;
  Json value;
};

// Options go between the data folder and the command name, and args travels as a single compact
// JSON argument. Calls with the same tmp share one data folder, which is how state passes from
// step to step.
Reply invoke(const test::TempDir& tmp, const std::string& name, const Json& args,
             const std::vector<std::string>& options = {}) {
  fs::path out = tmp / "reply.json";
  std::string bin = tool().string(), data = (tmp / "data").string(), json = to_compact_json(args);
  std::vector<std::string> argv = {bin, "invoke", "--data-dir", data};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(name);
  argv.push_back(json);
  // cargv and env hold bare pointers into argv, home and cfg, so those strings must stay alive and
  // unchanged until the spawn. Both arrays end in a null pointer, as posix_spawn requires.
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // The tool's own view of home and the user folders stays inside the test.
  std::string home = "HOME=" + (tmp / "home").string(), cfg = "XDG_CONFIG_HOME=" + (tmp / "cfg").string();
  std::vector<char*> env = {home.data(), cfg.data()};
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("HOME=") && !std::string_view(*e).starts_with("XDG_")) env.push_back(*e);
  env.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // O_TRUNC clears the reply of the previous call, which used the same file; without it a shorter
  // reply would keep the tail of a longer one.
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Reply r;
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

TEST(DevInvoke, ScanQuarantineRestoreDeleteRoundTrip) {
  if (!fs::exists(tool())) GTEST_SKIP() << "tovali-dev is not built next to the tests";
  test::TempDir tmp;
  fs::path file = tmp.write("home/Downloads/invoice.pdf.exe", "MZ pretend program");
  fs::path original = fs::canonical(file);

  auto scanned = invoke(tmp, "scan_file", {{"path", file.string()}});
  // Tested before the exit code, so that a build without the scanner skips instead of failing.
  if (scanned.value == "The file scanner is not part of this build.") GTEST_SKIP() << "no file scanner in this build";
  ASSERT_EQ(scanned.exit_code, 0);
  EXPECT_EQ(scanned.value["path"], file.string());
  EXPECT_EQ(scanned.value["fileName"], "invoice.pdf.exe");

  auto q = invoke(tmp, "quarantine_path", {{"path", file.string()}});
  ASSERT_EQ(q.exit_code, 0);
  std::string id = q.value["id"];
  EXPECT_EQ(q.value["originalPath"], original.string());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(tmp / "data/quarantine" / id));

  auto listed = invoke(tmp, "get_quarantine", Json::object());
  ASSERT_EQ(listed.exit_code, 0);
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value[0], q.value);

  auto restored = invoke(tmp, "restore_quarantine", {{"id", id}});
  ASSERT_EQ(restored.exit_code, 0);
  EXPECT_EQ(restored.value, original.string());
  EXPECT_EQ(read_file(file), "MZ pretend program");

  auto again = invoke(tmp, "quarantine_path", {{"path", file.string()}});
  ASSERT_EQ(again.exit_code, 0);
  auto deleted = invoke(tmp, "delete_quarantine", {{"id", again.value["id"]}});
  ASSERT_EQ(deleted.exit_code, 0);
  EXPECT_EQ(deleted.value, nullptr);
  EXPECT_TRUE(fs::is_empty(tmp / "data/quarantine"));
  EXPECT_EQ(invoke(tmp, "get_quarantine", Json::object()).value, Json::array());

  // The first id has no item by now, even if both quarantines fell in the same second and shared
  // it: one was restored, the other deleted.
  auto missing = invoke(tmp, "restore_quarantine", {{"id", id}});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.value, "Quarantine item not found");

  std::string audit = read_file(tmp / "data/audit-log.jsonl").value_or("");
  std::cout << "audit-log.jsonl:\n" << audit;
  std::vector<std::string> actions;
  // The search text is 10 characters long, so pos moves to the first letter of the value. In
  // {"action":"restore",...} the match is at 1, pos becomes 11, the closing quote is at 18, and
  // substr takes 7 characters.
  for (std::size_t pos = 0; (pos = audit.find("\"action\":\"", pos)) != std::string::npos;) {
    pos += 10;
    actions.push_back(audit.substr(pos, audit.find('"', pos) - pos));
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"manual_quarantine", "restore", "manual_quarantine", "delete_quarantined"}));
  EXPECT_NE(audit.find("\"detail\":\"" + original.string() + "\""), std::string::npos);
}

TEST(DevInvoke, ConfigFileAsTheUsageSays) {
  if (!fs::exists(tool())) GTEST_SKIP() << "tovali-dev is not built next to the tests";
  test::TempDir tmp;
  fs::path good = tmp.write("good.json", R"({"AI_BACKEND_BASE_URL": "http://127.0.0.1:9"})");
  fs::path bad = tmp.write("bad.json", R"({"AI_BACKEND_BASE_URL": "http://example.com"})");
  EXPECT_EQ(invoke(tmp, "get_settings", Json::object(), {"--config", good.string()}).exit_code, 0);
  // The file is read: an address the configuration refuses stops the run.
  EXPECT_EQ(invoke(tmp, "get_settings", Json::object(), {"--config", bad.string()}).exit_code, 1);
  // A named file that is missing stops the run with 1, like a refused one; an unknown option has
  // its own exit code, 2.
  EXPECT_EQ(invoke(tmp, "get_settings", Json::object(), {"--config", (tmp / "none.json").string()}).exit_code, 1);
  EXPECT_EQ(invoke(tmp, "get_settings", Json::object(), {"--no-such-option"}).exit_code, 2);
}

}  // namespace
}  // namespace tovali
