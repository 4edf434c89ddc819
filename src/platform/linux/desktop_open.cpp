/*
 * Opens files, folders and web addresses by running the desktop's helper programs and turning the
 * way each run ended into a Result. Paths are made absolute first, and both kinds of target meet
 * in one function that runs `gio open`, waits up to the limit and prefers the program's own reason
 * over a bare code. Showing an item first asks the file manager through gdbus; if that does not
 * exit cleanly, the parent folder is opened by the same gio route.
 */
#include "platform/linux/desktop_open.h"

#include "util/text.h"

namespace tovali {
namespace fs = std::filesystem;

namespace {

// Absolute, so a name that starts with "-" can never read as an option.
fs::path absolute_of(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  // Normalising works on the text alone: "/a/./b/../c" becomes "/a/c" and no symbolic link is
  // followed.
  return ec ? p : a.lexically_normal();
}

// GIO's reason from "gio: <what was opened>: <reason>", its last line.
std::string gio_reason(std::string_view err, std::string_view target) {
  const std::string all = utf8_lossy(err);
  std::string_view last = trim_ascii(all);
  // The whole text was trimmed first, so a closing line break does not leave an empty last line
  // here.
  if (auto nl = last.rfind('\n'); nl != std::string_view::npos) last = trim_ascii(last.substr(nl + 1));
  std::string text(last);
  if (std::string_view(text).starts_with("gio: ")) text.erase(0, 5);
  // gio may name the target as it was given or as a file URI, so both prefixes are tried and just
  // the reason remains.
  for (const std::string& what : {std::string(target), file_uri(std::string(target))}) {
    if (std::string_view(text).starts_with(what + ": ")) text.erase(0, what.size() + 2);
  }
  return text;
}

}  // namespace

std::string file_uri(const fs::path& absolute_path) { return "file://" + percent_encode(absolute_path.native(), "/"); }

namespace {

// `gio open TARGET`: an absolute path or a web address, so it never reads
// as an option.
Result<void> run_gio_open(ProcessRunner& runner, const std::string& gio, const std::string& target,
                          std::chrono::milliseconds limit) {
  ProcessSpec spec{.program = gio,
                   .args = {"open", target},
                   .stdin_mode = StdinMode::Null,
                   .stderr_mode = StderrMode::Capture,
                   .limit = limit};
  auto run = runner.run(spec);
  if (!run.ok()) return fail("the desktop's opener (gio) could not be started: " + run.error().message, kOpenerRefused);
  // `run` holds a process result only past the check above. A timeout gets no kOpenerRefused,
  // unlike a failed start or a reason printed by gio.
  if (run->end == ProcessEnd::TimedOut)
    return fail("the desktop did not answer within " + std::to_string(limit.count() / 1000) + " seconds");
  if (run->end == ProcessEnd::Exited && run->exit_code == 0) return ok();
  std::string reason = gio_reason(run->err, target);
  if (!reason.empty()) return fail(reason, kOpenerRefused);
  if (run->end == ProcessEnd::Signaled)
    return fail("the desktop's opener ended by signal " + std::to_string(run->signal));
  return fail("the desktop's opener ended with code " + std::to_string(run->exit_code));
}

}  // namespace

Result<void> gio_open(ProcessRunner& runner, const std::string& gio, const fs::path& path,
                      std::chrono::milliseconds limit) {
  return run_gio_open(runner, gio, absolute_of(path).native(), limit);
}

Result<void> GioOpener::open(const fs::path& path) { return gio_open(runner_, gio_, path, kDesktopOpenLimit); }

Result<void> GioOpener::open_url(const std::string& url) {
  // Only web addresses: anything else could name a local program.
  std::string lower = ascii_lower(url.substr(0, 8));
  if (!lower.starts_with("https://") && !lower.starts_with("http://"))
    return fail("not a web address: " + url.substr(0, 80));
  return run_gio_open(runner_, gio_, url, kDesktopOpenLimit);
}

Result<void> FileManagerRevealer::show_item(const fs::path& path) {
  fs::path abs = absolute_of(path);
  // The last two arguments are GVariant text: an array with one URI, then an empty startup id.
  // Percent-encoding turns a quote in a file name into %27, so it cannot end the string early.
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
  auto opened = gio_open(runner_, opt_.gio, parent, kDesktopOpenLimit);
  if (!opened.ok()) return fail("No file manager could show it: " + opened.error().message);
  return ok();
}

}  // namespace tovali
