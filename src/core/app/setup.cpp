/*
 * Brings the application up in a fixed order: settings, other saved state, tray, background work,
 * then the window. Without a data folder the loading part is skipped and start-up goes on, while a
 * missing tray or window, or a failing start step, ends it with an error.
 */
#include "core/app/setup.h"

#include <sys/stat.h>

#include "core/app/app.h"
#include "core/app/load_state.h"
#include "core/app/settings.h"
#include "core/app/window.h"
#include "util/files.h"
#include "util/text.h"

namespace tovali {

// Empty hooks are skipped. A watcher error returns before sync is started.
Result<void> start_background_work(App& app, SetupPlatform& p) {
  if (p.start_watcher) TOVALI_TRY(p.start_watcher(app));
  if (p.start_sync) TOVALI_TRY(p.start_sync(app));
  return ok();
}

Result<void> setup_app(App& app, SetupPlatform& p, const std::vector<std::string>& args) {
  PassThroughSecretStore pass_through;
  SecretStore& secrets = p.secrets ? *p.secrets : pass_through;

  auto folder = p.data_dir ? p.data_dir->app_data_dir() : Result<std::filesystem::path>(fail("no resolver"));
  if (folder.ok()) {
    const std::filesystem::path& dir = *folder;
    const auto settings_path = dir / "settings.json";
    struct stat st{};
    // Noted before a damaged file can be renamed away, so that case does not count as a first run
    // below.
    bool settings_exist = ::stat(settings_path.c_str(), &st) == 0;

    bool may_save = true;
    if (auto bytes = read_file(settings_path)) {
      auto parsed = is_valid_utf8(*bytes) ? parse_settings(*bytes) : Result<Settings>(fail("not UTF-8"));
      if (parsed.ok()) {
        app.state.settings.set(std::move(parsed).value());
      } else if (!keep_aside(settings_path, app.now_secs())) {
        // The rejected file could not be moved aside; do not destroy it.
        may_save = false;
      }
    }

    if (!settings_exist) {
      if (app.platform.autostart) (void)app.platform.autostart->enable();
      app.state.settings.with([](Settings& s) { s.autostart_enabled = true; });
    }

    load_saved_state(app, dir, secrets);
    // Set only after loading: until then saves write nothing, so half-loaded lists cannot replace
    // the files.
    app.state.data_dir.set(dir);

    bool enabled = false;
    if (app.platform.autostart) {
      auto r = app.platform.autostart->is_enabled();
      enabled = r.ok() && *r;
    }
    // The system's answer wins over the file: a saved true becomes false when the query fails or
    // says no.
    app.state.settings.with([&](Settings& s) { s.autostart_enabled = enabled; });
    if (may_save) save_settings(app);
  }

  if (!p.tray) return fail("tray unavailable");
  if (!p.window) return fail("main window unavailable");
  TOVALI_TRY(p.tray->create(main_tray_spec(*p.window)));

  TOVALI_TRY(start_background_work(app, p));

  if (!has_minimized_flag(args)) show_main_window(*p.window);
  return ok();
}

}  // namespace tovali
