#include "platform/linux/xdg_data_dir.h"

#include <cstdlib>

namespace tovali {

Result<std::filesystem::path> xdg_app_data_dir(const std::optional<std::string>& xdg_data_home,
                                               const std::optional<std::string>& home, const std::string& app_id) {
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (xdg_data_home && !xdg_data_home->empty() && (*xdg_data_home)[0] == '/')
    return std::filesystem::path(*xdg_data_home) / app_id;
  if (home && !home->empty()) return std::filesystem::path(*home) / ".local" / "share" / app_id;
  return fail("App data folder unavailable");
}

Result<std::filesystem::path> XdgDataDir::app_data_dir() {
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  return xdg_app_data_dir(env("XDG_DATA_HOME"), env("HOME"), app_id_);
}

}  // namespace tovali
