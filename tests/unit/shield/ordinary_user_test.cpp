// As an ordinary user would meet it: "quarantine.json" at mode 000, then a
// quarantine through the dev tool. Root reads through file modes, so under
// root the tool runs as "nobody" (setpriv); elsewhere it runs as is.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/wiring/load_state.h"
#include "support/dev_tool.h"
#include "support/spawn.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/json.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

fs::path tool() { return test::dev_tool(); }

void give_to_nobody(const fs::path& root) {
  if (::geteuid() != 0) return;
  ASSERT_EQ(::chown(root.c_str(), kNobody, kNobody), 0);
  for (auto& e : fs::recursive_directory_iterator(root)) ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
}

TEST(OrdinaryUser, AnUnreadableListIsKeptAsideAndItsVaultFilesStayListed) {
  if (!fs::exists(tool())) GTEST_SKIP() << "tovali-dev is not built next to the tests";
  bool as_root = ::geteuid() == 0;
  if (as_root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is needed to drop root";
  test::TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);

  // A vault with one listed item from an earlier run.
  std::string old_id = "1700000000-nohash";
  tmp.write("data/quarantine/" + old_id, "earlier payload");
  Json old_item = {{"id", old_id},          {"originalPath", (tmp / "home/Downloads/old.exe").string()},
                   {"fileName", "old.exe"}, {"sha256", nullptr},
                   {"score", 80},           {"flags", Json::array()},
                   {"sizeBytes", 15},       {"quarantinedAtSecs", 1700000000}};
  std::string list_text = to_pretty_json(Json::array({old_item}));
  fs::path list = tmp.write("data/quarantine.json", list_text);
  fs::path file = tmp.write("home/Downloads/new.exe", "MZ pretend program");
  give_to_nobody(tmp / "data");
  give_to_nobody(tmp / "home");
  ASSERT_EQ(::chmod(list.c_str(), 0), 0);

  std::vector<std::string> argv;
  if (as_root) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  for (std::string a : {tool().string(), std::string("invoke"), std::string("--data-dir"), (tmp / "data").string(),
                        std::string("quarantine_path"), to_compact_json(Json{{"path", file.string()}})})
    argv.push_back(a);
  ASSERT_EQ(test::run_tool(argv, {.env = {"HOME=" + (tmp / "home").string()}, .own_user_folders = true}), 0);

  // The unreadable list survives whole under a new name...
  std::optional<fs::path> kept;
  for (auto& e : fs::directory_iterator(tmp / "data"))
    if (e.path().filename().string().starts_with("quarantine.json.corrupt-")) kept = e.path();
  ASSERT_TRUE(kept);
  if (as_root) {
    EXPECT_EQ(read_file(*kept), list_text);
  }
  // ...and the new list names both the new file and the earlier one.
  ::chmod(list.c_str(), 0644);
  auto items = read_quarantine_file(read_file(list).value_or(""));
  ASSERT_TRUE(items.ok()) << items;
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].file_name, "new.exe");
  EXPECT_EQ((*items)[1].id, old_id);
}

}  // namespace
}  // namespace tovali
