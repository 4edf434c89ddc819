/*
 * Turns the settings record into JSON and back, and answers the window's settings commands. One
 * field table serves both directions, so a key is read under the name it was written with. A
 * command checks its arguments first, then hands a small change to change_settings, which applies
 * and saves it through app.saved.settings and replies with the whole record. Commands that are
 * refused return before the record is touched.
 */
#include "core/app/settings.h"

#include "core/app/app.h"
#include "core/app/dispatcher.h"
#include "util/files.h"
#include "util/record_fields.h"
#include "util/text.h"

namespace tovali {
namespace {

// Every key may be missing and keeps its default.
const RecordFields<Settings>& settings_fields() {
  // The table is built on the first call and shared afterwards. A setting missing from it would be
  // neither saved nor read back, so a new Settings member needs a row here.
  constexpr auto D = RecordReader::Presence::Defaulted;
  static const RecordFields<Settings> f{"Settings",
                                        {
                                            {"watcherEnabled", &Settings::watcher_enabled, D},
                                            {"notificationsEnabled", &Settings::notifications_enabled, D},
                                            {"autostartEnabled", &Settings::autostart_enabled, D},
                                            {"watchDownloads", &Settings::watch_downloads, D},
                                            {"watchDesktop", &Settings::watch_desktop, D},
                                            {"watchDocuments", &Settings::watch_documents, D},
                                            {"autoQuarantineHighRisk", &Settings::auto_quarantine_high_risk, D},
                                            {"autostartUserSet", &Settings::autostart_user_set, D},
                                            {"firstScanDone", &Settings::first_scan_done, D},
                                            {"firstScanFiles", &Settings::first_scan_files, D},
                                            {"firstScanHighRisk", &Settings::first_scan_high_risk, D},
                                            {"themePreference", &Settings::theme_preference, D},
                                        }};
  return f;
}

// Works on a copy, so the field's lock is not held while the JSON is built.
Json settings_reply(App& app) { return to_json(app.state.settings.copy()); }

// Passed as the text maker to every save below, so the file has the same form whichever path wrote
// it.
std::string settings_text(const Settings& s) { return to_pretty_json(to_json(s)); }

// Shape of every change command: apply and save as one step, reply with a
// fresh copy. A change that cannot be written is undone and fails with the
// write's error, so the reply never shows a choice that a restart loses.
template <class F>
Result<Json> change_settings(App& app, F&& change) {
  // Returns the write's error early. The reply's copy is taken after the save lock is released, so
  // it can already include a change that another command made in between.
  TOVALI_TRY(app.saved.settings.change_and_save(app, app.state.settings, std::forward<F>(change), settings_text));
  return settings_reply(app);
}

}  // namespace

Settings default_settings() { return Settings{}; }

Json to_json(const Settings& s) { return settings_fields().to_json(s); }

// Reading starts from the defaults: "{}" gives the default record, and {"watchDesktop": false}
// differs from it in that one flag. A text such as "[true]" is valid JSON but stops at the object
// check.
Result<Settings> parse_settings(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.ok()) return fail(parsed.error().message + " (struct Settings)");
  // One object only: the list form that other records accept is refused.
  if (!parsed->is_object()) return fail("invalid type: " + describe_json_value(*parsed) + ", expected struct Settings");
  return settings_fields().read(*parsed, default_settings());
}

Result<void> save_settings(App& app) { return app.saved.settings.save(app, app.state.settings, settings_text); }

// For callers that need no JSON reply; unlike change_settings it returns just the outcome of the
// save.
Result<void> change_and_save_settings(App& app, const std::function<void(Settings&)>& change) {
  return app.saved.settings.change_and_save(app, app.state.settings, change, settings_text);
}

// The three escaped bytes are the UTF-8 form of a long dash. The space after them matters: a hex
// escape runs on through any hex digits that follow it.
std::string update_check_text(const std::string& product_site_url) {
  if (product_site_url.empty())
    return "Automatic updates are not switched on yet \xE2\x80\x94 they turn on with the first signed release.";
  return "Automatic updates are not switched on yet \xE2\x80\x94 they turn on with the first signed release. "
         "Download new versions from " +
         product_site_url + " for now.";
}

void bind_settings_commands(Dispatcher& d) {
  d.bind("get_settings", [](App& app, const Args&) -> Result<Json> { return settings_reply(app); });

  d.bind("set_watch_folder", [](App& app, const Args& a) -> Result<Json> {
    const std::string& folder = a.text("folder");
    // Each branch either sets the pointer or returns, so it is never null when the change below
    // uses it. With folder "desktop" and enabled false, the change becomes s.watch_desktop =
    // false.
    bool Settings::*flag = nullptr;
    if (folder == "downloads") flag = &Settings::watch_downloads;
    else if (folder == "desktop") flag = &Settings::watch_desktop;
    else if (folder == "documents") flag = &Settings::watch_documents;
    else if (folder == "autoQuarantine") flag = &Settings::auto_quarantine_high_risk;
    else return fail("Unknown folder");
    bool enabled = a.boolean("enabled");
    // Capturing by reference is sound because the change runs before change_settings returns.
    return change_settings(app, [&](Settings& s) { s.*flag = enabled; });
  });

  d.bind("set_watcher_enabled", [](App& app, const Args& a) -> Result<Json> {
    // Changes the stored flag alone; the handler itself neither starts nor stops a watcher.
    bool enabled = a.boolean("enabled");
    return change_settings(app, [&](Settings& s) { s.watcher_enabled = enabled; });
  });

  d.bind("set_notifications_enabled", [](App& app, const Args& a) -> Result<Json> {
    bool enabled = a.boolean("enabled");
    return change_settings(app, [&](Settings& s) { s.notifications_enabled = enabled; });
  });

  d.bind("set_autostart_enabled", [](App& app, const Args& a) -> Result<Json> {
    bool enabled = a.boolean("enabled");
    if (!app.platform.autostart) return fail("Start at sign-in is not available on this system.");
    // The system is asked first, so the flag only changes once it agreed.
    auto r = enabled ? app.platform.autostart->enable() : app.platform.autostart->disable();
    // A refusal by the system ends here, with both the record and the file as they were.
    if (!r.ok()) return fail(r.error().message);
    // Both flags go into one change, so they are saved or undone together. autostart_user_set
    // becomes true for switching off as well as on.
    return change_settings(app, [&](Settings& s) {
      s.autostart_enabled = enabled;
      s.autostart_user_set = true;
    });
  });

  d.bind("set_theme_preference", [](App& app, const Args& a) -> Result<Json> {
    // Case and outer spaces are forgiven, and the cleaned form is what gets stored: " Dark " is
    // saved as "dark".
    std::string pref = unicode_lower(trim_unicode(a.text("preference")));
    if (pref != "light" && pref != "dark" && pref != "system")
      return fail("Appearance must be light, dark, or system.");
    return change_settings(app, [&](Settings& s) { s.theme_preference = pref; });
  });

  // Answers from the configured site address alone, with no request made.
  d.bind("check_for_updates",
         [](App& app, const Args&) -> Result<Json> { return Json(update_check_text(app.config.product_site_url)); });
}

}  // namespace tovali
