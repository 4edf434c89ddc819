#include "platform/linux/desktop_open.h"

#include "platform/linux/child_spawn.h"

namespace tovali {
namespace fs = std::filesystem;
using namespace linux_impl;

namespace {

// Absolute, so a name that starts with "-" can never read as an option.
fs::path absolute_of(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a.lexically_normal();
}

Result<void> start_detached(const std::vector<std::string>& argv) {
  auto pid = spawn_quiet(argv);
  if (!pid.ok()) return std::move(pid).error();
  reap_in_background(*pid);
  return ok();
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

Result<void> XdgOpener::open(const fs::path& path) {
  return start_detached({xdg_open_, absolute_of(path).native()});
}

Result<void> FileManagerRevealer::show_item(const fs::path& path) {
  fs::path abs = absolute_of(path);
  auto pid = spawn_quiet({opt_.gdbus, "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                          "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                          "['" + file_uri(abs) + "']", "''"});
  if (pid.ok() && wait_exit_code(*pid, opt_.dbus_limit) == 0) return ok();
  fs::path parent = abs.has_parent_path() ? abs.parent_path() : abs;
  return start_detached({opt_.xdg_open, parent.native()});
}

}  // namespace tovali
