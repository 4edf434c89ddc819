// ClamAV switch, search, file step and status, with scripted children.

#include "core/shield/engines/clamav.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_env.h"
#include "platform/fake/fake_process.h"
#include "support/temp_dir.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// Exactly 0, no, off and false switch ClamAV off, in upper or lower case. Anything else, including
// a value that is nearly right, leaves it on.
TEST(ClamavEnabled, OnlyFourValuesTurnItOff) {
  struct Row {
    std::optional<std::string> value;
    bool enabled;
  };
  // Nothing is trimmed, so " off" and "off\n" leave it on, and so does an empty value. The last
  // two rows hold a byte that is not UTF-8 and a non-ASCII letter in place of the o. The last
  // literal is split because a hex escape would otherwise swallow the ff that follows it.
  std::vector<Row> rows = {
      {std::nullopt, true},
      {"0", false},
      {"no", false},
      {"off", false},
      {"false", false},
      {"OFF", false},
      {"False", false},
      {"No", false},
      {" off", true},
      {"off\n", true},
      {"disabled", true},
      {"", true},
      {"1", true},
      {"\xff"
       "off",
       true},
      {"\xc3\x96"
       "ff",
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value ? "\"" + *row.value + "\"" : "unset");
    FakeEnv env;
    // Set only when the row has a value, which keeps "unset" and "set to nothing" as two separate
    // cases.
    if (row.value) env.set("TOVALI_CLAMAV", *row.value);
    EXPECT_EQ(clamav_enabled(env), row.enabled);
  }
}

// A temporary folder that stands for a whole disk. Each row gets its own, so files from one case
// cannot decide the next.
struct Layout {
  TempDir tmp;
  // Creates an empty file (the search only looks for regular files).
  fs::path put(const std::string& rel) const { return tmp.write(rel, ""); }
  // Creates the folder and returns its absolute path. Rows that build a path from temp_base
  // instead create nothing, which is how they name folders or files that are absent.
  std::string dir(const std::string& rel) const {
    fs::create_directories(tmp / rel);
    return (tmp / rel).string();
  }
};

