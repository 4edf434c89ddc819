#pragma once
// Opening files and showing them in the file manager on a Linux desktop.
// Programs are started directly through the process services, never
// through a shell.

#include <chrono>
#include <string>

#include "platform/opener.h"
#include "platform/process.h"
#include "platform/revealer.h"

namespace tovali {

// "file://" URI of an absolute path, every byte outside the unreserved set
// and "/" percent-encoded (so the URI is also a safe D-Bus string literal).
std::string file_uri(const std::filesystem::path& absolute_path);

// Opens files through xdg-open, which picks the user's associated program.
class XdgOpener final : public Opener {
 public:
  explicit XdgOpener(Launcher& launcher, std::string xdg_open = "xdg-open")
      : launcher_(launcher), xdg_open_(std::move(xdg_open)) {}
  Result<void> open(const std::filesystem::path& path) override;

 private:
  Launcher& launcher_;
  std::string xdg_open_;
};

// Asks the session's file manager to select the item
// (org.freedesktop.FileManager1.ShowItems over D-Bus, through gdbus). When no
// file manager answers, opens the item's parent folder with xdg-open.
class FileManagerRevealer final : public Revealer {
 public:
  struct Options {
    std::string gdbus = "gdbus";
    std::string xdg_open = "xdg-open";
    // D-Bus activation of a file manager may take a moment; past this the
    // parent folder is opened instead.
    std::chrono::milliseconds dbus_limit{6000};
  };
  FileManagerRevealer(ProcessRunner& runner, Launcher& launcher) : FileManagerRevealer(runner, launcher, Options{}) {}
  FileManagerRevealer(ProcessRunner& runner, Launcher& launcher, Options options)
      : runner_(runner), launcher_(launcher), opt_(std::move(options)) {}
  Result<void> show_item(const std::filesystem::path& path) override;

 private:
  ProcessRunner& runner_;
  Launcher& launcher_;
  Options opt_;
};

}  // namespace tovali
