#pragma once
// The start-up of both dev subcommands: the real Linux services, a fake
// window and tray, and an autostart entry kept inside the data folder (or a
// scratch folder) so a test tool never touches the user's session start-up.

#include <filesystem>
#include <memory>
#include <optional>

#include "core/app/app.h"
#include "util/result.h"
#include "platform/fake/fake_window.h"
#include "host/linux_services.h"
#include "platform/linux/xdg_autostart.h"

namespace tovali::dev {

class HeadlessApp {
 public:
  // Without a data folder nothing is read or written, as when it cannot be
  // resolved at start-up.
  HeadlessApp(Config config, std::optional<std::filesystem::path> data_dir, EventSink* events = nullptr);
  // Runs the whole setup hook, started as with "--minimized".
  Result<void> start();
  App& app() { return *app_; }

 private:
  LinuxServices services_;
  XdgAutostart autostart_;
  FakeDataDir data_dir_;
  FakeWindowHost window_;
  FakeTray tray_;
  std::unique_ptr<App> app_;
};

}  // namespace tovali::dev