// The temporary folder as the start of a Windows path list entry.
std::string temp_base(const Layout& l) { return l.tmp.path().string() + "/"; }
// Each case's files and variables, and which program is found.
struct ClamavRow {
  const char* name;
  std::vector<std::string> files;             // created below the temp folder
  // A function rather than a ready value, because the temporary folder's path is known only once
  // the Layout exists.
  std::function<FakeEnv(const Layout&)> env;  // built against the layout
  bool fixed_folder = true;                   // "C:\Program Files\ClamAV" stand-in: fixed/
  // No value means that the search must report ClamAV as not installed.
  std::optional<std::string> want;            // relative to the temp folder
};
// Each row pits one search rule against a tempting wrong answer, mostly a second program that
// would be found if the rule were dropped.
std::vector<ClamavRow> windows_order_rows() {
  return {
      {"daemon client in the fixed folder beats clamscan earlier on PATH",
       {"p1/clamscan.exe", "fixed/clamdscan.exe"},
       [](const Layout& l) {
         // The program name outranks the place: clamdscan is looked for everywhere before clamscan
         // is accepted anywhere.
         return FakeEnv{{"PATH", l.dir("p1")}};
       },
       true,
       "fixed/clamdscan.exe"},
      {"PATH folders in order",
       {"p1/clamscan.exe", "p2/clamscan.exe"},
       [](const Layout& l) {
         // p0 is never created, so a missing folder at the front of the list must be stepped over.
         // After that p1 wins over p2 because it comes first.
         return FakeEnv{{"PATH", temp_base(l) + "p0;" + temp_base(l) + "p1;" + temp_base(l) + "p2"}};
       },
       true,
       "p1/clamscan.exe"},
      {"quotes are removed and protect a separator",
       {"a;b/clamscan.exe"},
       [](const Layout& l) {
         // The semicolon inside the quotes belongs to the folder name. Splitting there would look
         // in two folders, neither of which exists, and find nothing.
         return FakeEnv{{"PATH", "\"" + temp_base(l) + "a;b\";" + temp_base(l) + "zz"}};
       },
       true,
       "a;b/clamscan.exe"},
      {"ProgramFiles before ProgramFiles(x86), then the fixed folder",
       {"pf/ClamAV/clamscan.exe", "pf86/ClamAV/clamscan.exe", "fixed/clamscan.exe"},
       [](const Layout& l) {
         // All three places hold a clamscan.exe, so the result shows which is asked first.
         return FakeEnv{{"ProgramFiles", temp_base(l) + "pf"}, {"ProgramFiles(x86)", temp_base(l) + "pf86"}};
       },
       true,
       "pf/ClamAV/clamscan.exe"},
      {"ProgramFiles(x86) when ProgramFiles is not UTF-8",
       {"pf86/ClamAV/clamscan.exe"},
       [](const Layout& l) {
         // The byte ff never occurs in UTF-8. The variable is treated as if it were missing, and
         // the search goes on to the next one instead of failing.
         return FakeEnv{{"ProgramFiles", "\xff"}, {"ProgramFiles(x86)", temp_base(l) + "pf86"}};
       },
       true,
       "pf86/ClamAV/clamscan.exe"},
      {"override to a missing file: not installed, even with clamdscan on PATH",
       {"p1/clamdscan.exe"},
       [](const Layout& l) {
         // A readable override is final: when its file is missing, the search does not fall back
         // to PATH.
         return FakeEnv{{"PATH", l.dir("p1")}, {"TOVALI_CLAMAV_PATH", temp_base(l) + "nope.exe"}};
       },
       true,
       std::nullopt},
      {"override trimmed and used",
       {"x/clamscan.exe", "p1/clamdscan.exe"},
       [](const Layout& l) {
         // Spaces and tabs around the override are dropped before use. It also beats clamdscan on
         // PATH, so the preference for the daemon client does not apply to it.
         return FakeEnv{{"PATH", l.dir("p1")}, {"TOVALI_CLAMAV_PATH", "  " + temp_base(l) + "x/clamscan.exe \t"}};
       },
       true,
       "x/clamscan.exe"},
      {"override that is not UTF-8 is ignored",
       {"p1/clamscan.exe"},
       [](const Layout& l) {
         // Unlike an override that names a missing file, one that cannot be read as text is
         // ignored, and PATH is searched as usual.
         return FakeEnv{{"PATH", l.dir("p1")}, {"TOVALI_CLAMAV_PATH", "\xfe/clamscan.exe"}};
       },
       true,
       "p1/clamscan.exe"},
      {"override naming a folder: not installed",
       {"p1/clamscan.exe"},
       [](const Layout& l) {
         // The folder exists, so a check for existence alone would wrongly accept it; the override
         // has to name a regular file.
         return FakeEnv{{"PATH", l.dir("p1")}, {"TOVALI_CLAMAV_PATH", l.dir("folder")}};
       },
       true,
       std::nullopt},
      {"a folder with the program's name is passed over",
       {"p2/clamscan.exe"},
       [](const Layout& l) {
         // Makes a folder called clamscan.exe in p1. The search has to pass it by and continue to
         // p2, not stop at the first matching name.
         l.dir("p1/clamscan.exe");
         return FakeEnv{{"PATH", temp_base(l) + "p1;" + temp_base(l) + "p2"}};
       },
       true,
       "p2/clamscan.exe"},
      {"nothing anywhere",
       {},
       [](const Layout& l) {
         return FakeEnv{{"PATH", l.dir("p1")}};
       },
       true,
       std::nullopt},
  };
}

// The Windows names, separator and folders are passed in as data, so these rules can be tested on
// another system too.
TEST(FindClamav, WindowsOrderInTemporaryFolders) {
  for (const auto& row : windows_order_rows()) {
    SCOPED_TRACE(row.name);
    Layout l;
    for (const auto& f : row.files) l.put(f);
    FakeEnv env = row.env(l);
    ClamavLocations loc = windows_clamav_locations();
    // Replaces the built-in folder, so a ClamAV really installed on the test machine cannot change
    // a result.
    loc.fixed_folders = {l.tmp / "fixed"};
    auto got = find_clamav(env, loc);
    if (!row.want) {
      EXPECT_EQ(got, std::nullopt);
    } else {
      ASSERT_TRUE(got);
      // Asks whether both paths lead to the same file, since the search may join or separate the
      // parts differently from the test.
      EXPECT_TRUE(fs::equivalent(*got, l.tmp / *row.want)) << *got;
    }
  }
}

