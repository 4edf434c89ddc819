/*
 * Checks how a process outcome is reduced to optional text, and the small text helpers used around
 * such scripts. The result rules run on real shell children through PosixProcessRunner, while
 * FakeProcessRunner records the ProcessSpec where the child's set-up itself is in question. The
 * remaining tests are pure string checks on the PowerShell argument list, the key=value marker
 * lines and character removal.
 */
#include "platform/windows/timed_run.h"

#include <gtest/gtest.h>

#include "core/technician/marker_text.h"
#include "platform/fake/fake_process.h"
#include "platform/linux/posix_process.h"

namespace tovali {
namespace {
using namespace std::chrono_literals;

// Text comes back trimmed whatever the exit code, so "printf x; exit 1" still gives "x". Nothing
// comes back when the trimmed output is empty, when it is not valid UTF-8, or when the limit
// passed, even if the child had already printed "early".
TEST(RunWithTimeout, ResultRulesOnRealChildren) {
  struct Row {
    const char* name;
    std::string script;
    std::uint64_t limit_ms;
    std::optional<std::string> want;
  };
  std::vector<Row> rows = {
      {"trimmed at both ends", "printf '  \\nResult\\n'", 10000, "Result"},
      {"Unicode white space is trimmed too", "printf '\\342\\200\\203 Result \\302\\240'", 10000, "Result"},
      {"inner white space kept", "printf ' a  b\\n c '", 10000, "a  b\n c"},
      {"nothing printed", "true", 10000, std::nullopt},
      {"only white space", "printf ' \\n\\t '", 10000, std::nullopt},
      {"failure code, text printed", "printf x; exit 1", 10000, "x"},
      {"text only on standard error", "echo hidden >&2", 10000, std::nullopt},
      {"one invalid byte spoils all", "printf 'readable \\351 text'", 10000, std::nullopt},
      {"valid UTF-8 passes", "printf 'caf\\303\\251'", 10000, "caf\xc3\xa9"},
      {"past the limit", "echo early; sleep 30", 300, std::nullopt},
      {"limit zero", "sleep 30", 0, std::nullopt},
  };
  PosixProcessRunner runner;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(run_with_timeout(runner, "sh", {"-c", row.script}, row.limit_ms), row.want);
  }
}

TEST(RunWithTimeout, MissingProgramGivesNothing) {
  PosixProcessRunner runner;
  // This build has no PowerShell: its scripts come back as nothing.
  EXPECT_EQ(run_with_timeout(runner, kPowerShellProgram, powershell_args("Write-Output 1"), 1000), std::nullopt);
  // A failed start looks the same to the caller as a child that printed nothing.
  EXPECT_EQ(run_with_timeout(runner, "tovali-no-such-program", {}, 1000), std::nullopt);
}

// Standard error is discarded at the source and standard input is inherited, so neither shows in
// the returned text; only the recorded spec can prove them.
TEST(RunWithTimeout, ChildSetUp) {
  FakeProcessRunner fake;
  fake.respond = [](const ProcessSpec&) -> Result<ProcessOutcome> { return FakeProcessRunner::exited(0, "ok"); };
  EXPECT_EQ(run_with_timeout(fake, "powercfg", {"/getactivescheme"}, 4000), "ok");
  // UINT64_MAX does not fit a signed millisecond count, where a plain conversion would give -1 and
  // end the run at once.
  EXPECT_EQ(run_with_timeout(fake, "ping", {"-n", "4", "127.0.0.1"}, UINT64_MAX), "ok");
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].program, "powercfg");
  EXPECT_EQ(calls[0].args, std::vector<std::string>{"/getactivescheme"});
  EXPECT_EQ(calls[0].stderr_mode, StderrMode::Discard);
  EXPECT_EQ(calls[0].stdin_mode, StdinMode::Inherit);
  EXPECT_EQ(calls[0].limit, 4000ms);
  EXPECT_GT(*calls[1].limit, 24h * 365 * 100);  // a huge limit is clamped, not wrapped

  // A read error beside exit code 0 does not void the text that arrived before it.
  fake.respond = [](const ProcessSpec&) -> Result<ProcessOutcome> {
    auto o = FakeProcessRunner::exited(0, "partial");
    o.read_error = "Input/output error (os error 5)";
    return o;
  };
  EXPECT_EQ(run_with_timeout(fake, "ipconfig", {"/flushdns"}, 6000), "partial");  // what was read is kept
}

TEST(PowerShell, ArgumentForm) {
  EXPECT_EQ(powershell_args("$x=1"), (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", "$x=1"}));
  // The second argument adds -STA, which must stand before -Command because PowerShell takes what
  // follows -Command as script text.
  EXPECT_EQ(powershell_args("a b; c", true),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-STA", "-Command", "a b; c"}));
}

// A token splits at its first "=", so "a=b=c" gives "b=c" for "a". An empty value is a result of
// its own: "before=" gives "", while an absent key gives nullopt.
TEST(ReadMarkerValue, Tokens) {
  struct Row {
    std::string line, key;
    std::optional<std::string> want;
  };
  const std::string audio = "TOVALI_AUDIO before=40 after=55 muteBefore=False muteAfter=False";
  std::vector<Row> rows = {
      {audio, "after", "55"},
      {audio, "before", "40"},
      {audio, "muteAfter", "False"},
      {audio, "level", std::nullopt},
      {audio, "After", std::nullopt},  // case-sensitive
      {audio, "mute", std::nullopt},   // key must be followed by "="
      {"TOVALI_THEME before= after=dark", "before", ""},
      {"TOVALI_THEME  \t before=1\u2003after=2  ", "after", "2"},  // runs of (Unicode) white space
      {"x=1 x=2", "x", "1"},                                       // first token wins
      {"a=b=c", "a", "b=c"},
      {"", "a", std::nullopt},
      {"=v", "", "v"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line + " / " + row.key);
    EXPECT_EQ(read_marker_value(row.line, row.key), row.want);
  }
}

TEST(StripChar, RemovesEveryOccurrence) {
  EXPECT_EQ(strip_char("1920 x 1080", ' '), "1920x1080");
  // Both apostrophes go and the backslashes stay, so the path is altered rather than escaped.
  EXPECT_EQ(strip_char("C:\\Users\\o'brien\\t'mp.png", '\''), "C:\\Users\\obrien\\tmp.png");
  EXPECT_EQ(strip_char("", 'a'), "");
  EXPECT_EQ(strip_char("aaa", 'a'), "");
}

}  // namespace
}  // namespace tovali
