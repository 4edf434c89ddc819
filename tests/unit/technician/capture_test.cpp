// Screen capture: consent first, the outcome order, the size limits, the
// temporary file gone after every outcome, and the cancel checks. The
// Windows form runs a stand-in "powershell" that writes N bytes where the
// script would save the picture.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/technician/screen_capture.h"
#include "core/wiring/make_app.h"
#include "fixture.h"
#include "platform/fake/fake_env.h"
#include "platform/linux/posix_process.h"
#include "platform/windows/timed_run.h"
#include "platform/windows/windows_system_tools.h"

namespace tovali::tech_test {
namespace {
namespace fs = std::filesystem;

// The stand-in reads the save path out of the script (undoing PowerShell's
// doubled quotes), writes `bytes` zero bytes there unless told -1, and
// prints `out`.
constexpr const char* kFakePowershell = R"(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$1" "$2" "$3" "$4" > "$dir/argv"
path=$(printf '%s' "$5" | sed -n "s/.*\$resized.Save('\(.*\)', \[System.Drawing.*/\1/p" | sed -e "s/''/'/g" -e "s/\xe2\x80\x99\xe2\x80\x99/\xe2\x80\x99/g")
printf '%s' "$path" > "$dir/path"
n=$(cat "$dir/bytes")
[ "$n" -ge 0 ] && head -c "$n" /dev/zero > "$path"
cat "$dir/out"
)";

// The real runner, with "powershell" taken from the test's own folder:
// the process's PATH stays as it is.
class StandInRunner final : public ProcessRunner {
 public:
  explicit StandInRunner(fs::path program) : program_(std::move(program)) {}
  // Works on a copy because the given spec is const. Just the program name is swapped, so the
  // arguments and time limit reach the real runner as the app set them, and a spec for another
  // program passes through untouched.
  Result<ProcessOutcome> run(const ProcessSpec& spec) override {
    ProcessSpec s = spec;
    if (s.program == kPowerShellProgram) s.program = program_.native();
    return real_.run(s);
  }

