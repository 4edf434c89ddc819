#include "platform/linux/xdg_autostart.h"

#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "util/files.h"

namespace tovali {
namespace fs = std::filesystem;

XdgAutostart::XdgAutostart(fs::path entry_path, fs::path executable)
    : entry_path_(std::move(entry_path)), executable_(std::move(executable)) {}

fs::path XdgAutostart::default_entry_path(const std::string& app_id) {
  fs::path base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') base = x;
  else if (const char* h = std::getenv("HOME"); h && *h) base = fs::path(h) / ".config";
  else return {};
  return base / "autostart" / (app_id + ".desktop");
}

std::string desktop_exec_quote(const std::string& arg) {
  // Desktop Entry spec: inside double quotes, escape ", `, $ and \ with a
  // backslash; in the file a backslash itself must be escaped once more.
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    else if (c == '\\') out += "\\\\\\";
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

std::string XdgAutostart::entry_text() const {
  return "[Desktop Entry]\nType=Application\nName=Tovali\nComment=Personal-safety assistant\nExec=" +
         desktop_exec_quote(executable_.string()) + " --minimized\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

Result<void> XdgAutostart::enable() {
  if (entry_path_.empty()) return fail("Autostart is unavailable: no home folder is set.");
  auto r = write_text_file(entry_path_, entry_text());
  if (!r.ok()) return fail("Could not turn on start at sign-in: " + r.error().message);
  return ok();
}

Result<void> XdgAutostart::disable() {
  if (entry_path_.empty()) return fail("Autostart is unavailable: no home folder is set.");
  if (::unlink(entry_path_.c_str()) != 0 && errno != ENOENT)
    return fail("Could not turn off start at sign-in: " + os_error_text(errno));
  return ok();
}

Result<bool> XdgAutostart::is_enabled() {
  if (entry_path_.empty()) return fail("Autostart is unavailable: no home folder is set.");
  std::error_code ec;
  bool exists = fs::is_regular_file(entry_path_, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(os_error_text(ec.value()));
  return exists;
}

}  // namespace tovali
