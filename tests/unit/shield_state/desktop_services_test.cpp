// The Linux known-folder, opener and file-manager services.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "platform/linux/desktop_open.h"
#include "platform/linux/xdg_known_folders.h"
#include "support/temp_dir.h"

namespace tovali {
namespace {
namespace fs = std::filesystem;

TEST(UserDirs, ParseEntries) {
  // Each line is one parsing case. Values that are not absolute once $HOME is expanded, quoted or
  // not, give no folder. A trailing slash is dropped, so "/srv/docs/" becomes /srv/docs, and a
  // backslash-escaped quote is unescaped, so T\"q\" in the file becomes T"q".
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
    // nullopt means the key yields no usable folder, whether it is absent, refused or switched
    // off.
    std::optional<fs::path> want;
  };
  std::vector<Row> rows = {
      {"XDG_DESKTOP_DIR", "/home/u/Desktop"},
      {"XDG_DOWNLOAD_DIR", "/home/u/Stuff/Down loads"},
      {"XDG_DOCUMENTS_DIR", "/srv/docs"},
      {"XDG_MUSIC_DIR", std::nullopt},  // the home folder itself: switched off
      {"XDG_VIDEOS_DIR", std::nullopt},
      {"XDG_PICTURES_DIR", std::nullopt},
      {"XDG_TEMPLATES_DIR", "/home/u/T\"q\""},
      {"XDG_PUBLICSHARE_DIR", "/home/u/Public2"},  // the last entry wins
      {"XDG_NOT_THERE_DIR", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(parse_user_dir(text, row.key, "/home/u"), row.want);
  }
}

TEST(UserDirs, EnvironmentThenConfigFile) {
  test::TempDir tmp;
  tmp.write("home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n");
  // Names only the documents folder, so the XDG_CONFIG_HOME row can show that this file replaces
  // the one under home: downloads and desktop come back empty instead of being filled from
  // home/.config. Its $HOME still expands to HOME, not to the cfg folder.
  tmp.write("cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/FromCfg\"\n");
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<fs::path> downloads, desktop, documents;
  };
  std::string home = (tmp / "home").string();
  std::vector<Row> rows = {
      {"config file under home", {{"HOME", home}}, tmp / "home/Dl", tmp / "home/Desk", std::nullopt},
      {"environment overrides", {{"HOME", home}, {"XDG_DESKTOP_DIR", "/elsewhere/Desk"}}, tmp / "home/Dl",
       "/elsewhere/Desk", std::nullopt},
      {"relative environment value ignored", {{"HOME", home}, {"XDG_DESKTOP_DIR", "Desk"}}, tmp / "home/Dl",
       tmp / "home/Desk", std::nullopt},
      {"XDG_CONFIG_HOME", {{"HOME", home}, {"XDG_CONFIG_HOME", (tmp / "cfg").string()}}, std::nullopt, std::nullopt,
       tmp / "home/FromCfg"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Variables are looked up in the row's map, so the real environment of the machine running the
    // test cannot change the result. An unlisted name reads as unset.
    XdgKnownFolders k([&](const char* name) -> std::optional<std::string> {
      auto it = row.env.find(name);
      return it == row.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    EXPECT_EQ(k.home(), fs::path(home));
    EXPECT_EQ(k.downloads(), row.downloads);
    EXPECT_EQ(k.desktop(), row.desktop);
    EXPECT_EQ(k.documents(), row.documents);
  }
}

TEST(FileUri, EncodesEverythingButPlainCharacters) {
  // Encoding works on bytes, not characters: the two-byte é becomes %C3%A9. Slashes stay as
  // separators. The apostrophe must become %27 because the reveal call below puts the URI between
  // single quotes.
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
  // The arguments go to a .tmp file that is then renamed to `out`. wait_for polls for existence
  // only, so writing `out` directly could let it read a half-written list.
  fs::path p = tmp.write("bin/" + name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                            out.string() + ".tmp'\nmv '" + out.string() + ".tmp' '" + out.string() +
                                            "'\nexit " + std::to_string(exit_code) + "\n");
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// The started program runs on its own; wait for what it wrote.
std::string wait_for(const fs::path& p) {
  // Gives up after 500 waits of 10 ms, about 5 seconds. If the file never appears the stream fails
  // to open and the result is an empty string, so the caller's comparison fails rather than
  // hanging.
  for (int i = 0; i < 500 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(DesktopOpen, OpenerStartsTheProgramWithTheAbsolutePath) {
  test::TempDir tmp;
  fs::path out = tmp / "opened";
  XdgOpener opener(recorder(tmp, "xdg-open", out, 0).string());
  // A bare name starting with a dash could be taken for an option; the full path starts with a
  // slash.
  fs::path file = tmp.write("-dash.pdf", "x");
  ASSERT_TRUE(opener.open(file).ok());
  EXPECT_EQ(wait_for(out), file.string() + "\n");

  XdgOpener missing((tmp / "bin/none").string());
  // A program that cannot be started is reported by open() itself, with the system's text for
  // error 2.
  auto r = missing.open(file);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
}

TEST(DesktopOpen, RevealAsksTheFileManagerThenFallsBackToTheFolder) {
  test::TempDir tmp;
  fs::path file = tmp.write("docs/a b.pdf", "x");
  {
    SCOPED_TRACE("file manager answers");
    fs::path out = tmp / "dbus-ok";
    // The opener path does not exist here, so success has to come from the file manager call.
    FileManagerRevealer r({.gdbus = recorder(tmp, "gdbus-ok", out, 0).string(),
                           .xdg_open = (tmp / "bin/none").string()});
    ASSERT_TRUE(r.show_item(file).ok());
    // One line per argument. The last two are the method's parameters in gdbus text form: an array
    // holding one URI, then an empty string, which arrives as two literal quote characters.
    EXPECT_EQ(wait_for(out),
              "call\n--session\n--dest\norg.freedesktop.FileManager1\n--object-path\n/org/freedesktop/FileManager1\n"
              "--method\norg.freedesktop.FileManager1.ShowItems\n['" + file_uri(file) + "']\n''\n");
  }
  {
    SCOPED_TRACE("no file manager: the folder is opened");
    fs::path out = tmp / "folder-opened";
    // This gdbus starts but exits with 1, so the fallback depends on the exit status and not only
    // on a failed start. It records to its own file, keeping its arguments out of the one checked
    // below.
    FileManagerRevealer r({.gdbus = recorder(tmp, "gdbus-fail", tmp / "dbus-fail", 1).string(),
                           .xdg_open = recorder(tmp, "xdg-open", out, 0).string()});
    ASSERT_TRUE(r.show_item(file).ok());
    // The opener gets the parent folder, docs, not the file.
    EXPECT_EQ(wait_for(out), (tmp / "docs").string() + "\n");
  }
  {
    SCOPED_TRACE("nothing can be started");
    // With both programs absent, the caller sees the start error instead of a silent success.
    FileManagerRevealer r({.gdbus = (tmp / "bin/none").string(), .xdg_open = (tmp / "bin/none").string()});
    auto res = r.show_item(file);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().message, "No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace tovali
