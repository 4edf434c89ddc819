// The vault's whole road through `tovali-dev invoke` on a temporary data
// folder: each step is a fresh process running the full start-up, so every
// step also proves that the state files written by the one before load back.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "support/dev_tool.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/json.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;

// Covers one whole life of a vault item. The skip comes first because the tool is a separate
// program that may not have been built.
TEST(DevInvoke, ScanQuarantineRestoreDeleteRoundTrip) {
  if (!fs::exists(test::dev_tool())) GTEST_SKIP() << "tovali-dev is not built next to the tests";
  test::TempDir tmp;
  fs::path file = tmp.write("home/Downloads/invoice.pdf.exe", "MZ pretend program");
  // Resolved while the file still exists, since fs::canonical throws on a missing path. The vault
  // reports this resolved form, while the scan reply echoes the path as it was typed.
  fs::path original = fs::canonical(file);

  auto scanned = test::invoke_dev(tmp, "scan_file", {{"path", file.string()}});
  // Checked before the exit code, so that a build without the scanner skips the test instead of
  // failing it.
  if (scanned.value == "The file scanner is not part of this build.") GTEST_SKIP() << "no file scanner in this build";
  ASSERT_EQ(scanned.exit_code, 0);
  EXPECT_EQ(scanned.value["path"], file.string());
  EXPECT_EQ(scanned.value["fileName"], "invoice.pdf.exe");

  auto q = test::invoke_dev(tmp, "quarantine_path", {{"path", file.string()}});
  ASSERT_EQ(q.exit_code, 0);
  std::string id = q.value["id"];
  EXPECT_EQ(q.value["originalPath"], original.string());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(tmp / "data/quarantine" / id));

  auto listed = test::invoke_dev(tmp, "get_quarantine", Json::object());
  ASSERT_EQ(listed.exit_code, 0);
  ASSERT_EQ(listed.value.size(), 1u);
  // A later process has loaded the entry from disk, so equality with the whole earlier reply shows
  // that no field was lost or changed on the way.
  EXPECT_EQ(listed.value[0], q.value);

  auto restored = test::invoke_dev(tmp, "restore_quarantine", {{"id", id}});
  ASSERT_EQ(restored.exit_code, 0);
  EXPECT_EQ(restored.value, original.string());
  EXPECT_EQ(read_file(file), "MZ pretend program");

  // Restoring used up the first id, so the delete below works on a new item with its own id.
  auto again = test::invoke_dev(tmp, "quarantine_path", {{"path", file.string()}});
  ASSERT_EQ(again.exit_code, 0);
  auto deleted = test::invoke_dev(tmp, "delete_quarantine", {{"id", again.value["id"]}});
  ASSERT_EQ(deleted.exit_code, 0);
  EXPECT_EQ(deleted.value, nullptr);
  EXPECT_TRUE(fs::is_empty(tmp / "data/quarantine"));
  EXPECT_EQ(test::invoke_dev(tmp, "get_quarantine", Json::object()).value, Json::array());

  // The id of the item already restored must be unknown by now. The failure arrives as exit code 1
  // with plain text as the value.
  auto missing = test::invoke_dev(tmp, "restore_quarantine", {{"id", id}});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.value, "Quarantine item not found");

  std::string audit = read_file(tmp / "data/audit-log.jsonl").value_or("");
  std::cout << "audit-log.jsonl:\n" << audit;
  std::vector<std::string> actions;
  // Collects the action values without parsing the lines. The searched key with its quotes and
  // colon is 10 characters long, so pos += 10 lands on the first letter of the value, and the next
  // quote ends it.
  for (std::size_t pos = 0; (pos = audit.find("\"action\":\"", pos)) != std::string::npos;) {
    pos += 10;
    actions.push_back(audit.substr(pos, audit.find('"', pos) - pos));
  }
  // Four entries in order: the scan, the listings and the failed restore add none.
  EXPECT_EQ(actions,
            (std::vector<std::string>{"manual_quarantine", "restore", "manual_quarantine", "delete_quarantined"}));
  // Searches the raw JSON text, so it needs a path without characters that JSON escapes, such as
  // quotes or backslashes.
  EXPECT_NE(audit.find("\"detail\":\"" + original.string() + "\""), std::string::npos);
}

TEST(DevInvoke, ConfigFileAsTheUsageSays) {
  if (!fs::exists(test::dev_tool())) GTEST_SKIP() << "tovali-dev is not built next to the tests";
  test::TempDir tmp;
  // Plain http is accepted for the loopback address and refused for the outside host in the second
  // file.
  fs::path good = tmp.write("good.json", R"({"AI_BACKEND_BASE_URL": "http://127.0.0.1:9"})");
  fs::path bad = tmp.write("bad.json", R"({"AI_BACKEND_BASE_URL": "http://example.com"})");
  EXPECT_EQ(test::invoke_dev(tmp, "get_settings", Json::object(), {"--config", good.string()}).exit_code, 0);
  // The file is read: an address the configuration refuses stops the run.
  EXPECT_EQ(test::invoke_dev(tmp, "get_settings", Json::object(), {"--config", bad.string()}).exit_code, 1);
  EXPECT_EQ(test::invoke_dev(tmp, "get_settings", Json::object(), {"--config", (tmp / "none.json").string()}).exit_code,
            1);
  // An unknown option ends with code 2, which sets a usage mistake apart from the code 1 of a
  // refused or missing configuration file.
  EXPECT_EQ(test::invoke_dev(tmp, "get_settings", Json::object(), {"--no-such-option"}).exit_code, 2);
}

}  // namespace
}  // namespace tovali
