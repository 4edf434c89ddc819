// ClamAV as the last step of a file scan, through the options the running
// program scans with.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/shield/engines/clamav.h"
#include "core/shield/scan_options.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_env.h"
#include "platform/fake/fake_process.h"
#include "platform/linux/posix_process.h"
#include "scripts.h"
#include "support/temp_dir.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Runs the installed clamscan on two files with a database that knows only the sample, so a match
// and a clean result both come from the real program.
TEST(ScanWithClamav, RealClamscanDecidesTheScore) {
  ASSERT_TRUE(fs::exists(test::kRealClamscan)) << "clamscan is missing: run scripts/install-deps";
  TempDir tmp;
  // Named like a harmless note so that only ClamAV can raise its score.
  fs::path sample = tmp.write("files/notes.dat", test::eicar_bytes());
  fs::path clean = tmp.write("files/clean.dat", "nothing to see here\n");
  fs::path wrapper = test::write_clamscan_with_database(tmp, "scanner", test::eicar_bytes());
  // The variable points the scan at the wrapper, which adds the test database to every clamscan
  // call.
  FakeEnv env{{"TOVALI_CLAMAV_PATH", wrapper.string()}};
  PosixProcessRunner runner;
  FakeClock clock = FakeClock::at_secs(1700000000);
  App app{Config{}, Platform{.clock = &clock, .processes = &runner, .env = &env}};

  ScanRecord hit = scan_path(sample, shield_scan_options(app));
  EXPECT_EQ(hit.score, 100u);
  ASSERT_FALSE(hit.flags.empty());
  // ClamAV itself appends ".UNOFFICIAL" to names from databases it did not sign; the database line
  // holds just "Tovali.Test.Sample".
  EXPECT_EQ(hit.flags.back(), "ClamAV signature match: Tovali.Test.Sample.UNOFFICIAL");  // ClamAV comes last
  EXPECT_EQ(hit.timestamp_secs, 1700000000u);

  ScanRecord with = scan_path(clean, shield_scan_options(app));
  // The baseline has the clock but no ClamAV step: a clean result must add neither score nor flag.
  ScanRecord without = scan_path(clean, ScanOptions{.clock = &clock});
  EXPECT_EQ(with.score, without.score);
  EXPECT_EQ(with.flags, without.flags);
}

TEST(ScanWithClamav, FlagsWithoutScoreAndSwitchedOff) {
  TempDir tmp;
  fs::path file = tmp.write("report.dat", "plain bytes");
  // The file can stay empty because the fake runner answers in its place.
  fs::path program = tmp.write("bin/clamscan", "");
  FakeEnv env{{"TOVALI_CLAMAV_PATH", program.string()}};
  FakeProcessRunner runner;
  runner.respond = [](const ProcessSpec&) -> Result<ProcessOutcome> {
    return FakeProcessRunner::exited(2, "", "LibClamAV Error: no database\n");
  };
  App app{Config{}, Platform{.processes = &runner, .env = &env}};
  const ScanRecord base = scan_path(file);

  ScanRecord error = scan_path(file, shield_scan_options(app));
  EXPECT_EQ(error.score, base.score);  // only a match changes the score
  auto want = base.flags;
  // The error text is taken from stderr without its line end and added after the flags of the
  // plain scan.
  want.push_back("ClamAV scan error: LibClamAV Error: no database");
  EXPECT_EQ(error.flags, want);

  ScanRecord gone = scan_path(tmp / "missing.dat", shield_scan_options(app));
  EXPECT_THAT(gone.flags, ::testing::Contains("File no longer exists."));

  // The options are built again for the next scan from the same environment, so the switch takes
  // effect without a new App.
  env.set("TOVALI_CLAMAV", "off");
  ScanRecord off = scan_path(file, shield_scan_options(app));
  EXPECT_EQ(off.flags, base.flags);
  EXPECT_EQ(runner.calls().size(), 1u);  // the missing file and the switched-off scan started nothing
}

}  // namespace
}  // namespace tovali