 private:
  fs::path program_;
  PosixProcessRunner real_;
};

// Member order matters. `tmp` comes before `runner`, whose path is built from it, and `runner` and
// `launcher` come before `tools`, which is constructed from both. `owner` precedes `app`, which is
// bound to the App it holds. Destruction runs in reverse, so the App goes before the environment,
// runner and tools its Platform points to.
struct CaptureBench {
  test::TempDir tmp;
  FakeEnv env;
  StandInRunner runner{tmp / "bin/powershell"};
  UnavailableLauncher launcher;
  WindowsSystemTools tools{runner, launcher};
  std::unique_ptr<App> owner;
  App& app;
  explicit CaptureBench(const std::string& temp_name = "tmp")
      : owner(make_app(Config{},
                       Platform{.processes = &runner, .launcher = &launcher, .env = &env, .system_tools = &tools})),
        app(*owner) {
    fs::create_directories(tmp / "bin");
    fs::create_directories(tmp / temp_name);
    // Set on the fake environment, not the process's own, so other tests don't see it. The App was
    // given a pointer to `env`, so a value set after `make_app` still counts.
    env.set("TMPDIR", (tmp / temp_name).native());
    // The runner executes this file directly, so it needs the execute permission given right after
    // it is written.
    auto ps = tmp.write("bin/powershell", kFakePowershell);
    ::chmod(ps.c_str(), 0755);
  }
  void script(long bytes, const std::string& out) {
    tmp.write("bin/bytes", std::to_string(bytes));
    tmp.write("bin/out", out);
  }
  // Counts leftover files and subfolders alike. `is_empty` throws if the folder itself is gone, so
  // a capture may remove what it made but not the folder it was given.
  bool temp_is_empty(const std::string& temp_name = "tmp") { return fs::is_empty(tmp / temp_name); }
};

TEST(Capture, NoConsentStartsNothingAndMakesNoFile) {
  Bench b;
  // Raised beforehand so that the clearing checked at the end can be seen.
  b.app.state.cancel_requested.store(true);
  auto r = b.call("capture_screen", Json{{"consent", false}});
  EXPECT_EQ(r.error(), "Screen capture needs your explicit consent first. Nothing was captured.");
  EXPECT_TRUE(b.runner.calls().empty());
  EXPECT_FALSE(b.app.state.cancel_requested.load());  // cleared first, as every capture does
}

TEST(Capture, OutcomesAndSizeLimitsThroughTheScript) {
  const std::string ok = "TOVALI_CAPTURE_OK";
  const std::string no_image =
      "Screen capture failed on Windows (PowerShell produced no image). Try again with Tovali in the foreground.";
  const std::string empty =
      "Screenshot came back empty. On macOS, allow Screen Recording for Tovali in System Settings > Privacy & "
      "Security, "
      "then try again.";
  struct Row {
    long bytes;  // -1: no file
    std::string out;
    std::string error;  // empty: a capture of `bytes` bytes
  };
  // The limits are tested from both sides: 99 bytes counts as empty and 100 is a picture,
  // 1,500,000 bytes is accepted and one more is refused. The success marker without a file is
  // still a failure.
  const std::vector<Row> rows = {
      {99, ok, empty},
      {100, ok, ""},
      {1'500'000, ok, ""},
      {1'500'001, ok, "Screenshot is too large to send (over 1.5 MB)."},
      {0, ok, empty},
      {-1, ok, no_image},
      {-1, "", no_image},
      {-1, "TOVALI_CAPTURE_ERROR: A generic error occurred in GDI+.",
       "Screen capture failed: TOVALI_CAPTURE_ERROR: A generic error occurred in GDI+.. Try again; if it keeps "
       "failing, "
       "tell Tovali support this exact message."},
      // a file without the marker (stopped after saving) is still the picture
      {500, "", ""},
      // the error marker wins over a file left behind
      {500, "TOVALI_CAPTURE_ERROR: late",
       "Screen capture failed: TOVALI_CAPTURE_ERROR: late. Try again; if it keeps "
       "failing, tell Tovali support this exact message."},
  };
  // One bench serves all rows, so something left behind by one row would also spoil the folder
  // check of the next.
  CaptureBench b;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.bytes) + " [" + r.out + "]");
    b.script(r.bytes, r.out);
    auto got = capture_screen_task(b.app, true);
    if (r.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got->bytes, static_cast<std::uint64_t>(r.bytes));
      EXPECT_EQ(got->image_data_url,
                "data:image/jpeg;base64," + base64_encode(std::string(static_cast<std::size_t>(r.bytes), '\0')));
      EXPECT_EQ(got->note, "Screen captured and resized. Preview it before sending — nothing is sent yet.");
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message, r.error);
    }
    EXPECT_TRUE(b.temp_is_empty()) << "a temporary file or folder was left behind";
  }
  // The program, its arguments, and a file name of the expected form.
  EXPECT_EQ(b.tmp.read("bin/argv"), "-NoProfile\n-NonInteractive\n-STA\n-Command\n");
  // Each run overwrites this file, so it holds the path from the last row.
  const std::string saved = b.tmp.read("bin/path");
  EXPECT_TRUE(saved.starts_with((b.tmp / "tmp" / "tovali-capture-").native())) << saved;
  EXPECT_TRUE(fs::path(saved).filename().native().starts_with("tovali-screen-" + std::to_string(::getpid()) + "-"));
  EXPECT_TRUE(saved.ends_with(".jpg"));
}

// The folder name holds a plain apostrophe and a U+2019 quote, both of which PowerShell accepts as
// the end of a single-quoted string. The 300 bytes come back only if the path survives quoting and
// unquoting unchanged.
TEST(Capture, AQuoteInTheTemporaryFolderCannotBreakTheScript) {
  CaptureBench b("it's \xe2\x80\x99tmp");
  b.script(300, "TOVALI_CAPTURE_OK");
  auto got = capture_screen_task(b.app, true);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->bytes, 300u);
  EXPECT_TRUE(b.temp_is_empty("it's \xe2\x80\x99tmp"));
}

