#include "platform/linux/xdg_known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "util/files.h"
#include "util/text.h"

namespace tovali {
namespace fs = std::filesystem;
namespace {

// Undoes the shell-style backslash escapes of a double-quoted value.
std::optional<std::string> unquote(std::string_view v) {
  if (v.size() < 2 || v.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') return out;
    if (c == '\\' && i + 1 < v.size()) c = v[++i];
    out += c;
  }
  return std::nullopt;  // no closing quote
}

fs::path tidy(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}

bool same_folder(const fs::path& a, const fs::path& b) { return tidy(a) == tidy(b); }

}  // namespace

std::optional<fs::path> parse_user_dir(std::string_view text, std::string_view key, const fs::path& home) {
  std::optional<fs::path> found;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = trim_ascii(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || trim_ascii(line.substr(0, eq)) != key) continue;
    auto value = unquote(trim_ascii(line.substr(eq + 1)));
    if (!value) continue;
    fs::path p;
    std::string_view v = *value;
    if (v == "$HOME" || v.starts_with("$HOME/")) {
      if (home.empty()) continue;
      p = home / std::string(v.substr(v.size() > 5 ? 6 : 5));
    } else if (v.starts_with("/")) {
      p = std::string(v);
    } else {
      continue;  // neither form is valid in this file
    }
    found = tidy(p);  // the last entry wins, as for the shell
  }
  if (found && !home.empty() && same_folder(*found, home)) return std::nullopt;
  return found;
}

std::optional<fs::path> XdgKnownFolders::home() {
  if (auto h = env_.get("HOME"); h && !h->empty() && (*h)[0] == '/') return fs::path(*h);
  // No usable $HOME: the account's entry in the password database.
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* out = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir && out->pw_dir[0] == '/')
    return fs::path(out->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> XdgKnownFolders::user_dir(const char* key) {
  auto home_dir = home();
  if (auto v = env_.get(key); v && !v->empty() && (*v)[0] == '/') {
    fs::path p = tidy(*v);
    if (home_dir && same_folder(p, *home_dir)) return std::nullopt;
    return p;
  }
  fs::path config;
  if (auto c = env_.get("XDG_CONFIG_HOME"); c && !c->empty() && (*c)[0] == '/') config = *c;
  else if (home_dir) config = *home_dir / ".config";
  else return std::nullopt;
  auto text = read_file(config / "user-dirs.dirs");
  // Without a user-dirs file the XDG default for the desktop is ~/Desktop;
  // the other folders default to home itself, which means "not set".
  if (!text) {
    if (std::string_view(key) == "XDG_DESKTOP_DIR" && home_dir) return *home_dir / "Desktop";
    return std::nullopt;
  }
  return parse_user_dir(*text, key, home_dir.value_or(fs::path()));
}

std::optional<fs::path> XdgKnownFolders::downloads() { return user_dir("XDG_DOWNLOAD_DIR"); }
std::optional<fs::path> XdgKnownFolders::desktop() { return user_dir("XDG_DESKTOP_DIR"); }
std::optional<fs::path> XdgKnownFolders::documents() { return user_dir("XDG_DOCUMENTS_DIR"); }

}  // namespace tovali
