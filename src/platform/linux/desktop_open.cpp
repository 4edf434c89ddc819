#include "platform/linux/desktop_open.h"

namespace tovali {
namespace fs = std::filesystem;

namespace {

// Absolute, so a name that starts with "-" can never read as an option.
fs::path absolute_of(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a.lexically_normal();
}

}  // namespace

std::string file_uri(const fs::path& absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absolute_path.native()) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Result<void> XdgOpener::open(const fs::path& path) { return launcher_.launch(xdg_open_, {absolute_of(path).native()}); }

Result<void> FileManagerRevealer::show_item(const fs::path& path) {
  fs::path abs = absolute_of(path);
  ProcessSpec spec{.program = opt_.gdbus,
                   .args = {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                            "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                            "['" + file_uri(abs) + "']", "''"},
                   .stdin_mode = StdinMode::Null,
                   .stderr_mode = StderrMode::Discard,
                   .limit = opt_.dbus_limit};
  auto shown = runner_.run(spec);
  if (shown.ok() && shown->end == ProcessEnd::Exited && shown->exit_code == 0) return ok();
  fs::path parent = abs.has_parent_path() ? abs.parent_path() : abs;
  return launcher_.launch(opt_.xdg_open, {parent.native()});
}

}  // namespace tovali
