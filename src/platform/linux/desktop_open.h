#pragma once
// Opening files and showing them in the file manager on a Linux desktop.
// Programs are started directly through the process services, never
// through a shell. Each call waits for the desktop's answer (a few
// seconds at most), so "opened" is only said when something opened; call
// it from a thread that may block, never from a plain command worker.

#include <chrono>
#include <string>

#include "platform/opener.h"
#include "platform/process.h"
#include "platform/revealer.h"

namespace tovali {

// "file://" URI of an absolute path, every byte outside the unreserved set
// and "/" percent-encoded (so the URI is also a safe D-Bus string literal).
std::string file_uri(const std::filesystem::path& absolute_path);

// Runs `gio open` on an absolute path: GIO finds the user's associated
// program, starts it and ends, so its exit code and message say whether
// anything opened (xdg-open, by contrast, may run the program in the
// foreground until it closes). The error is GIO's own reason.
[[nodiscard]] Result<void> gio_open(ProcessRunner& runner, const std::string& gio, const std::filesystem::path& path,
                                    std::chrono::milliseconds limit);

inline constexpr std::chrono::milliseconds kDesktopOpenLimit{10000};

class GioOpener final : public Opener {
 public:
  explicit GioOpener(ProcessRunner& runner, std::string gio = "gio") : runner_(runner), gio_(std::move(gio)) {}
  Result<void> open(const std::filesystem::path& path) override;
  Result<void> open_url(const std::string& url) override;

 private:
  ProcessRunner& runner_;
  std::string gio_;
};

// Asks the session's file manager to select the item
// (org.freedesktop.FileManager1.ShowItems over D-Bus, through gdbus). When no
// file manager answers, opens the item's parent folder with `gio open`.
class FileManagerRevealer final : public Revealer {
 public:
  struct Options {
    std::string gdbus = "gdbus";
    std::string gio = "gio";
    // D-Bus activation of a file manager may take a moment; past this the
    // parent folder is opened instead.
    std::chrono::milliseconds dbus_limit{6000};
  };
  explicit FileManagerRevealer(ProcessRunner& runner) : FileManagerRevealer(runner, Options{}) {}
  FileManagerRevealer(ProcessRunner& runner, Options options) : runner_(runner), opt_(std::move(options)) {}
  Result<void> show_item(const std::filesystem::path& path) override;
  PlatformForm form() const override { return PlatformForm::Linux; }

 private:
  ProcessRunner& runner_;
  Options opt_;
};

}  // namespace tovali