TEST(Capture, QuotingAndTheScript) {
  EXPECT_EQ(powershell_quoted("C:\\Temp\\a.jpg"), "'C:\\Temp\\a.jpg'");
  EXPECT_EQ(powershell_quoted("it's"), "'it''s'");
  // PowerShell treats these four curly quotes as single quotes too, so each is doubled with itself
  // rather than with a plain one.
  EXPECT_EQ(powershell_quoted("\u2018\u2019\u201a\u201b"), "'\u2018\u2018\u2019\u2019\u201a\u201a\u201b\u201b'");
  const std::string s = capture_script("/t/x.jpg");
  EXPECT_EQ(s.find('\n'), std::string::npos);
  // 'Stop' turns errors PowerShell would otherwise report and step over into ones the `catch`
  // receives. Without it a failed step could still be followed by the success marker.
  EXPECT_TRUE(s.starts_with("$ErrorActionPreference='Stop'; try { Add-Type -AssemblyName System.Windows.Forms; "));
  // Each piece is looked for on its own, so their order isn't checked. The scale only shrinks: a
  // 2560-wide screen gets 0.5 and becomes 1280 wide, while a 1024-wide one stays at 1.0.
  for (const char* piece :
       {"[System.Windows.Forms.SystemInformation]::VirtualScreen",
        "$bounds = [System.Windows.Forms.Screen]::PrimaryScreen.Bounds",
        "$graphics.CopyFromScreen($bounds.X, $bounds.Y, 0, 0, $bounds.Size)",
        "$scale = [Math]::Min(1.0, 1280.0 / $bounds.Width)", "$width = [Math]::Max(1, [int]($bounds.Width * $scale))",
        "$resized.Save('/t/x.jpg', [System.Drawing.Imaging.ImageFormat]::Jpeg)",
        "Write-Output 'TOVALI_CAPTURE_OK' } catch { Write-Output ('TOVALI_CAPTURE_ERROR: ' + "
        "$_.Exception.Message); exit 1 }"})
    EXPECT_NE(s.find(piece), std::string::npos) << piece;
}

TEST(Capture, ACancelDuringTheScriptStillDeletesTheFile) {
  Bench b;
  test::TempDir tmp;
  FakeEnv env{{"TMPDIR", tmp.path().native()}};
  b.app.platform.env = &env;
  std::string written;
  b.replies["powershell"] = [&](const ProcessSpec& s) -> Result<ProcessOutcome> {
    EXPECT_EQ(s.limit, std::chrono::milliseconds(20000));
    const std::string& script = s.args.back();
    // 15 is the length of `$resized.Save('`, so `at` lands on the first character of the path,
    // which runs up to the closing quote before the image format.
    auto at = script.find("$resized.Save('") + 15;
    written = script.substr(at, script.find("', [System.Drawing") - at);
    // 4000 bytes is within the size limits and the run reports success, so the cancel is the one
    // reason left for this capture to fail.
    EXPECT_TRUE(write_text_file(written, std::string(4000, 'j')).ok());
    // Has to be set during the run: a capture clears the flag when it starts, so an earlier
    // request would be lost.
    b.app.state.cancel_requested.store(true);  // the Emergency stop, mid-script
    return FakeProcessRunner::exited(0, "TOVALI_CAPTURE_OK");
  };
  auto r = b.call("capture_screen", Json{{"consent", true}});
  EXPECT_EQ(r.error(), "Stopped. Screenshot was deleted and not sent.");
  // Shows the reply really ran. With an empty path the next check would pass without proving
  // anything.
  EXPECT_FALSE(written.empty());
  EXPECT_FALSE(fs::exists(written));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(Capture, ThePrivateFolderIsTheUsersAlone) {
  Bench b;
  test::TempDir tmp;
  FakeEnv env{{"TMPDIR", tmp.path().native()}};
  b.app.platform.env = &env;
  unsigned mode = 0;
  // The mode is read while the script is supposedly running, because the folder is deleted by the
  // time the capture returns.
  b.replies["powershell"] = [&](const ProcessSpec& s) -> Result<ProcessOutcome> {
    const std::string& script = s.args.back();
    auto at = script.find("$resized.Save('") + 15;
    struct stat st {};
    ::stat(fs::path(script.substr(at, script.find("', [System.Drawing") - at)).parent_path().c_str(), &st);
    // Drops the file-type bits and keeps the permissions, so a directory's 040700 becomes 0700. If
    // the reply never ran or `stat` failed, `mode` would be 0 and the test would fail.
    mode = st.st_mode & 07777;
    return FakeProcessRunner::exited(0, "");
  };
  (void)capture_screen_task(b.app, true);
  EXPECT_EQ(mode, 0700u);
}

}  // namespace
}  // namespace tovali::tech_test
