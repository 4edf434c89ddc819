// The data folder belongs to one process, a settings file that can be
// neither read nor moved aside is never written over, and a save past the
// file-size limit fails without ending the process.

#include <signal.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/app/settings.h"
#include "core/records/quarantine_list.h"
#include "core/wiring/setup.h"
#include "platform/fake/fake_state_writer.h"
#include "start_up.h"
#include "support/call.h"
#include "support/dev_tool.h"
#include "support/spawn.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/text.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

struct Process : test::StartUp {
  using StartUp::StartUp;
  Result<void> start() { return setup_app(app, platform, {"tovali", "--minimized"}); }
};

TEST(DataFolderLock, ASecondProcessIsRefusedWithASentence) {
  TempDir tmp;
  auto first = std::make_unique<Process>(tmp / "data");
  ASSERT_TRUE(first->start().ok());
  // flock locks belong to the open file, so a second App in this process
  // meets the lock exactly as a second process would.
  Process second(tmp / "data");
  auto r = second.start();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Another Tovali process is already using the data folder " + (tmp / "data").string() +
                                   ". Close it first, or give this one a different data folder.");
  EXPECT_FALSE(second.app.data_dir()) << "the refused process reads and writes nothing";
  EXPECT_FALSE(second.tray.created);

  first.reset();  // the lock goes with its process
  Process third(tmp / "data");
  EXPECT_TRUE(third.start().ok());
}

TEST(DataFolderLock, DeletingTheLockFileLetsNoSecondProcessIn) {
  TempDir tmp;
  Process first(tmp / "data");
  ASSERT_TRUE(first.start().ok());
  ASSERT_TRUE(fs::remove(tmp / "data/tovali.lock"));

  Process second(tmp / "data");
  auto r = second.start();
  ASSERT_FALSE(r.ok()) << "the lock is on the folder, not on a file that can be deleted";
  EXPECT_EQ(r.error().code, "locked");
  EXPECT_FALSE(second.app.data_dir());
}

TEST(DataFolderLock, TheDevToolStopsWhileTheProgramHoldsTheFolder) {
  fs::path dev_tool = test::dev_tool();
  if (!fs::exists(dev_tool)) GTEST_SKIP() << "tovali-dev is not built next to the tests";
  TempDir tmp;
  Process running(tmp / "data");
  ASSERT_TRUE(running.start().ok());
  ASSERT_TRUE(test::call(running.app, "set_theme_preference", {{"preference", "dark"}}).ok);

  int code = test::run_tool({dev_tool.string(), "invoke", "--data-dir", (tmp / "data").string(), "set_theme_preference",
                             R"({"preference":"light"})"},
                            {.stderr_to = tmp / "stderr"});
  EXPECT_EQ(code, 101);
  EXPECT_NE(tmp.read("stderr").find("Another Tovali process is already using the data folder"), std::string::npos)
      << tmp.read("stderr");
  EXPECT_EQ(parse_settings(tmp.read("data/settings.json"))->theme_preference, "dark");
}

// Under a file-size limit of the saved list's own size, every start-up
// lists one vault file again and saves a longer list. The tool runs with
// SIGXFSZ at its default, as a user's program does: the save must fail,
// be reported, and leave the old list and no temporary file behind.
TEST(QuarantineFile, ASavePastTheFileSizeLimitFailsAndTheProgramGoesOn) {
  if (!fs::exists(test::dev_tool())) GTEST_SKIP() << "tovali-dev is not built next to the tests";
  TempDir tmp;
  std::vector<QuarantineItem> items;
  for (std::uint64_t i = 0; i < 5000; ++i) {
    QuarantineItem q;
    q.id = std::to_string(1699990000 - i) + "-nohash";
    q.original_path = (tmp / "home/Downloads" / ("saved-" + std::to_string(i) + ".exe")).string();
    q.file_name = "saved-" + std::to_string(i) + ".exe";
    q.score = 80;
    q.flags = {"Risky file type"};
    q.size_bytes = 5;
    q.quarantined_at_secs = 1699990000 - i;
    items.push_back(std::move(q));
  }
  const std::string old_list = QuarantineList(items).file_text();
  ASSERT_GT(old_list.size(), 1u << 20) << "longer than the writer's own pieces";
  tmp.write("data/quarantine.json", old_list);
  tmp.write("data/quarantine/1699980000-nohash", "left by a killed quarantine");
  const Json failed = {{"file", "quarantine.json"},
                       {"error", os_error_text(EFBIG)},
                       {"files", Json::array({"quarantine.json"})},
                       {"folder", path_to_text(tmp / "data")}};

  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    auto r = test::invoke_dev(tmp, "get_status", Json::object(), {}, {}, old_list.size());
    ASSERT_EQ(r.signal, 0) << "ended by signal " << r.signal << (r.signal == SIGXFSZ ? " (SIGXFSZ)" : "") << "\n"
                           << r.log;
    EXPECT_EQ(r.exit_code, 0) << r.log;
    EXPECT_EQ(r.value["saveFailed"], failed) << r.value;
    EXPECT_EQ(r.value["quarantineCount"], Json(items.size() + 1));
    EXPECT_NE(r.log.find("tovali: could not save quarantine.json: " + os_error_text(EFBIG)), std::string::npos)
        << r.log;
    EXPECT_TRUE(tmp.read("data/quarantine.json") == old_list) << "the old list was changed";
    for (const auto& e : fs::directory_iterator(tmp / "data"))
      EXPECT_FALSE(is_temp_file_name(e.path().filename().string())) << e.path();
  }
  // Without the limit the same start saves the list.
  auto r = test::invoke_dev(tmp, "get_status", Json::object());
  EXPECT_EQ(r.exit_code, 0) << r.log;
  EXPECT_EQ(r.value["saveFailed"], Json()) << r.value;
  EXPECT_GT(tmp.read("data/quarantine.json").size(), old_list.size());
}

TEST(SettingsFile, OneThatCanBeNeitherReadNorMovedIsNeverWrittenOver) {
  // A mount point at "settings.json" cannot be read as a file or renamed:
  // the shape of any file the process can neither read nor move.
  TempDir tmp;
  fs::create_directories(tmp / "data/settings.json");
  if (::mount("tovali-test", (tmp / "data/settings.json").c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{tmp / "data/settings.json"};

  Process p(tmp / "data");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(p.start().ok()) << "an unusable settings file does not stop the program";
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Could not read settings.json (Is a directory (os error 21)); it is left as it is"),
            std::string::npos)
      << log;
  auto r = test::call(p.app, "set_theme_preference", {{"preference", "dark"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error(),
            "Could not read settings.json (Is a directory (os error 21)); it is left as it is and will not be "
            "overwritten until it can be read.");
  EXPECT_EQ(p.app.state.settings.copy().theme_preference, "system");
}

}  // namespace
}  // namespace tovali