// Uses the locations find_clamav takes by default, and changes PATH step by step on one set of
// files.
TEST(FindClamav, LinuxNamesAndSeparator) {
  Layout l;
  l.put("a/clamscan");
  l.put("b/clamdscan");
  l.put("c/clamscan.exe");
  fs::create_symlink(l.tmp / "a/clamscan", l.tmp / "link-target");
  std::string base = l.tmp.path().string();

  // The folder with clamscan comes first on purpose, so PATH order alone would give the wrong
  // answer.
  FakeEnv env{{"PATH", base + "/a:" + base + "/b"}};
  EXPECT_EQ(find_clamav(env), l.tmp / "b/clamdscan");  // the daemon client wins
  // c comes first but holds only clamscan.exe, which is not a name looked for on Linux, so the
  // search moves on to a.
  env.set("PATH", base + "/c:" + base + "/a");
  EXPECT_EQ(find_clamav(env), l.tmp / "a/clamscan");  // no ".exe" names here
  // Two leading colons and one at the end make empty entries. They and the folder that does not
  // exist must be passed over without a match or an error.
  env.set("PATH", "::" + base + "/nowhere:");
  EXPECT_EQ(find_clamav(env), std::nullopt);
  env.set("TOVALI_CLAMAV_PATH", (l.tmp / "link-target").string());
  // The link is accepted because it leads to a regular file, but the path returned is the link's
  // own and not its target.
  EXPECT_EQ(find_clamav(env), l.tmp / "link-target");  // links are followed
}

// A scanned file and a stand-in program for the scripted runner.
struct CheckHarness {
  TempDir tmp;
  fs::path program = tmp.write("bin/clamscan", "");
  fs::path sample = tmp.write("sample.txt", "hello");
  FakeEnv env{{"TOVALI_CLAMAV_PATH", program.string()}};
  FakeProcessRunner runner;
  ClamavContext ctx{env, runner};
};

