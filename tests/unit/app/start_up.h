#pragma once
// One start of the program against fakes: the set-up hook on a given data
// folder, with the background work it starts recorded in `started` instead.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/app/app.h"
#include "core/wiring/make_app.h"
#include "core/wiring/setup.h"
#include "platform/fake/fake_autostart.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_window.h"

namespace tovali::test {

struct StartUp {
  FakeAutostart autostart;
  FakeClock clock = FakeClock::at_secs(1700000000);
  std::unique_ptr<App> owner = make_app(Config{}, Platform{.clock = &clock, .autostart = &autostart});
  App& app = *owner;
  FakeDataDir data_dir;
  FakeWindowHost window;
  FakeTray tray;
  std::vector<std::string> started;
  SetupPlatform platform{.data_dir = &data_dir,
                         .window = &window,
                         .tray = &tray,
                         .start_watcher = [this](App&) -> Result<void> {
                           started.push_back("watcher");
                           return ok();
                         },
                         .start_sync = [this](App&) -> Result<void> {
                           started.push_back("sync");
                           return ok();
                         }};

  explicit StartUp(std::filesystem::path dir) { data_dir.dir = std::move(dir); }
  // The hooks hold `this`.
  StartUp(const StartUp&) = delete;
  StartUp& operator=(const StartUp&) = delete;
};

}  // namespace tovali::test
