/*
 * Checks where the Defender command-line tool is looked for, how it is run, and how its exit code
 * and output turn into one sentence for the user. The location tests build folders in a temporary
 * directory and compare whole candidate lists, so order counts as much as membership. The scan
 * tests drive defender_scan_task in two ways: a real shell script shows which arguments reach a
 * process, and a fake runner shows when a process is started at all and how a failed start comes
 * back.
 */
#include "core/shield/engines/defender.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_env.h"
#include "platform/fake/fake_process.h"
#include "platform/linux/posix_process.h"
#include "scripts.h"
#include "support/temp_dir.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;
using test::sh_quote;
using test::TempDir;
using test::write_script;

constexpr const char* kNotFound = "Microsoft Defender command-line tool (MpCmdRun.exe) was not found on this PC.";

// The Windows search order, rooted in a temporary folder.
DefenderLocations locations_in(const TempDir& tmp) {
  // Starts from the real Windows locations and replaces just the two absolute places, so the
  // ProgramFiles lookup still depends on the environment each test passes in.
  DefenderLocations loc = windows_defender_locations();
  loc.platform_folder = tmp / "Platform";
  loc.fixed_path = tmp / "fixed" / "MpCmdRun.exe";
  return loc;
}

TEST(DefenderCandidates, TextualOrderHighestFirst) {
  struct Row {
    const char* name;
    std::vector<std::string> with_tool;     // platform subfolders holding the tool
    std::vector<std::string> without_tool;  // platform subfolders without it
    std::vector<std::string> want;          // candidate folders from the platform folder, in order
  };
  // Folder names are compared as text: "4.18.9999.1-0" goes before "4.18.10000.1-0" because '9'
  // sorts above '1' at the first character that differs.
  std::vector<Row> rows = {
      {"newer version first", {"4.18.24090.11-0", "4.18.25010.2-0"}, {}, {"4.18.25010.2-0", "4.18.24090.11-0"}},
      {"textual, not numeric", {"4.18.10000.1-0", "4.18.9999.1-0"}, {}, {"4.18.9999.1-0", "4.18.10000.1-0"}},
      {"a folder without the tool is passed over", {"4.18.1-0"}, {"4.18.2-0"}, {"4.18.1-0"}},
      {"no platform folder at all", {}, {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir tmp;
    // An empty file is enough, since a candidate is judged by its existence and is not run here.
    for (const auto& d : row.with_tool) tmp.write("Platform/" + d + "/MpCmdRun.exe", "");
    for (const auto& d : row.without_tool) fs::create_directories(tmp / "Platform" / d);
    FakeEnv env{{"ProgramFiles", (tmp / "PF").string()}};
    auto got = defender_candidates(env, locations_in(tmp));
    std::vector<fs::path> want;
    for (const auto& d : row.want) want.push_back(tmp / "Platform" / d / "MpCmdRun.exe");
    // Nothing was created under "PF" or "fixed", yet both are expected: these two are listed
    // unchecked and after the platform folders, which are filtered by existence.
    want.push_back(tmp / "PF" / "Windows Defender" / "MpCmdRun.exe");
    want.push_back(tmp / "fixed" / "MpCmdRun.exe");
    EXPECT_EQ(got, want);
  }
}

TEST(DefenderCandidates, ListingOrderAndEnvironment) {
  TempDir tmp;
  tmp.write("b/MpCmdRun.exe", "");
  tmp.write("a/MpCmdRun.exe", "");
  fs::create_directories(tmp / "c");
  // Listing order is kept; only existing files are yielded.
  EXPECT_EQ(mpcmdrun_candidates({tmp / "b", tmp / "c", tmp / "a"}),
            (std::vector<fs::path>{tmp / "b/MpCmdRun.exe", tmp / "a/MpCmdRun.exe"}));

  FakeEnv env{{"ProgramFiles", "\xff"}};  // not UTF-8: skipped
  // The temporary folder has no "Platform" either, so the fixed path is all that remains.
  EXPECT_EQ(defender_candidates(env, locations_in(tmp)), std::vector<fs::path>{tmp / "fixed" / "MpCmdRun.exe"});
  // This build looks below ProgramFiles only, and only when it is set.
  EXPECT_TRUE(defender_candidates(FakeEnv{}, linux_defender_locations()).empty());
}

TEST(DefenderScan, ExitCodesWithAStandInTool) {
  struct Row {
    const char* name;
    std::string output;
    int code;
    bool ok;
    std::string want;
  };
  // Codes 0 and 2 both count as a finished scan; other codes become an error that names the code.
  // Output is trimmed at its ends only: "\n  Scan finished.  \n" loses its padding, while the
  // double space in "Threat  found" stays. With no output the sentence keeps its trailing space.
  std::vector<Row> rows = {
      {"clean, no output", "", 0, true, "Defender scan finished (no action taken by Defender). "},
      {"clean with output", "\n  Scan finished.  \n", 0, true,
       "Defender scan finished (no action taken by Defender). Scan finished."},
      {"threat", "Threat  found: X", 2, true,
       "Defender reported a threat or needs action \u2014 quarantine it in Tovali File Shield. Threat  found: X"},
      {"other code", "Scan failed", 5, false, "Defender scan ended with code 5. Scan failed"},
      {"other code, silent", "", 1, false, "Defender scan ended with code 1. "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir tmp;
    fs::path target = tmp.write("scan me.txt", "x");
    fs::path log = tmp / "args.log";
    // printf repeats its format for each argument, so the log gets one bracketed line per
    // argument, and "scan me.txt" would show up as two lines if it were split at the space. The
    // line sent to stderr must not reach the message.
    write_script(tmp, "Platform/4.18.1-0/MpCmdRun.exe",
                 "printf '[%s]\\n' \"$@\" > " + sh_quote(log.string()) + "; printf %s " + sh_quote(row.output) +
                     "; echo ignored >&2; exit " + std::to_string(row.code));
    PosixProcessRunner runner;
    auto r = defender_scan_task(FakeEnv{}, runner, target.string(), locations_in(tmp));
    EXPECT_EQ(r.ok(), row.ok);
    EXPECT_EQ(r.ok() ? *r : r.error().message, row.want);
    EXPECT_EQ(tmp.read("args.log"),
              "[-Scan]\n[-ScanType]\n[3]\n[-DisableRemediation]\n[-File]\n[" + target.string() + "]\n");
  }
}

TEST(DefenderScan, FailuresBeforeAndAtTheStart) {
  TempDir tmp;
  fs::path folder = tmp.path() / "folder";
  fs::create_directories(folder);
  FakeProcessRunner fake;
  // Answers with success, so an early failure below can't be mistaken for a failing tool.
  fake.respond = [](const ProcessSpec&) -> Result<ProcessOutcome> { return FakeProcessRunner::exited(0, "ok"); };

  // No tool exists yet either, so this message shows that the path is checked before the tool is
  // looked for.
  auto gone = defender_scan_task(FakeEnv{}, fake, (tmp / "missing.txt").string(), locations_in(tmp));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message, "Path no longer exists");

  auto none = defender_scan_task(FakeEnv{}, fake, folder.string(), locations_in(tmp));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, kNotFound);
  EXPECT_TRUE(fake.calls().empty());

  // A folder is scanned like a file; the fixed path is the last resort.
  tmp.write("fixed/MpCmdRun.exe", "");
  auto folder_scan = defender_scan_task(FakeEnv{}, fake, folder.string(), locations_in(tmp));
  EXPECT_EQ(folder_scan.value_or("?"), "Defender scan finished (no action taken by Defender). ok");
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, (tmp / "fixed" / "MpCmdRun.exe").string());
  EXPECT_EQ(calls[0].limit, std::nullopt);  // waited for without limit
  EXPECT_EQ(calls[0].stdin_mode, StdinMode::Null);

  // The runner's own start error must come through word for word, with no sentence around it.
  fake.respond = [](const ProcessSpec&) -> Result<ProcessOutcome> {
    return FakeProcessRunner::start_failure("Exec format error (os error 8)");
  };
  auto cannot = defender_scan_task(FakeEnv{}, fake, folder.string(), locations_in(tmp));
  ASSERT_FALSE(cannot.ok());
  EXPECT_EQ(cannot.error().message, "Exec format error (os error 8)");
}

}  // namespace
}  // namespace tovali
