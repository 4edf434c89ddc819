// The Linux known-folder, opener and file-manager services.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "platform/fake/fake_env.h"
#include "platform/fake/fake_process.h"
#include "platform/linux/desktop_open.h"
#include "platform/linux/posix_process.h"
#include "platform/linux/xdg_known_folders.h"
#include "support/temp_dir.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;

// A leading $HOME is replaced by the given home folder, and an absolute path is taken as it is,
// without its trailing slash. Relative values give nothing, quoted or not, and escaped quotes lose
// their backslash.
TEST(UserDirs, ParseEntries) {
  const std::string text =
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Stuff/Down loads\"\n"
      "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n"
      "XDG_MUSIC_DIR=\"$HOME\"\n"
      "XDG_VIDEOS_DIR=relative/path\n"
      "XDG_PICTURES_DIR=\"Pictures\"\n"
      "XDG_TEMPLATES_DIR=\"$HOME/T\\\"q\\\"\"\n"
      "  XDG_PUBLICSHARE_DIR = \"$HOME/Public\"  \n"
      "XDG_PUBLICSHARE_DIR=\"$HOME/Public2\"\n";
  struct Row {
    const char* key;
    std::optional<fs::path> want;
  };
  std::vector<Row> rows = {
      {"XDG_DESKTOP_DIR", "/home/u/Desktop"},  {"XDG_DOWNLOAD_DIR", "/home/u/Stuff/Down loads"},
      {"XDG_DOCUMENTS_DIR", "/srv/docs"},      {"XDG_MUSIC_DIR", std::nullopt},  // the home folder itself: switched off
      {"XDG_VIDEOS_DIR", std::nullopt},        {"XDG_PICTURES_DIR", std::nullopt},
      {"XDG_TEMPLATES_DIR", "/home/u/T\"q\""}, {"XDG_PUBLICSHARE_DIR", "/home/u/Public2"},  // the last entry wins
      {"XDG_NOT_THERE_DIR", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    // The home folder is passed in, so parsing depends on neither the real environment nor the
    // disk.
    EXPECT_EQ(parse_user_dir(text, row.key, "/home/u"), row.want);
  }
}

// An absolute environment value beats the config file, and the file is looked for under
// XDG_CONFIG_HOME when that is set, otherwise under ~/.config. The defaults are uneven: only the
// desktop has one, and only when there is no file at all.
TEST(UserDirs, EnvironmentThenConfigFile) {
  test::TempDir tmp;
  tmp.write("home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n");
  // This file shares no key with the one under home, so the answers show which of the two was
  // read. It exists but names no desktop, and that row therefore expects none instead of
  // ~/Desktop. Its $HOME still means the home folder, not the folder the file lies in.
  tmp.write("cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/FromCfg\"\n");
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<fs::path> downloads, desktop, documents;
  };
  std::string home = (tmp / "home").string();
  std::vector<Row> rows = {
      {"config file under home", {{"HOME", home}}, tmp / "home/Dl", tmp / "home/Desk", std::nullopt},
      {"environment overrides",
       {{"HOME", home}, {"XDG_DESKTOP_DIR", "/elsewhere/Desk"}},
       tmp / "home/Dl",
       "/elsewhere/Desk",
       std::nullopt},
      {"relative environment value ignored",
       {{"HOME", home}, {"XDG_DESKTOP_DIR", "Desk"}},
       tmp / "home/Dl",
       tmp / "home/Desk",
       std::nullopt},
      {"XDG_CONFIG_HOME",
       {{"HOME", home}, {"XDG_CONFIG_HOME", (tmp / "cfg").string()}},
       std::nullopt,
       std::nullopt,
       tmp / "home/FromCfg"},
      {"no user-dirs file: desktop defaults to ~/Desktop",
       {{"HOME", home}, {"XDG_CONFIG_HOME", (tmp / "missing").string()}},
       std::nullopt,
       tmp / "home/Desktop",
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new environment for each row keeps variables set by one row out of the next.
    FakeEnv env;
    for (const auto& [k, v] : row.env) env.set(k, v);
    XdgKnownFolders k(env);
    EXPECT_EQ(k.home(), fs::path(home));
    EXPECT_EQ(k.downloads(), row.downloads);
    EXPECT_EQ(k.desktop(), row.desktop);
    EXPECT_EQ(k.documents(), row.documents);
  }
}

// Encoding works on bytes, not characters: the two bytes C3 A9 become %C3%A9. The slash stays as
// the separator, while quotes, brackets and the backslash are escaped.
TEST(FileUri, EncodesEverythingButPlainCharacters) {
  std::vector<std::pair<std::string, std::string>> rows = {
      {"/home/u/a.pdf", "file:///home/u/a.pdf"},
      {"/home/u/my file's [1].pdf", "file:///home/u/my%20file%27s%20%5B1%5D.pdf"},
      {"/x/\xC3\xA9\\", "file:///x/%C3%A9%5C"},
  };
  for (const auto& [p, want] : rows) {
    SCOPED_TRACE(p);
    EXPECT_EQ(file_uri(p), want);
  }
}

// A stand-in program that writes its arguments, one per line, to `out`.
fs::path recorder(const test::TempDir& tmp, const std::string& name, const fs::path& out, int exit_code) {
  // The script writes to a .tmp name and renames it when done. The rename happens within one
  // folder and is atomic, so once `out` exists it is complete and wait_for cannot read half a
  // list. The exit code comes last, after the record is in place.
  fs::path p = tmp.write("bin/" + name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                            out.string() + ".tmp'\nmv '" + out.string() + ".tmp' '" + out.string() +
                                            "'\nexit " + std::to_string(exit_code) + "\n");
  // A newly written file normally has no execute permission, and the script could not be started
  // without it.
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// The started program runs on its own; wait for what it wrote.
std::string wait_for(const fs::path& p) {
  // Waits at most 500 * 10 ms, about 5 seconds. If the file never comes, the stream fails to open
  // and the result is an empty string, so the caller's comparison fails instead of the test
  // hanging.
  for (int i = 0; i < 500 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Success is exit code 0 alone. Otherwise the error is gio's own text when it printed some, or a
// sentence built from the exit code, the timeout or the failed start.
TEST(DesktopOpen, OpenerSaysOpenedOnlyWhenTheDesktopOpenedIt) {
  test::TempDir tmp;
  fs::path file = tmp.write("-dash.pdf", "x");
  // gio puts "gio: ", the URI and a colon before its message. The fake output is built from the
  // same URI, so the expected text shows that this whole prefix is cut off.
  const std::string uri = file_uri(file);
  struct Row {
    const char* name;
    Result<ProcessOutcome> outcome;
    std::string want_error;  // empty: opened
  };
  std::vector<Row> rows = {
      {"opened", FakeProcessRunner::exited(0), ""},
      {"no program for the type",
       FakeProcessRunner::exited(
           2, "",
           "gio: " + uri + ": Failed to find default application for content type \u2018application/pdf\u2019\n"),
       "Failed to find default application for content type \u2018application/pdf\u2019"},
      {"silent failure", FakeProcessRunner::exited(4), "the desktop's opener ended with code 4"},
      {"no answer", FakeProcessRunner::timed_out(), "the desktop did not answer within 10 seconds"},
      {"no gio", FakeProcessRunner::start_failure(),
       "the desktop's opener (gio) could not be started: No such file or directory (os error 2)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeProcessRunner runner;
    // Answers from the current row without starting anything; the runner still records the spec
    // for the checks below.
    runner.respond = [&](const ProcessSpec&) { return row.outcome; };
    GioOpener opener(runner);
    auto r = opener.open(file);
    EXPECT_EQ(r.ok(), row.want_error.empty());
    if (!r.ok()) {
      EXPECT_EQ(r.error().message, row.want_error);
    }
    auto runs = runner.calls();
    // One run for each open, whatever the outcome: a failure is reported and not tried again.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, "gio");
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"open", file.string()}));  // absolute: never an option
    EXPECT_EQ(runs[0].limit, kDesktopOpenLimit);
  }
}

// The fake outputs elsewhere assume a form of message; here the installed gio supplies it, so a
// change in its wording that defeats the prefix removal would show.
TEST(DesktopOpen, RealGioReportsAMissingHandler) {
  // This machine's gio with no handler registered for a made-up type.
  test::TempDir tmp;
  fs::path file = tmp.write("a.tovali-unknown-type", "x");
  if (!fs::exists("/usr/bin/gio")) GTEST_SKIP() << "gio is missing: run scripts/install-deps";
  PosixProcessRunner runner;
  auto r = gio_open(runner, "/usr/bin/gio", file, kDesktopOpenLimit);
  // With a catch-all handler installed the open succeeds, and there is no error text to examine.
  if (r.ok()) GTEST_SKIP() << "a program is registered for every file here";
  EXPECT_FALSE(r.error().message.empty());
  EXPECT_EQ(r.error().message.find("gio: "), std::string::npos);
}

// The first attempt asks the file manager over D-Bus to select the item. A non-zero exit, a
// timeout and a failed start all lead to the second attempt, which opens the containing folder
// with gio. If that fails too, the error carries the second attempt's reason.
TEST(DesktopOpen, RevealAsksTheFileManagerThenFallsBackToTheFolder) {
  test::TempDir tmp;
  fs::path file = tmp.write("docs/a b.pdf", "x");
  // gdbus parses the last two arguments as GVariant text: an array with one string, then an empty
  // string. The URI sits between single quotes there, and file_uri turns an apostrophe into %27,
  // so a file name cannot end the string early.
  const std::vector<std::string> dbus_args = {"call",
                                              "--session",
                                              "--dest",
                                              "org.freedesktop.FileManager1",
                                              "--object-path",
                                              "/org/freedesktop/FileManager1",
                                              "--method",
                                              "org.freedesktop.FileManager1.ShowItems",
                                              "['" + file_uri(file) + "']",
                                              "''"};
  // The fallback gets the folder as a plain path, not as a URI, and not the file itself.
  const std::vector<std::string> folder_args = {"open", (tmp / "docs").string()};
  using R = Result<ProcessOutcome>;
  struct Row {
    const char* name;
    R dbus;
    std::optional<R> folder;  // none: the folder is not opened
    std::string want_error;
  };
  std::vector<Row> rows = {
      {"file manager answers", FakeProcessRunner::exited(0), std::nullopt, ""},
      {"no file manager on the bus", FakeProcessRunner::exited(1), R(FakeProcessRunner::exited(0)), ""},
      {"file manager too slow", FakeProcessRunner::timed_out(), R(FakeProcessRunner::exited(0)), ""},
      {"no gdbus", FakeProcessRunner::start_failure(), R(FakeProcessRunner::exited(0)), ""},
      {"nothing can show it", FakeProcessRunner::exited(1),
       R(FakeProcessRunner::exited(
           2, "",
           "gio: " + file_uri(tmp / "docs") +
               ": Failed to find default application for content type \u2018inode/directory\u2019")),
       "No file manager could show it: Failed to find default application for content type "
       "\u2018inode/directory\u2019"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeProcessRunner runner;
    // The two attempts differ by program name, so that is enough to choose the row's answer.
    runner.respond = [&](const ProcessSpec& spec) { return spec.program == "gdbus" ? row.dbus : *row.folder; };
    FileManagerRevealer revealer(runner);
    auto r = revealer.show_item(file);
    EXPECT_EQ(r.ok(), row.want_error.empty());
    if (!r.ok()) {
      EXPECT_EQ(r.error().message, row.want_error);
    }
    auto runs = runner.calls();
    // A row without a folder outcome expects the D-Bus call alone; a second run there would open a
    // window the user did not need.
    ASSERT_EQ(runs.size(), row.folder ? 2u : 1u);
    EXPECT_EQ(runs[0].program, "gdbus");
    EXPECT_EQ(runs[0].args, dbus_args);
    // Only the presence of a limit is checked, not its length: without one, a file manager that
    // never answers would block the fallback.
    EXPECT_TRUE(runs[0].limit.has_value());
    if (row.folder) {
      EXPECT_EQ(runs[1].program, "gio");
      EXPECT_EQ(runs[1].args, folder_args);
    }
  }
}

// Runs the same two steps through real child processes, with recorder scripts in place of gdbus
// and gio, so that no desktop session is needed.
TEST(DesktopOpen, RevealWithRealProcesses) {
  test::TempDir tmp;
  fs::path file = tmp.write("docs/a.pdf", "x");
  PosixProcessRunner runner;
  fs::path out = tmp / "folder-opened";
  // The gdbus script records its arguments and then exits 1, which forces the fallback; the gio
  // script exits 0, so the call as a whole succeeds.
  FileManagerRevealer revealer(runner, {.gdbus = recorder(tmp, "gdbus", tmp / "dbus", 1).string(),
                                        .gio = recorder(tmp, "gio", out, 0).string()});
  ASSERT_TRUE(revealer.show_item(file).ok());
  // Five characters cover the first argument and its newline, enough to show that gdbus was run.
  EXPECT_EQ(wait_for(tmp / "dbus").substr(0, 5), "call\n");
  EXPECT_EQ(wait_for(out), "open\n" + (tmp / "docs").string() + "\n");

  // Both scripts are written again under the same names, and gio now exits 3.
  FileManagerRevealer failing(runner, {.gdbus = recorder(tmp, "gdbus", tmp / "dbus", 1).string(),
                                       .gio = recorder(tmp, "gio", out, 3).string()});
  auto r = failing.show_item(file);
  ASSERT_FALSE(r.ok());
  // The scripts print nothing on standard error, so the reason is the sentence built from exit
  // code 3, placed after the revealer's own opening words.
  EXPECT_EQ(r.error().message, "No file manager could show it: the desktop's opener ended with code 3");
}

}  // namespace
}  // namespace tovali
