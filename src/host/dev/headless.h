#pragma once
// The start-up of both dev subcommands: the real Linux services, a fake
// window and tray, and an autostart entry kept inside the data folder (or a
// scratch folder) so a test tool never touches the user's session start-up.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/app/app.h"
#include "core/shield/watcher_setup.h"
#include "host/linux_services.h"
#include "platform/fake/fake_window.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/windows/powershell_system_info.h"
#include "platform/windows/windows_system_tools.h"
#include "util/result.h"

namespace tovali::dev {

// Notifications as one line each, for the tool's reader.
class LineNotifier final : public Notifier {
 public:
  explicit LineNotifier(std::function<void(const std::string&)> print) : print_(std::move(print)) {}
  Result<void> notify(const std::string& title, const std::string& body) override;

 private:
  std::function<void(const std::string&)> print_;
};

// The one `--config FILE` names (a fault in it is an error), or else the
// compiled values with the user's file over them, as the desktop program
// starts (a fault there is logged and the file left out).
[[nodiscard]] Result<LoadedConfig> load_dev_config(const std::optional<std::string>& config_file);

class HeadlessApp {
 public:
  // Without a data folder nothing is read or written, as when it cannot be
  // resolved at start-up.
  // `windows_form`: the technician's Windows form (PowerShell readings,
  // Windows tools, no display layer) over that runner instead of the Linux
  // desktop's.
  // `unsealed_session`: the session file is kept in clear instead of sealed
  // in the keyring, for tests that run without one (`--unsealed-session`).
  HeadlessApp(Config config, std::optional<std::filesystem::path> data_dir, EventSink* events = nullptr,
              Notifier* notifier = nullptr, ProcessRunner* windows_form = nullptr, bool unsealed_session = false);
  // Runs the whole setup hook, started as with "--minimized". With
  // `background`, the folder watcher starts as in the real program (it then
  // watches, and may first-scan, the folders of this user's $HOME).
  // `ignored_config`: the user's file the start left out, for the window.
  Result<void> start(bool background = false, std::optional<IgnoredConfig> ignored_config = std::nullopt);
  App& app() { return *app_; }

 private:
  LinuxServices services_;
  PassThroughSecretStore unsealed_;
  XdgAutostart autostart_;
  FakeDataDir data_dir_;
  FakeWindowHost window_;
  FakeTray tray_;
  std::unique_ptr<SystemTools> windows_tools_;  // with `windows_form` only
  std::unique_ptr<SystemInfo> windows_info_;
  std::unique_ptr<App> app_;
  std::unique_ptr<WatcherThread> watcher_;  // stopped and joined before app_ goes
};

}  // namespace tovali::dev
