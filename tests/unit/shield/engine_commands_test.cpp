/*
 * Sends get_engine_status and defender_scan through a complete App, so argument checks, command
 * lookup and reply wording are tested together. A fake environment decides which scanners can be
 * found, and a fake process runner supplies what they print. Empty files in a temporary folder are
 * enough to stand for installed programs, because nothing here is really started. The environment
 * is changed between calls on the same App, so the commands have to look it up afresh each time.
 */
#include "core/shield/engine_commands.h"

#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/app/dispatcher.h"
#include "core/shield/scan/rule_engine.h"
#include "core/wiring/make_app.h"
#include "platform/fake/fake_env.h"
#include "platform/fake/fake_process.h"
#include "support/call.h"
#include "support/temp_dir.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;
using test::call;
using test::TempDir;

// Member order matters: the App receives raw pointers to env and runner, so both are declared
// before it and, as members are destroyed in reverse order, outlive it.
struct Harness {
  TempDir tmp;
  FakeEnv env;
  FakeProcessRunner runner;
  std::unique_ptr<App> owner = make_app(Config{}, Platform{.processes = &runner, .env = &env});
  App& app = *owner;
};

TEST(GetEngineStatus, ReplyShapeAndKeyOrder) {
  Harness h;
  fs::path scanner = h.tmp.write("bin/clamscan", "");
  h.env.set("TOVALI_CLAMAV_PATH", scanner.string());
  // The trailing line break must not reach the reply: the expected version below has none.
  h.runner.respond = [](const ProcessSpec&) -> Result<ProcessOutcome> {
    return FakeProcessRunner::exited(0, "ClamAV 1.4.6\n");
  };
  auto r = call(h.app, "get_engine_status");
  ASSERT_TRUE(r.ok) << r.value;
  // Compared as text, because comparing parsed JSON objects would not notice a change in key
  // order. The rule count is taken from the engine, so adding a rule does not break the test.
  EXPECT_EQ(
      to_compact_json(r.value),
      R"({"clamav":{"installed":true,"enabled":true,"path":")" + scanner.string() +
          R"(","kind":"clamscan","version":"ClamAV 1.4.6","note":"Standalone clamscan detected; scans are slower because it reloads its signature database each time."},"yaraRuleCount":)" +
          std::to_string(pattern_rules().size()) +
          R"(,"yaraNote":"Tovali's own pattern rules (YARA-style syntax, built-in subset matcher).")" +
          R"(,"defender":{"installed":false}})");
}

TEST(GetEngineStatus, SaysWhetherDefendersToolIsThere) {
  // The page offers a Defender scan only where the scan would find its tool.
  Harness h;
  auto r = call(h.app, "get_engine_status");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["defender"]["installed"], false);
  // Three states in turn: no variable, a variable naming a folder without the tool, and the tool
  // in place. Only the last counts as installed.
  h.env.set("ProgramFiles", (h.tmp / "PF").string());
  EXPECT_EQ(call(h.app, "get_engine_status").value["defender"]["installed"], false);
  h.tmp.write("PF/Windows Defender/MpCmdRun.exe", "");
  EXPECT_EQ(call(h.app, "get_engine_status").value["defender"]["installed"], true);
}

TEST(GetEngineStatus, NeverAnErrorEvenWithoutProcesses) {
  // An App whose host wired no process runner: the version is simply unknown.
  TempDir tmp;
  fs::path scanner = tmp.write("bin/clamdscan", "");
  // Switched off and without a runner at once: kind still comes from the file name, and only the
  // version, which needs a child process, is null.
  FakeEnv env{{"TOVALI_CLAMAV_PATH", scanner.string()}, {"TOVALI_CLAMAV", "off"}};
  auto owner = make_app(Config{}, Platform{.env = &env});
  App& app = *owner;
  auto r = call(app, "get_engine_status", "{}");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["clamav"]["kind"], "clamdscan");
  EXPECT_EQ(r.value["clamav"]["enabled"], false);
  EXPECT_TRUE(r.value["clamav"]["version"].is_null());
  EXPECT_EQ(r.value["clamav"]["note"], "ClamAV is installed but disabled for Tovali (TOVALI_CLAMAV=off).");
}

TEST(DefenderScanCommand, AnswersOnThisBuild) {
  Harness h;
  fs::path file = h.tmp.write("a.txt", "x");
  struct Row {
    Json args;
    bool ok;
    std::string text;
  };
  // The rows also fix the order of the checks. A missing path is reported as such although the
  // tool is absent too, so the path is looked at first. A folder gets the same answer as a file,
  // so it passes that check.
  std::vector<Row> rows = {
      {{{"path", file.string()}},
       false,
       "Microsoft Defender command-line tool (MpCmdRun.exe) was not found on this PC."},
      {{{"path", h.tmp.path().string()}},
       false,
       "Microsoft Defender command-line tool (MpCmdRun.exe) was not found on this PC."},
      {{{"path", (h.tmp / "gone.txt").string()}}, false, "Path no longer exists"},
      {Json::object(), false,
       "invalid args `path` for command `defender_scan`: command defender_scan missing required key path"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(to_compact_json(row.args));
    auto r = call(h.app, "defender_scan", row.args);
    EXPECT_EQ(r.ok, row.ok);
    // Failed calls carry their text in error() and successful ones in value, so one column can
    // hold either.
    EXPECT_EQ(r.ok ? r.value.get<std::string>() : r.error(), row.text);
  }
  // None of the four requests may get as far as starting a program.
  EXPECT_TRUE(h.runner.calls().empty());

  // With ProgramFiles pointing at a tool, the command runs it and words the reply.
  h.tmp.write("PF/Windows Defender/MpCmdRun.exe", "");
  h.env.set("ProgramFiles", (h.tmp / "PF").string());
  // Exit code 2 is a finding, not a failed command: the call still succeeds, and the tool's
  // trimmed output is added after the fixed sentence.
  h.runner.respond = [](const ProcessSpec&) -> Result<ProcessOutcome> {
    return FakeProcessRunner::exited(2, "Threat\n");
  };
  auto r = call(h.app, "defender_scan", Json{{"path", file.string()}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, "Defender reported a threat or needs action \u2014 quarantine it in Tovali File Shield. Threat");
}

TEST(EngineCommands, BoundInTheCommandTable) {
  Harness h;
  EXPECT_TRUE(h.app.dispatcher().is_bound("get_engine_status"));
  EXPECT_TRUE(h.app.dispatcher().is_bound("defender_scan"));
}

}  // namespace
}  // namespace tovali