// Covers every way a scan can end and the text shown for it. Only exit code 1 counts as a
// detection; all other endings except a clean 0 leave a flag, so a scan that failed cannot pass
// for a clean one.
TEST(ClamavCheckFile, ExitCodesAndTexts) {
  const std::string long_line(300, 'e');
  struct Row {
    const char* name;
    // Holds either a finished process or an error, so failures to start or to wait fit in the same
    // table as exit codes.
    Result<ProcessOutcome> outcome;
    bool detected;
    std::optional<std::string> flag;
  };
  auto signaled = [] {
    ProcessOutcome o;
    o.end = ProcessEnd::Signaled;
    o.signal = 11;
    return o;
  };
  // The exit code says clean, but the output could not be read. The read error has to win, or the
  // file would be reported as clean on incomplete evidence.
  auto unreadable = [] {
    auto o = FakeProcessRunner::exited(0);
    o.read_error = "Input/output error (os error 5)";
    return o;
  };
  // The row cut by characters has 199 x's, a two-byte letter and 50 more x's. The first 200
  // characters take 201 bytes, and a cut at 200 bytes would split the letter. Code 3 with FOUND in
  // its output is still no detection, and a blank first error line is not replaced by the second.
  // The wait failure differs from the start failure by its error code, which selects other
  // wording.
  std::vector<Row> rows = {
      {"clean", FakeProcessRunner::exited(0), false, std::nullopt},
      {"clean with chatter", FakeProcessRunner::exited(0, "noise\n", "warnings\n"), false, std::nullopt},
      {"match", FakeProcessRunner::exited(1, "C:\\a\\b.exe: Win.Test.EICAR_HDB-1 FOUND\n"), true,
       "ClamAV signature match: Win.Test.EICAR_HDB-1"},
      {"match without a FOUND line", FakeProcessRunner::exited(1, "something else\n"), true,
       "ClamAV signature match: unknown signature"},
      {"match with an empty name", FakeProcessRunner::exited(1, "C:\\a\\b.exe: FOUND\n"), true,
       "ClamAV signature match: unknown signature"},
      {"scan error from standard error",
       FakeProcessRunner::exited(2, "", "  LibClamAV Error: bad db \r\nsecond line\n"), false,
       "ClamAV scan error: LibClamAV Error: bad db"},
      {"scan error, long first line cut to 200", FakeProcessRunner::exited(2, "", long_line + "\nmore"), false,
       "ClamAV scan error: " + std::string(200, 'e')},
      {"scan error, long line cut by characters",
       FakeProcessRunner::exited(2, "", std::string(250, 'x').replace(199, 1, "\xc3\xa9")), false,
       "ClamAV scan error: " + std::string(199, 'x') + "\xc3\xa9"},
      {"scan error, silent", FakeProcessRunner::exited(2), false,
       "ClamAV reported a scan error (exit 2). The file was not cleared by ClamAV."},
      {"scan error, first line blank", FakeProcessRunner::exited(2, "", "   \nreal error\n"), false,
       "ClamAV reported a scan error (exit 2). The file was not cleared by ClamAV."},
      {"unexpected code", FakeProcessRunner::exited(3, "x FOUND"), false,
       "ClamAV ended unexpectedly (code 3). The file was not cleared by ClamAV."},
      {"unexpected code 255", FakeProcessRunner::exited(255), false,
       "ClamAV ended unexpectedly (code 255). The file was not cleared by ClamAV."},
      {"killed by a signal", signaled(), false,
       "ClamAV ended unexpectedly (signal 11). The file was not cleared by ClamAV."},
      {"time-out", FakeProcessRunner::timed_out(), false, "ClamAV did not finish within 180 seconds; scan skipped."},
      {"cannot start", FakeProcessRunner::start_failure("Permission denied (os error 13)"), false,
       "Could not start ClamAV: Permission denied (os error 13)"},
      {"wait fails", fail("No child processes (os error 10)", std::string(kProcessWaitFailed)), false,
       "ClamAV wait failed: No child processes (os error 10)"},
      {"output unreadable", unreadable(), false, "Could not read ClamAV output: Input/output error (os error 5)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CheckHarness h;
    // Captures the row by reference, which is fine here because the rows outlive the harness and
    // its runner.
    h.runner.respond = [&](const ProcessSpec&) { return row.outcome; };
    auto got = clamav_check_file(h.ctx, h.sample);
    EXPECT_EQ(got.detected, row.detected);
    EXPECT_EQ(got.flag, row.flag);
    auto calls = h.runner.calls();
    // One run for each outcome, failures included: nothing is tried a second time.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, h.program.string());
    // Both options only shape the report. No option that moves or deletes files may appear, since
    // this comparison covers the full list.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"--no-summary", "--infected", h.sample.string()}));
    EXPECT_EQ(calls[0].limit, 180s);
    // The scan error texts come from standard error, so it has to be captured and not thrown away.
    EXPECT_EQ(calls[0].stderr_mode, StderrMode::Capture);
  }
}

// The cases differ in what the user sees: a scanner that is off or absent is passed over in
// silence, while a file that has gone leaves a flag.
TEST(ClamavCheckFile, NothingRunsWhenOffMissingOrGone) {
  struct Row {
    const char* name;
    std::function<void(CheckHarness&)> setup;
    std::optional<std::string> flag;
  };
  // Each setup spoils exactly one thing in a harness that would otherwise scan. A folder gets the
  // same text as a missing file because only regular files are scanned.
  std::vector<Row> rows = {
      {"switched off", [](CheckHarness& h) { h.env.set("TOVALI_CLAMAV", "off"); }, std::nullopt},
      {"not installed", [](CheckHarness& h) { h.env.set("TOVALI_CLAMAV_PATH", (h.tmp / "none").string()); },
       std::nullopt},
      {"file gone", [](CheckHarness& h) { fs::remove(h.sample); }, "File no longer exists."},
      {"a folder is not a file", [](CheckHarness& h) { h.sample = h.tmp.path(); }, "File no longer exists."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CheckHarness h;
    row.setup(h);
    auto got = clamav_check_file(h.ctx, h.sample);
    EXPECT_FALSE(got.detected);
    EXPECT_EQ(got.flag, row.flag);
    // Without this check, a scan whose result was merely ignored would pass as well.
    EXPECT_TRUE(h.runner.calls().empty());
  }
}

// A relative name beginning with dashes would be taken as an option by the scanner, here one that
// asks for removal. Making the path absolute puts a slash in front and removes the doubt.
TEST(ClamavCheckFile, RelativePathStartingWithDashNeverReadAsAnOption) {
  // The file has to exist relative to the current folder for the scan to
  // run at all, so it is made there, under a name of this process's own.
  const std::string name = "--remove=yes-tovali-" + std::to_string(::getpid());
  fs::path here = fs::current_path() / name;
  { std::ofstream(here) << "x"; }
  CheckHarness h;
  h.runner.respond = [](const ProcessSpec&) -> Result<ProcessOutcome> { return FakeProcessRunner::exited(0); };
  auto got = clamav_check_file(h.ctx, fs::path(name));
  // Removed before the checks, because a failing ASSERT returns at once and would leave the file
  // in the current folder.
  fs::remove(here);
  EXPECT_EQ(got.flag, std::nullopt);
  auto calls = h.runner.calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::string& arg = calls[0].args.back();
  // The scanner must get the current folder joined with the name, not the name as it was passed
  // in.
  EXPECT_EQ(arg, here.string());
  // Looks at every argument, so the dashed name may not slip in at another position either.
  for (const auto& a : calls[0].args) EXPECT_TRUE(a == "--no-summary" || a == "--infected" || a[0] == '/') << a;
}

// The name is taken from the first line that ends in FOUND, after trailing white space is dropped,
// and consists of what follows the last ": " on that line.
TEST(ClamavSignatureName, FirstFoundLineDecides) {
  struct Row {
    std::string out, want;
  };
  // For "Name FOUNDFOUND" both endings are cut and the space left over is trimmed, giving "Name".
  // For "Name FOUND FOUND" the cut stops at the space between them, so one FOUND stays in the
  // name. The word has to be in capitals, and a line with nothing before it gives the fallback
  // text.
  std::vector<Row> rows = {
      {"/tmp/a: Eicar-Signature FOUND\n", "Eicar-Signature"},
      {"\n   \nnoise\n/tmp/a: First FOUND\n/tmp/b: Second FOUND\n", "First"},
      {"/tmp/a: Name FOUND  \r\n", "Name"},
      {"/tmp/a: Name FOUNDFOUND\n", "Name"},
      {"/tmp/a: Name FOUND FOUND\n", "Name FOUND"},  // only trailing repetitions glued to the end go
      {"c:\\x: y: Deep.Name FOUND", "Deep.Name"},    // after the last ": "
      {"NoSeparator FOUND", "NoSeparator"},
      {"FOUND", "unknown signature"},
      {"/tmp/a: FOUND\n/tmp/b: Later FOUND\n", "unknown signature"},  // the first one decides even when empty
      {"/tmp/a: Name found\n", "unknown signature"},
      {"", "unknown signature"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.out);
    // The row without any output makes sure that an empty string also gets the fallback and not an
    // empty name.
    EXPECT_EQ(clamav_signature_name(row.out), row.want);
  }
}

// Compares the status as JSON text, which fixes the key order and also that unknown values are
// written as null, not left out.
TEST(ClamavEngineStatus, InstalledDisabledAndMissing) {
  const std::string long_version(130, 'v');
  struct Row {
    const char* name;
    std::string program_name;  // created in the temp folder; empty: not installed
    std::optional<std::string> switch_value;
    // What the scanner does when asked for its version. A failed or silent query costs only the
    // version; the engine still counts as installed.
    Result<ProcessOutcome> version_run;
    std::string want_json;  // with {path} for the program's path
  };
  const std::string clamscan_note =
      "Standalone clamscan detected; scans are slower because it reloads its signature database each time.";
  // The kind comes from the file name without regard to case or extension, and a name such as
  // my-scanner is reported as clamscan. A version printed with exit code 2 is still used, while a
  // blank first line gives null even if a second line has text. When the program is missing and
  // also switched off, the note speaks of the missing program.
  std::vector<Row> rows = {
      {"standalone scanner", "clamscan", std::nullopt,
       FakeProcessRunner::exited(0, " ClamAV 1.4.6/27000/Mon \nsecond\n"),
       R"({"installed":true,"enabled":true,"path":"{path}","kind":"clamscan","version":"ClamAV 1.4.6/27000/Mon","note":")" +
           clamscan_note + R"("})"},
      {"daemon client, upper-case name", "ClamDScan.EXE", std::nullopt, FakeProcessRunner::exited(2, "ClamAV 1.0\n"),
       R"({"installed":true,"enabled":true,"path":"{path}","kind":"clamdscan","version":"ClamAV 1.0","note":"ClamAV daemon client detected; File Shield asks it to report on new files (never to delete)."})"},
      {"disabled still reports path, kind and version", "clamscan", "off", FakeProcessRunner::exited(0, "ClamAV 1.4.6"),
       R"({"installed":true,"enabled":false,"path":"{path}","kind":"clamscan","version":"ClamAV 1.4.6","note":"ClamAV is installed but disabled for Tovali (TOVALI_CLAMAV=off)."})"},
      {"silent --version", "clamscan", std::nullopt, FakeProcessRunner::exited(0),
       R"({"installed":true,"enabled":true,"path":"{path}","kind":"clamscan","version":null,"note":")" + clamscan_note +
           R"("})"},
      {"blank first line", "clamscan", std::nullopt, FakeProcessRunner::exited(0, "  \nClamAV 1\n"),
       R"({"installed":true,"enabled":true,"path":"{path}","kind":"clamscan","version":null,"note":")" + clamscan_note +
           R"("})"},
      {"version query times out", "clamscan", std::nullopt, FakeProcessRunner::timed_out(),
       R"({"installed":true,"enabled":true,"path":"{path}","kind":"clamscan","version":null,"note":")" + clamscan_note +
           R"("})"},
      {"version cut to 120 characters", "my-scanner", std::nullopt, FakeProcessRunner::exited(0, long_version),
       R"({"installed":true,"enabled":true,"path":"{path}","kind":"clamscan","version":")" + std::string(120, 'v') +
           R"(","note":")" + clamscan_note + R"("})"},
      {"not installed", "", std::nullopt, FakeProcessRunner::exited(0),
       R"({"installed":false,"enabled":true,"path":null,"kind":null,"version":null,"note":"ClamAV is not installed on this computer, so Tovali is using its built-in checks only. Tovali does not bundle or download ClamAV."})"},
      {"not installed and disabled", "", "0", FakeProcessRunner::exited(0),
       R"({"installed":false,"enabled":false,"path":null,"kind":null,"version":null,"note":"ClamAV is not installed on this computer, so Tovali is using its built-in checks only. Tovali does not bundle or download ClamAV."})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir tmp;
    // An empty name leaves the override pointing at a file that was never made, which is how "not
    // installed" is produced whatever the machine has.
    fs::path program = row.program_name.empty() ? tmp / "missing" : tmp.write(row.program_name, "");
    FakeEnv env{{"TOVALI_CLAMAV_PATH", program.string()}};
    if (row.switch_value) env.set("TOVALI_CLAMAV", *row.switch_value);
    FakeProcessRunner runner;
    runner.respond = [&](const ProcessSpec&) { return row.version_run; };
    auto status = clamav_engine_status(ClamavContext{env, runner});
    std::string want = row.want_json;
    // The path is known only now, so it is put in place of the marker, which is 6 characters long.
    // Rows for a missing program have no marker and stay as they are.
    if (auto at = want.find("{path}"); at != std::string::npos) want.replace(at, 6, program.string());
    EXPECT_EQ(to_compact_json(clamav_status_json(status)), want);
    auto calls = runner.calls();
    if (row.program_name.empty()) {
      EXPECT_TRUE(calls.empty());
    } else {
      // A scanner that is switched off is still asked for its version, so that row expects one
      // call too.
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].args, std::vector<std::string>{"--version"});
      // The version query gets 10 seconds, much less than the 180 of a scan, as a status request
      // should not keep its caller waiting that long.
      EXPECT_EQ(calls[0].limit, 10s);
    }
  }
}

}  // namespace
}  // namespace tovali

