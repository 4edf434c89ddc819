// The data folder belongs to one process, and a settings file that can be
// neither read nor moved aside is never written over.

#include <sys/mount.h>

#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/app/settings.h"
#include "core/wiring/setup.h"
#include "platform/fake/fake_state_writer.h"
#include "start_up.h"
#include "support/call.h"
#include "support/dev_tool.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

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
