#include "host/dev/headless.h"

#include "core/app/setup.h"

namespace tovali::dev {
namespace {

std::filesystem::path autostart_entry(const std::optional<std::filesystem::path>& data_dir) {
  auto base = data_dir ? *data_dir : std::filesystem::temp_directory_path() / "tovali-dev";
  return base / "dev-autostart" / (std::string(kAppIdentifier) + ".desktop");
}

}  // namespace

HeadlessApp::HeadlessApp(Config config, std::optional<std::filesystem::path> data_dir, EventSink* events)
    : autostart_(autostart_entry(data_dir), "/proc/self/exe") {
  data_dir_.dir = std::move(data_dir);
  Platform platform;
  platform.autostart = &autostart_;
  platform.events = events;
  services_.install(platform);
  app_ = std::make_unique<App>(std::move(config), platform);
}

Result<void> HeadlessApp::start() {
  SetupPlatform setup{.data_dir = &data_dir_, .window = &window_, .tray = &tray_};
  return setup_app(*app_, setup, {"tovali-dev", "--minimized"});
}

}  // namespace tovali::dev
