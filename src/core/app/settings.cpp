#include "core/app/settings.h"

#include "core/app/app.h"
#include "core/app/dispatcher.h"
#include "util/files.h"
#include "util/text.h"

namespace tovali {
namespace {

struct BoolField {
  const char* key;
  bool Settings::*member;
};
constexpr BoolField kBoolFields[] = {
    {"watcherEnabled", &Settings::watcher_enabled},
    {"notificationsEnabled", &Settings::notifications_enabled},
    {"autostartEnabled", &Settings::autostart_enabled},
    {"watchDownloads", &Settings::watch_downloads},
    {"watchDesktop", &Settings::watch_desktop},
    {"watchDocuments", &Settings::watch_documents},
    {"autoQuarantineHighRisk", &Settings::auto_quarantine_high_risk},
    {"autostartUserSet", &Settings::autostart_user_set},
    {"firstScanDone", &Settings::first_scan_done},
};

Json settings_reply(App& app) { return to_json(app.state.settings.copy()); }

std::string settings_text(const Settings& s) { return to_pretty_json(to_json(s)); }

// Shape of every change command: apply and save as one step, reply with a
// fresh copy. A change that cannot be written is undone and fails with the
// write's error, so the reply never shows a choice that a restart loses.
template <class F>
Result<Json> change_settings(App& app, F&& change) {
  TOVALI_TRY(app.saved.settings.change_and_save(app, app.state.settings, std::forward<F>(change), settings_text));
  return settings_reply(app);
}

}  // namespace

Settings default_settings() { return Settings{}; }

Json to_json(const Settings& s) {
  Json j = Json::object();
  for (const auto& f : kBoolFields) {
    if (std::string_view(f.key) == "firstScanDone") break;
    j[f.key] = s.*f.member;
  }
  j["firstScanDone"] = s.first_scan_done;
  j["firstScanFiles"] = s.first_scan_files;
  j["firstScanHighRisk"] = s.first_scan_high_risk;
  j["themePreference"] = s.theme_preference;
  return j;
}

Result<Settings> parse_settings(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.ok()) return fail(parsed.error().message + " (struct Settings)");
  const Json& j = *parsed;
  if (!j.is_object()) return fail("invalid type: " + describe_json_value(j) + ", expected struct Settings");
  Settings s = default_settings();
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    const Json& v = it.value();
    bool known = false;
    for (const auto& f : kBoolFields) {
      if (key == f.key) {
        auto b = json_to_bool(v);
        if (!b.ok()) return b.error();
        s.*f.member = *b;
        known = true;
        break;
      }
    }
    if (known) continue;
    if (key == "firstScanFiles" || key == "firstScanHighRisk") {
      auto n = json_to_u64(v);
      if (!n.ok()) return n.error();
      (key == "firstScanFiles" ? s.first_scan_files : s.first_scan_high_risk) = *n;
    } else if (key == "themePreference") {
      auto t = json_to_string(v);
      if (!t.ok()) return t.error();
      s.theme_preference = *t;
    }
    // Any other key is skipped with its value.
  }
  return s;
}

Result<void> save_settings(App& app) { return app.saved.settings.save(app, app.state.settings, settings_text); }

Result<void> change_and_save_settings(App& app, const std::function<void(Settings&)>& change) {
  return app.saved.settings.change_and_save(app, app.state.settings, change, settings_text);
}

std::string update_check_text(const std::string& product_site_url) {
  return "Automatic updates are not switched on yet \xE2\x80\x94 they turn on with the first signed release. "
         "Download new versions from " +
         product_site_url + " for now.";
}

void bind_settings_commands(Dispatcher& d) {
  d.bind("get_settings", [](App& app, const Args&) -> Result<Json> { return settings_reply(app); });

  d.bind("set_watch_folder", [](App& app, const Args& a) -> Result<Json> {
    const std::string& folder = a.text("folder");
    bool Settings::*flag = nullptr;
    if (folder == "downloads") flag = &Settings::watch_downloads;
    else if (folder == "desktop") flag = &Settings::watch_desktop;
    else if (folder == "documents") flag = &Settings::watch_documents;
    else if (folder == "autoQuarantine") flag = &Settings::auto_quarantine_high_risk;
    else return fail("Unknown folder");
    bool enabled = a.boolean("enabled");
    return change_settings(app, [&](Settings& s) { s.*flag = enabled; });
  });

  d.bind("set_watcher_enabled", [](App& app, const Args& a) -> Result<Json> {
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
    if (!r.ok()) return fail(r.error().message);
    return change_settings(app, [&](Settings& s) {
      s.autostart_enabled = enabled;
      s.autostart_user_set = true;
    });
  });

  d.bind("set_theme_preference", [](App& app, const Args& a) -> Result<Json> {
    std::string pref = unicode_lower(trim_unicode(a.text("preference")));
    if (pref != "light" && pref != "dark" && pref != "system") return fail("Appearance must be light, dark, or system.");
    return change_settings(app, [&](Settings& s) { s.theme_preference = pref; });
  });

  d.bind("check_for_updates", [](App& app, const Args&) -> Result<Json> {
    return Json(update_check_text(app.config.product_site_url));
  });
}

}  // namespace tovali
