#include "core/wiring/setup.h"

#include <cstdio>
#include <map>

#include "core/app/app.h"
#include "core/app/audit_log.h"
#include "core/app/settings.h"
#include "core/wiring/load_state.h"
#include "core/wiring/window.h"
#include "util/dir_fd.h"
#include "util/files.h"
#include "util/text.h"

namespace tovali {
namespace {

// Files only an earlier run writes: when one is there, the first scan has
// had its run, whatever a lost "settings.json" said about it.
bool an_earlier_run_left_state(const std::filesystem::path& dir) {
  for (const char* name : {"scans.json", "alerts.json", "quarantine.json"})
    if (anything_at(dir / name)) return true;
  auto folder = open_dir_path(dir, Links::Follow);
  if (!folder.ok()) return false;
  bool found = false;
  (void)list_dir(*folder, [&](std::string_view name, EntryKind) {
    found = name.starts_with("settings.json.corrupt-");
    return !found;
  });
  return found;
}

// Paths whose latest vault line is a restore: the user chose to keep them.
std::set<std::string> restored_files(const std::filesystem::path& dir) {
  std::map<std::string, bool> restored;
  for (const AuditLine& line : read_audit_log(dir)) {
    if (line.is(AuditAction::Restore)) restored[line.detail] = true;
    else if (line.is_quarantine()) restored[line.detail] = false;
  }
  std::set<std::string> out;
  for (auto& [path, kept] : restored)
    if (kept) out.insert(path);
  return out;
}

// "settings.json" into `settings`. A file that could not be used leaves the
// defaults, which the window reports; the first scan is then due only when
// nothing in the folder shows an earlier run (the damaged file is one).
void load_settings(App& app, const std::filesystem::path& dir, bool settings_exist) {
  if (auto loaded = app.saved.settings.load<Settings>(app, dir, utf8_text(parse_settings))) {
    app.state.settings.set(std::move(*loaded));
    return;
  }
  auto kept = app.saved.settings.kept_aside();
  if (kept || app.saved.settings.blocked()) {
    app.state.startup_notes.with([&](StartupNotes& n) {
      n.settings_reset = true;
      if (kept) n.settings_kept_as = path_to_text(*kept);
    });
  }
  if (settings_exist || an_earlier_run_left_state(dir))
    app.state.settings.with([](Settings& s) { s.first_scan_done = true; });
}

// The setting says what the system holds: an entry that is there, or none.
void follow_autostart_entry(App& app) {
  bool enabled = false;
  if (app.platform.autostart) {
    auto r = app.platform.autostart->is_enabled();
    enabled = r.ok() && *r;
  }
  app.state.settings.with([&](Settings& s) { s.autostart_enabled = enabled; });
}

// Steps 2 to 8 on a folder this process holds.
void restore_state(App& app, const std::filesystem::path& dir, SecretStore& secrets) {
  const auto settings_path = dir / app.saved.settings.name();
  bool settings_exist = anything_at(settings_path);
  load_settings(app, dir, settings_exist);

  if (!settings_exist) {
    if (app.platform.autostart) (void)app.platform.autostart->enable();
    app.state.settings.with([](Settings& s) { s.autostart_enabled = true; });
  }

  load_saved_state(app, dir, secrets, QuarantineLoad::Later);
  if (!app.state.settings.copy().first_scan_done) app.state.first_scan_skips.set(restored_files(dir));
  app.state.data_dir.set(dir);

  follow_autostart_entry(app);
  // A failure is logged by the save; a settings file that could not be
  // read or set aside is never written over.
  (void)save_settings(app);
  // The quarantine list may be long: it is read while the window opens,
  // once this set-up's own writes are done.
  start_quarantine_load(app, dir);
}

void note_unavailable(App& app, const std::filesystem::path& dir, const std::string& reason) {
  std::fprintf(stderr, "tovali: running without a data folder, nothing is saved: %s\n", reason.c_str());
  std::fflush(stderr);
  app.state.startup_notes.with([&](StartupNotes& n) {
    n.data_dir_unavailable = path_to_text(dir);
    n.data_dir_reason = reason;
  });
  // No settings are read, so the default would claim an entry that may not
  // be there; none is written either, as nothing of this run is kept.
  follow_autostart_entry(app);
}

}  // namespace

Result<void> start_background_work(App& app, SetupPlatform& p) {
  if (p.start_watcher) TOVALI_TRY(p.start_watcher(app));
  if (p.start_sync) TOVALI_TRY(p.start_sync(app));
  return ok();
}

Result<void> setup_app(App& app, SetupPlatform& p, const std::vector<std::string>& args) {
  // Before the first save: a file-size limit must fail a save, not end the run.
  ignore_file_size_signal();
  SecretStore& secrets = p.secrets ? *p.secrets : *app.platform.secrets;
  if (p.ignored_config) app.state.startup_notes.with([&](StartupNotes& n) { n.config_ignored = p.ignored_config; });

  auto folder = p.data_dir ? p.data_dir->app_data_dir() : Result<std::filesystem::path>(fail("no resolver"));
  if (folder.ok()) {
    const std::filesystem::path& dir = *folder;
    // A folder that cannot be made or used: the run goes on without one,
    // as when none can be resolved, and the window says why.
    if (auto made = create_dirs(dir); !made.ok()) {
      note_unavailable(app, dir, made.error().message);
    } else if (auto held = app.data_dir_lock.acquire(dir); !held.ok()) {
      // Before anything is read: a second process on this folder would undo
      // this one's saves (and the other way round), so it stops here.
      if (held.error().code == kDataDirLockedCode) return held;
      note_unavailable(app, dir, held.error().message);
    } else {
      restore_state(app, dir, secrets);
    }
  }

  if (!p.tray) return fail("tray unavailable");
  if (!p.window) return fail("main window unavailable");
  TOVALI_TRY(p.tray->create(main_tray_spec(*p.window)));

  TOVALI_TRY(start_background_work(app, p));

  if (!has_minimized_flag(args)) show_main_window(*p.window);
  return ok();
}

}  // namespace tovali