namespace tovali {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Follows one scanner from having no database, through getting one, to scans that fail anyway. The
// runner counts its calls across the whole test, so the order of the steps matters.
TEST(ClamavDatabase, AScannerWithoutSignaturesIsLeftOutAndTheStatusSaysWhy) {
  // Debian installs clamscan with an empty database folder until freshclam
  // has run: every scan would fail with ClamAV's "no database" error.
  TempDir tmp;
  fs::path program = tmp.write("bin/clamscan", "");
  ::chmod(program.c_str(), 0755);
  fs::path sample = tmp.write("sample.txt", "hello");
  fs::create_directories(tmp / "db");
  // The folder is not empty, but this file is no database, so a check that merely looked for some
  // file would give the wrong answer.
  tmp.write("db/freshclam.dat", "not a signature file");
  // The scanner is found through PATH here, as a packaged one would be, and not through the
  // override.
  FakeEnv env{{"PATH", (tmp / "bin").string()}};
  FakeProcessRunner runner;
  runner.respond = [](const ProcessSpec&) -> Result<ProcessOutcome> {
    return FakeProcessRunner::exited(0, "ClamAV 1.4.6\n");
  };
  ClamavLocations loc = linux_clamav_locations();
  // Replaces the default database folders, so signatures installed on the test machine cannot make
  // the first half fail.
  loc.database_folders = {tmp / "db"};
  ClamavContext ctx{env, runner, loc};

  // The file step and the status below have to agree with this answer: one skips the scan, the
  // other explains why.
  EXPECT_FALSE(clamav_has_database(env, loc));
  auto step = clamav_check_file(ctx, sample);
  EXPECT_FALSE(step.detected);
  EXPECT_EQ(step.flag, std::nullopt);
  EXPECT_TRUE(runner.calls().empty());  // no run that can only fail
  // Asks for the version although no scan can run. This is the first of the three calls counted
  // further down.
  auto status = clamav_engine_status(ctx);
  EXPECT_TRUE(status.installed);
  // Off without the switch being set: enabled means that ClamAV would really be used, not just
  // that the user allows it.
  EXPECT_FALSE(status.enabled);
  EXPECT_EQ(status.version, "ClamAV 1.4.6");
  EXPECT_EQ(status.note,
            "ClamAV is installed but has no signature database yet, so Tovali is using its built-in checks only. Run "
            "freshclam (as administrator) to download one.");

  // Once freshclam has fetched a database, ClamAV is used again.
  tmp.write("db/daily.cld", "x");
  EXPECT_TRUE(clamav_has_database(env, loc));
  EXPECT_TRUE(clamav_engine_status(ctx).enabled);
  (void)clamav_check_file(ctx, sample);
  // The first file check adds nothing to the count, because it stopped before starting the
  // scanner.
  EXPECT_EQ(runner.calls().size(), 3u);  // two version queries and the scan

  // A scan that still reports no database is left out; other scan errors keep their flag.
  runner.respond = [](const ProcessSpec&) -> Result<ProcessOutcome> {
    return FakeProcessRunner::exited(2, "",
                                     "LibClamAV Error: cli_loaddbdir: No supported database files found in /x\n");
  };
  EXPECT_EQ(clamav_check_file(ctx, sample).flag, std::nullopt);
  // The same exit code 2 with another message. Only the text separates the two cases, so a real
  // scan error must still be shown.
  runner.respond = [](const ProcessSpec&) -> Result<ProcessOutcome> {
    return FakeProcessRunner::exited(2, "", "LibClamAV Error: out of memory\n");
  };
  EXPECT_EQ(clamav_check_file(ctx, sample).flag, "ClamAV scan error: LibClamAV Error: out of memory");
}

}  // namespace
}  // namespace tovali
