// The technician through `tovali-dev invoke` on this machine's real Linux
// layer, each call its own process on one data folder: a refusal, a real
// volume change under a private sound server, and the log read back by a
// later process.
#include <gtest/gtest.h>

#include "daemons.h"
#include "support/dev_tool.h"

namespace tovali::tech_test {
namespace {

Json action(const std::string& id, const std::string& mode, bool approved, const std::string& param) {
  return {{"actionId", id}, {"mode", mode}, {"approved", approved}, {"plan", "Turn it down"}, {"param", param}};
}

TEST(DevInvokeTechnician, RefusesThenChangesTheRealVolumeAndLogsIt) {
  if (!std::filesystem::exists(test::dev_tool())) GTEST_SKIP() << "tovali-dev is not built next to the tests";
  TestAudioServer server;
  if (!server.ready()) GTEST_SKIP() << "no PulseAudio server could be started";
  test::TempDir tmp;
  const std::vector<std::string> env = {server.env()};

  auto refused = test::invoke_dev(tmp, "run_technician_action", action("set_volume", "guided", true, "30"), {}, env);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.value,
            "'Set system volume' changes your computer, so it needs Automatic Repair mode and your approval.");
  EXPECT_NE(server.pactl("get-sink-volume @DEFAULT_SINK@").find("/ 100% /"), std::string::npos);

  auto run = test::invoke_dev(tmp, "run_technician_action", action("set_volume", "automatic", true, "30"), {}, env);
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.value["success"], true);
  EXPECT_EQ(run.value["outcome"],
            "Volume set to 30% (was 100%). Verified by reading it back. Ask Tovali to set it back to 100% anytime.");
  EXPECT_NE(server.pactl("get-sink-volume @DEFAULT_SINK@").find("/  30% /"), std::string::npos);

  auto log = test::invoke_dev(tmp, "get_technician_log", Json::object(), {}, env);
  ASSERT_EQ(log.exit_code, 0);
  ASSERT_EQ(log.value.size(), 1u);
  EXPECT_EQ(log.value[0], run.value);

  EXPECT_EQ(test::invoke_dev(tmp, "cancel_technician", Json::object(), env).value, nullptr);
}

}  // namespace
}  // namespace tovali::tech_test
