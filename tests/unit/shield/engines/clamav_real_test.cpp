// ClamAV through real child processes: stand-in scripts, and the real
// clamscan with a one-line hash database written by the test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/shield/engines/clamav.h"
#include "platform/fake/fake_env.h"
#include "platform/linux/posix_process.h"
#include "scripts.h"
#include "support/temp_dir.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;
using test::eicar_bytes;
using test::kRealClamscan;
using test::sh_quote;
using test::TempDir;
using test::write_clamscan_with_database;
using test::write_script;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Prepares an infected and a clean file and two wrappers around the real scanner, one with a
// matching database and one with none. Each test then picks a wrapper and a file.
class RealClamscan : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing scanner gives this
    // one message instead of a row of misleading ones.
    ASSERT_TRUE(fs::exists(kRealClamscan)) << "clamscan is missing: run scripts/install-deps";
    std::string sample = eicar_bytes();
    fs::create_directories(tmp / "empty-db");
    infected = tmp.write("files/sample.com", sample);
    clean = tmp.write("files/clean.txt", "nothing to see here\n");
    with_db = write_clamscan_with_database(tmp, "with-db", sample);
    // The wrapper keeps the name clamscan, which decides the reported kind. With exec the scanner
    // takes the shell's place, so its exit code or signal reaches the runner directly, and "$@"
    // hands on each argument unsplit.
    without_db =
        write_script(tmp, "without-db/clamscan",
                     std::string("exec ") + kRealClamscan + " -d " + sh_quote((tmp / "empty-db").string()) + " \"$@\"");
  }
  // Names the scanner through the override variable, so a ClamAV elsewhere on the machine is not
  // picked up.
  ClamavStepResult check(const fs::path& scanner, const fs::path& file) {
    FakeEnv env{{"TOVALI_CLAMAV_PATH", scanner.string()}};
    return clamav_check_file(ClamavContext{env, runner}, file);
  }

  TempDir tmp;
  PosixProcessRunner runner;
  fs::path infected, clean, with_db, without_db;
};

TEST_F(RealClamscan, DetectsTheTestFileWithTheTestDatabase) {
  auto hit = check(with_db, infected);
  EXPECT_TRUE(hit.detected);
  // ClamAV itself adds .UNOFFICIAL to names that come from a database without an official
  // signature, so the suffix is not in the test's own data.
  EXPECT_EQ(hit.flag, "ClamAV signature match: Tovali.Test.Sample.UNOFFICIAL");

  auto miss = check(with_db, clean);
  EXPECT_FALSE(miss.detected);
  EXPECT_EQ(miss.flag, std::nullopt);
}

TEST_F(RealClamscan, WithoutADatabaseClamavIsLeftOut) {
  // The real scanner's "no database" failure judged nothing: no flag on
  // every file, the engine status tells the user instead.
  auto r = check(without_db, infected);
  EXPECT_FALSE(r.detected);
  EXPECT_EQ(r.flag, std::nullopt);
}

TEST_F(RealClamscan, EngineStatusReportsTheStandaloneScanner) {
  FakeEnv env{{"TOVALI_CLAMAV_PATH", with_db.string()}};
  auto s = clamav_engine_status(ClamavContext{env, runner});
  EXPECT_TRUE(s.installed);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.path, with_db.string());
  EXPECT_EQ(s.kind, "clamscan");
  // Must hold before the value is read below. Only the start of the text is compared, since the
  // rest depends on the installed release.
  ASSERT_TRUE(s.version);
  EXPECT_THAT(*s.version, StartsWith("ClamAV "));
}

