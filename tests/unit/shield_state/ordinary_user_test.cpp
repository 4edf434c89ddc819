// As an ordinary user would meet it: "quarantine.json" at mode 000, then a
// quarantine through the dev tool. Root reads through file modes, so under
// root the tool runs as "nobody" (setpriv); elsewhere it runs as is.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/app/load_state.h"
#include "util/files.h"
#include "util/json.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tovali {
namespace {
namespace fs = std::filesystem;

// Serves as both user and group id, and must match the two numbers spelled out in the setpriv
// arguments below.
constexpr uid_t kNobody = 65534;

fs::path tool() {
  if (const char* dir = std::getenv("TOVALI_TEST_BIN_DIR")) return fs::path(dir) / "tovali-dev";
  return fs::read_symlink("/proc/self/exe").parent_path() / "tovali-dev";
}

// Does nothing unless root runs the tests, since an ordinary user may not give files away. lchown
// changes a link itself rather than what it points to.
void give_to_nobody(const fs::path& root) {
  if (::geteuid() != 0) return;
  ASSERT_EQ(::chown(root.c_str(), kNobody, kNobody), 0);
  for (auto& e : fs::recursive_directory_iterator(root)) ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
}

TEST(OrdinaryUser, AnUnreadableListIsKeptAsideAndItsVaultFilesStayListed) {
  if (!fs::exists(tool())) GTEST_SKIP() << "tovali-dev is not built next to the tests";
  bool as_root = ::geteuid() == 0;
  if (as_root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is needed to drop root";
  // The folder is then opened to 0755 because the tool, when it runs as another user, has to pass
  // through it to reach data and home.
  test::TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);

  // A vault with one listed item from an earlier run.
  std::string old_id = "1700000000-nohash";
  tmp.write("data/quarantine/" + old_id, "earlier payload");
  // The fields agree with the vault file: "earlier payload" is 15 bytes, and the time is the
  // number that the id starts with.
  Json old_item = {{"id", old_id},      {"originalPath", (tmp / "home/Downloads/old.exe").string()},
                   {"fileName", "old.exe"}, {"sha256", nullptr}, {"score", 80}, {"flags", Json::array()},
                   {"sizeBytes", 15},   {"quarantinedAtSecs", 1700000000}};
  std::string list_text = to_pretty_json(Json::array({old_item}));
  fs::path list = tmp.write("data/quarantine.json", list_text);
  fs::path file = tmp.write("home/Downloads/new.exe", "MZ pretend program");
  give_to_nobody(tmp / "data");
  give_to_nobody(tmp / "home");
  // Mode 000 shuts out the owner too. Renaming still works, because that needs rights on the
  // folder and not on the file.
  ASSERT_EQ(::chmod(list.c_str(), 0), 0);

  std::string bin = tool().string(), data = (tmp / "data").string();
  std::string args = to_compact_json(Json{{"path", file.string()}});
  std::vector<std::string> argv;
  // setpriv runs whatever follows its own options, so argv[0] is the program to spawn in both
  // cases.
  if (as_root) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  for (std::string a : {bin, std::string("invoke"), std::string("--data-dir"), data, std::string("quarantine_path"), args})
    argv.push_back(a);
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::string home = "HOME=" + (tmp / "home").string(), cfg = "XDG_CONFIG_HOME=" + (tmp / "home/.config").string();
  std::vector<char*> env = {home.data(), cfg.data()};
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("HOME=") && !std::string_view(*e).starts_with("XDG_")) env.push_back(*e);
  env.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, cargv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // The unreadable list survives whole under a new name...
  std::optional<fs::path> kept;
  for (auto& e : fs::directory_iterator(tmp / "data"))
    if (e.path().filename().string().starts_with("quarantine.json.corrupt-")) kept = e.path();
  ASSERT_TRUE(kept);
  // A rename keeps mode 000, so the text of the kept file can be compared only when the test
  // itself is root.
  if (as_root) {
    EXPECT_EQ(read_file(*kept), list_text);
  }
  // ...and the new list names both the new file and the earlier one.
  ::chmod(list.c_str(), 0644);
  auto items = read_quarantine_file(read_file(list).value_or(""));
  ASSERT_TRUE(items.ok()) << items;
  ASSERT_EQ(items->size(), 2u);
  // The new item stands first. The tool could not read the list, so the earlier entry had to be
  // rebuilt from the vault folder, where the file name is the id.
  EXPECT_EQ((*items)[0].file_name, "new.exe");
  EXPECT_EQ((*items)[1].id, old_id);
}

}  // namespace
}  // namespace tovali
