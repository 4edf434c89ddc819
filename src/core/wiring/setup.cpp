#include "core/wiring/setup.h"

#include "core/app/app.h"
#include "core/wiring/load_state.h"
#include "core/app/settings.h"
#include "core/app/window.h"
#include "util/dir_fd.h"
#include "util/files.h"
#include "util/text.h"

namespace tovali {

Result<void> start_background_work(App& app, SetupPlatform& p) {
  if (p.start_watcher) TOVALI_TRY(p.start_watcher(app));
  if (p.start_sync) TOVALI_TRY(p.start_sync(app));
  return ok();
}

Result<void> setup_app(App& app, SetupPlatform& p, const std::vector<std::string>& args) {
  SecretStore& secrets = p.secrets ? *p.secrets : *app.platform.secrets;

  auto folder = p.data_dir ? p.data_dir->app_data_dir() : Result<std::filesystem::path>(fail("no resolver"));
  if (folder.ok()) {
    const std::filesystem::path& dir = *folder;
    // Before anything is read: a second process on this folder would undo
    // this one's saves (and the other way round), so it stops here.
    TOVALI_TRY(app.data_dir_lock.acquire(dir));

    const auto settings_path = dir / app.saved.settings.name();
    bool settings_exist = anything_at(settings_path);
    if (auto loaded = app.saved.settings.load<Settings>(app, dir, utf8_text(parse_settings)))
      app.state.settings.set(std::move(*loaded));

    if (!settings_exist) {
      if (app.platform.autostart) (void)app.platform.autostart->enable();
      app.state.settings.with([](Settings& s) { s.autostart_enabled = true; });
    }

    load_saved_state(app, dir, secrets, QuarantineLoad::Later);
    app.state.data_dir.set(dir);

    bool enabled = false;
    if (app.platform.autostart) {
      auto r = app.platform.autostart->is_enabled();
      enabled = r.ok() && *r;
    }
    app.state.settings.with([&](Settings& s) { s.autostart_enabled = enabled; });
    // A failure is logged by the save; a settings file that could not be
    // read or set aside is never written over.
    (void)save_settings(app);
    // The quarantine list may be long: it is read while the window opens,
    // once this set-up's own writes are done.
    start_quarantine_load(app, dir);
  }

  if (!p.tray) return fail("tray unavailable");
  if (!p.window) return fail("main window unavailable");
  TOVALI_TRY(p.tray->create(main_tray_spec(*p.window)));

  TOVALI_TRY(start_background_work(app, p));

  if (!has_minimized_flag(args)) show_main_window(*p.window);
  return ok();
}

}  // namespace tovali
