#include "core/technician/dispatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app/app.h"
#include "core/technician/actions.h"
#include "core/technician/display_modes.h"

namespace tovali {
namespace {

struct SettingsPage {
  std::string_view action_id;
  std::string_view page;
  std::string_view label;
};
constexpr SettingsPage kSettingsPages[] = {
    {"open_display_settings", "display", "display settings"},
    {"open_network_settings", "network", "network settings"},
    {"open_startup_settings", "startupapps", "startup settings"},
    {"open_power_settings", "powersleep", "power settings"},
    {"open_sound_settings", "sound", "sound settings"},
    {"open_update_settings", "windowsupdate", "update settings"},
};

std::uint32_t reparse_u32(const std::optional<std::string>& normalised) {
  return static_cast<std::uint32_t>(std::stoul(normalised.value_or("0")));
}

}  // namespace

Outcome clear_tovali_cache(const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir) return fail("Tovali data folder unavailable.");
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  const std::filesystem::path cache = *data_dir / kCacheFolderName;
  // Opened without following a link, and every entry judged and removed
  // relative to that one handle, so a link swapped in mid-way leads nowhere.
  int dfd = ::open(cache.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd >= 0) {
    if (DIR* d = ::fdopendir(dfd)) {
      while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st{};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(dfd, e->d_name, 0) != 0) continue;
        ++count;
        bytes += static_cast<std::uint64_t>(st.st_size);
      }
      ::closedir(d);  // closes dfd too
    } else {
      ::close(dfd);
    }
  }
  return "Cleared " + std::to_string(count) + " Tovali cache file(s), freeing about " + std::to_string(bytes / 1024) +
         " KB. Settings and history were kept.";
}

Outcome dispatch_action(App& app, std::string_view id, const std::optional<std::string>& param,
                        const std::optional<std::filesystem::path>& data_dir) {
  auto checked = validate_action_param(id, param);
  if (!checked.ok()) return std::move(checked).error();
  const std::optional<std::string>& value = *checked;
  SystemTools& tools = *app.platform.system_tools;

  if (id == "set_mute") return set_output_mute(tools, value == "mute");
  if (id == "set_theme") return set_windows_theme(tools, value == "dark");
  if (id == "set_volume") return set_output_volume(tools, reparse_u32(value));
  if (id == "volume_query") return read_output_volume(tools);
  if (id == "set_brightness") return set_screen_brightness(tools, reparse_u32(value));
  if (id == "set_power_plan") return switch_power_plan(tools, *value);
  if (id == "open_app") return open_allowed_app(tools, *value);
  if (id == "flush_dns") return flush_dns_cache(tools);
  if (id == "network_ping") return run_ping_test(tools, app.config.ping_target_address);
  if (id == "power_plan_query") return query_power_plan(tools);
  if (id == "audio_devices_query") return list_audio_devices(tools);
  if (id == "driver_update_query") return query_driver_updates(tools);
  if (id == "set_refresh_rate") return change_refresh_rate(*app.platform.display, reparse_u32(value));
  if (id == "set_display_resolution") {
    auto wh = parse_resolution(*value);
    return change_display_resolution(*app.platform.display, wh->first, wh->second);
  }
  if (id == "display_modes_query") return display_modes_query(*app.platform.display);
  for (const auto& s : kSettingsPages) {
    if (s.action_id != id) continue;
    auto r = tools.open_settings_page(s.page);
    if (!r.ok()) return fail(r.error().message);
    return "Opened " + std::string(s.label) + ".";
  }
  if (id == "open_task_manager") {
    auto r = tools.open_task_manager();
    if (!r.ok()) return fail(r.error().message);
    return std::string("Opened Task Manager / Activity Monitor.");
  }
  if (id == "clear_tovali_cache") return clear_tovali_cache(data_dir);
  return fail("Action '" + std::string(id) + "' is not executable here.");
}

}  // namespace tovali
