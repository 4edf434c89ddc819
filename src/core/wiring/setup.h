#pragma once
// core/wiring: the roof above the subsystems. It builds the App with the
// services only a subsystem can make and binds every subsystem's commands
// (make_app), loads the saved state at start-up, runs the one-time set-up,
// and holds the process's start (run.h) and the window and tray behaviour
// (window.h). Nothing below it includes it; only the hosts do.
//
// The one-time set-up on the main thread once the event loop is ready:
// make writes past a file-size limit fail instead of ending the process
// (ignore_file_size_signal), find the data folder, restore the saved state, keep the autostart flag in
// step with the system, build the tray, start the background work and show
// the window unless started with "--minimized". The quarantine list is
// still being read when it returns (`quarantine_loaded`).

#include <functional>
#include <string>
#include <vector>

#include "core/app/config.h"
#include "platform/data_dir.h"
#include "platform/secret_store.h"
#include "platform/tray.h"
#include "platform/window_host.h"
#include "util/result.h"

namespace tovali {

class App;

struct SetupPlatform {
  DataDir* data_dir = nullptr;
  WindowHost* window = nullptr;
  Tray* tray = nullptr;
  SecretStore* secrets = nullptr;  // null: the platform's secret store
  // The user's configuration file the host left out, for the window to say.
  std::optional<IgnoredConfig> ignored_config;
  // Background work; each starts its own thread and returns at once. A
  // failure to start a thread is fatal. Empty hooks start nothing.
  std::function<Result<void>(App&)> start_watcher;
  std::function<Result<void>(App&)> start_sync;
};

Result<void> setup_app(App& app, SetupPlatform& platform, const std::vector<std::string>& args);

// The watcher first, then one sync pass.
Result<void> start_background_work(App& app, SetupPlatform& platform);

}  // namespace tovali
