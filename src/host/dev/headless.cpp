/*
 * Assembles the app for the dev tools and runs its start-up without a desktop window. The
 * constructor fills a Platform with pointers to the object's own members and builds the app on it;
 * start() then hands the fake data folder, window and tray to setup_app. load_dev_config supplies
 * the config for the first step and the ignored file for the second.
 */
#include "host/dev/headless.h"

#include <cstdio>

#include "core/account/account.h"
#include "core/wiring/make_app.h"
#include "core/wiring/setup.h"
#include "platform/env.h"
#include "util/json.h"

namespace tovali::dev {
namespace {

// With data folder /tmp/d the entry lies in /tmp/d/dev-autostart; without one, in
// tovali-dev/dev-autostart under the system's temporary folder.
std::filesystem::path autostart_entry(const std::optional<std::filesystem::path>& data_dir) {
  auto base = data_dir ? *data_dir : std::filesystem::temp_directory_path() / "tovali-dev";
  return base / "dev-autostart" / (std::string(kAppIdentifier) + ".desktop");
}

}  // namespace

Result<void> LineNotifier::notify(const std::string& title, const std::string& body) {
  Json n = Json::object();
  n["title"] = title;
  n["body"] = body;
  // JSON escapes line breaks, so a body of several lines still prints as one.
  print_("TOVALI_NOTIFICATION=" + to_compact_json(n));
  return ok();
}

Result<LoadedConfig> load_dev_config(const std::optional<std::string>& config_file) {
  if (config_file) {
    TOVALI_TRY_ASSIGN(Config named, load_config_file(*config_file));
    return LoadedConfig{std::move(named), std::nullopt, std::nullopt};
  }
  LoadedConfig loaded = load_user_config(process_env());
  if (loaded.ignored) std::fprintf(stderr, "%s\n", loaded.ignored->c_str());
  return loaded;
}

HeadlessApp::HeadlessApp(Config config, std::optional<std::filesystem::path> data_dir, EventSink* events,
                         Notifier* notifier, ProcessRunner* windows_form, bool unsealed_session)
    : autostart_(autostart_entry(data_dir), "/proc/self/exe") {
  // Moved only here, after the autostart_ initializer has read the parameter.
  data_dir_.dir = std::move(data_dir);
  Platform platform;
  platform.autostart = &autostart_;
  platform.events = events;
  platform.notifier = notifier;
  // Must precede the overrides below: they replace single entries, and the Windows branch
  // dereferences platform.launcher, which nothing else here sets.
  services_.install(platform);
  if (unsealed_session) platform.secrets = &unsealed_;
  if (windows_form) {
    // The Windows forms over this runner, and no display layer.
    windows_tools_ = std::make_unique<WindowsSystemTools>(*windows_form, *platform.launcher);
    windows_info_ = std::make_unique<PowerShellSystemInfo>(*windows_form);
    platform.processes = windows_form;
    platform.system_info = windows_info_.get();
    platform.system_tools = windows_tools_.get();
    platform.display = nullptr;
  }
  app_ = make_app(std::move(config), platform);
}

Result<void> HeadlessApp::start(bool background, std::optional<IgnoredConfig> ignored_config) {
  SetupPlatform setup{.data_dir = &data_dir_, .window = &window_, .tray = &tray_};
  setup.ignored_config = std::move(ignored_config);
  // Without `background` neither hook is set, so a single command starts no folder watcher or
  // account sync from here.
  if (background) {
    setup.start_watcher = watcher_start_hook(watcher_);
    setup.start_sync = start_first_account_sync;
  }
  return setup_app(*app_, setup, {"tovali-dev", "--minimized"});
}

}  // namespace tovali::dev