// Stand-in scanners: shell scripts that answer the way a scanner might.
TEST(ClamavScripts, RealChildrenThroughTheRunner) {
  TempDir tmp;
  fs::path sample = tmp.write("sample.txt", "x");
  PosixProcessRunner runner;
  struct Row {
    const char* name;
    std::string body;
    bool detected;
    std::optional<std::string> flag;
  };
  // In the scripts $3 is the scanned file, because the two options come first. The long error row
  // writes 300 e's, a line break and 200000 f's: the flag keeps 200 characters of the first line,
  // and the volume is more than a usual pipe holds, so the child could hang if the runner stopped
  // reading. The crash row has the shell kill itself, giving signal 11 rather than an exit code.
  std::vector<Row> rows = {
      {"clean", "exit 0", false, std::nullopt},
      {"match", "echo \"$3: Script.Test FOUND\"; exit 1", true, "ClamAV signature match: Script.Test"},
      {"match, no FOUND line", "echo scanning; exit 1", true, "ClamAV signature match: unknown signature"},
      {"scan error with long standard error",
       "head -c 300 /dev/zero | tr '\\0' e >&2; echo >&2; head -c 200000 /dev/zero | tr '\\0' f >&2; exit 2", false,
       "ClamAV scan error: " + std::string(200, 'e')},
      {"scan error, silent", "exit 2", false,
       "ClamAV reported a scan error (exit 2). The file was not cleared by ClamAV."},
      {"unexpected code", "exit 3", false, "ClamAV ended unexpectedly (code 3). The file was not cleared by ClamAV."},
      {"crash", "kill -SEGV $$", false, "ClamAV ended unexpectedly (signal 11). The file was not cleared by ClamAV."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The distance from the first row is its index, so the scripts land in s/0, s/1 and so on
    // while each is still called clamscan.
    fs::path scanner =
        write_script(tmp, std::string("s/") + std::to_string(&row - rows.data()) + "/clamscan", row.body);
    FakeEnv env{{"TOVALI_CLAMAV_PATH", scanner.string()}};
    auto got = clamav_check_file(ClamavContext{env, runner}, sample);
    EXPECT_EQ(got.detected, row.detected);
    EXPECT_EQ(got.flag, row.flag);
  }
}

TEST(ClamavScripts, TimeOutAndSilentVersion) {
  TempDir tmp;
  PosixProcessRunner runner;
  fs::path slow = write_script(tmp, "slow/clamdscan", "echo started; sleep 60");
  auto start = std::chrono::steady_clock::now();
  auto r = run_clamav(runner, slow, {"--version"}, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "ClamAV did not finish within 1 seconds; scan skipped.");
  // 30 seconds lies far above the 1 second limit and far below the 60 second sleep, so passing
  // means the limit ended the wait, not the script.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  // A scanner that prints nothing still counts as installed; only its version stays unknown.
  fs::path silent = write_script(tmp, "silent/clamdscan", "exit 0");
  FakeEnv env{{"TOVALI_CLAMAV_PATH", silent.string()}};
  auto s = clamav_engine_status(ClamavContext{env, runner});
  EXPECT_TRUE(s.installed);
  EXPECT_EQ(s.kind, "clamdscan");
  EXPECT_EQ(s.version, std::nullopt);

  // Calls the runner step directly with a path that does not exist. The file search would have
  // stopped such a path earlier, so this is how the start failure gets its text tested.
  auto missing = run_clamav(runner, tmp / "nope/clamscan", {"--version"}, 5);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "Could not start ClamAV: No such file or directory (os error 2)");
}

TEST(ClamavScripts, ArgumentsAsTheScannerSeesThem) {
  // A recorder proves the file reaches the scanner as one absolute argument
  // after the two report-only options, whatever characters it holds.
  TempDir tmp;
  fs::path log = tmp / "args.log";
  // printf repeats its format for each argument, so every argument gets its own bracketed line and
  // a path split at a space would show as extra lines.
  fs::path recorder = write_script(tmp, "bin/clamscan", "printf '[%s]\\n' \"$@\" > " + sh_quote(log.string()));
  // Holds spaces, a dash, quotes and a dollar sign, each of which a shell would treat specially if
  // the command went through one unquoted.
  fs::path odd = tmp.write("dir with space/-n 'quote' $HOME.txt", "x");
  PosixProcessRunner runner;
  FakeEnv env{{"TOVALI_CLAMAV_PATH", recorder.string()}};
  auto got = clamav_check_file(ClamavContext{env, runner}, odd);
  // The recorder ends with code 0 and so counts as a clean scan.
  EXPECT_EQ(got.flag, std::nullopt);
  EXPECT_EQ(tmp.read("args.log"), "[--no-summary]\n[--infected]\n[" + odd.string() + "]\n");
}

}  // namespace
}  // namespace tovali
