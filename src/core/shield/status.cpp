/*
 * Builds the reply to "get_status" in two steps: read_status gathers values from the App into a
 * plain AppStatus, and to_json turns that into the page's keys. The values are read one after
 * another, so the reply is not one snapshot of the whole state. What agrees is each list's count
 * with its revision, and the start-up notes with each other.
 */
#include "core/shield/status.h"

#include "core/app/app.h"
#include "core/app/dispatcher.h"
#include "core/shield/watch/watched_folders.h"
#include "util/text.h"

namespace tovali {

// Each optional object hangs on one field: the reset flag, or the path or file name being set. A
// reason or error text without that field is left out of the reply.
Json to_json(const AppStatus& s) {
  Json j = Json::object();
  j["watcherEnabled"] = s.watcher_enabled;
  j["watcherRunning"] = s.watcher_running;
  // The key is in the reply even when no path is set, unlike the optional objects at the end.
  j["watchingPath"] = json_or_null(s.watching_path);
  j["alertsCount"] = s.alerts_count;
  j["scansCount"] = s.scans_count;
  j["quarantineCount"] = s.quarantine_count;
  j["watchingPaths"] = s.watching_paths;
  j["version"] = s.version;
  j["autostartEnabled"] = s.autostart_enabled;
  j["firstScanRunning"] = s.first_scan_running;
  j["firstScanDone"] = s.first_scan_done;
  j["firstScanScanned"] = s.first_scan_scanned;
  j["firstScanTotal"] = s.first_scan_total;
  j["alertsRevision"] = s.alerts_revision;
  j["scansRevision"] = s.scans_revision;
  j["quarantineRevision"] = s.quarantine_revision;
  j["quarantineLoading"] = s.quarantine_loading;
  // Added fields, present only while something is wrong.
  if (s.settings_reset) j["settingsReset"] = Json{{"keptAs", json_or_null(s.settings_kept_as)}};
  if (s.data_dir_unavailable)
    j["dataFolderUnavailable"] = Json{{"path", *s.data_dir_unavailable}, {"reason", s.data_dir_reason}};
  if (s.save_failed_file)
    j["saveFailed"] = Json{{"file", *s.save_failed_file},
                           {"error", s.save_failed_error},
                           {"files", s.save_failed_files},
                           {"folder", s.save_failed_folder}};
  if (s.config_ignored_path)
    j["configIgnored"] = Json{{"path", *s.config_ignored_path}, {"reason", s.config_ignored_reason}};
  return j;
}

AppStatus read_status(App& app) {
  AppState& st = app.state;
  AppStatus s;
  s.watcher_enabled = st.settings.read([](const Settings& v, std::uint64_t) { return v.watcher_enabled; });
  s.watcher_running = st.watcher_running.copy();
  if (auto p = st.watching_path.copy()) s.watching_path = path_to_text(*p);
  // Each count and its revision come from one look, so they agree.
  auto look = [](auto& field, std::uint64_t& count, std::uint64_t& revision) {
    // The callback gets the list and its revision in the same read. Two separate reads could pair
    // an old count with a newer revision, and the page would then see no reason to read the list
    // again.
    field.read([&](const auto& v, std::uint64_t r) {
      count = v.size();
      revision = r;
    });
  };
  look(st.alerts, s.alerts_count, s.alerts_revision);
  look(st.scans, s.scans_count, s.scans_revision);
  // Asked before the count: a list that finishes loading in between is
  // still reported as loading. While it loads the count is 0 until the
  // list is read (set whole), then the list as read, which the vault pass
  // may still add to before the list opens.
  s.quarantine_loading = !st.quarantine_loaded.is_open();
  look(st.quarantine_items, s.quarantine_count, s.quarantine_revision);
  s.autostart_enabled = st.settings.read([](const Settings& v, std::uint64_t) { return v.autostart_enabled; });
  s.first_scan_running = st.first_scan_running.copy();
  s.first_scan_done = st.settings.read([](const Settings& v, std::uint64_t) { return v.first_scan_done; });
  s.first_scan_scanned = st.first_scan_scanned.copy();
  s.first_scan_total = st.first_scan_total.copy();
  // The list is asked for at the time of the call and is separate from the single watching_path
  // above.
  for (const auto& p : watched_folders(app)) s.watching_paths.push_back(path_to_text(p));
  s.version = kAppVersion;
  // One copy serves all the fields below, so a path and its reason come from the same notes.
  StartupNotes notes = st.startup_notes.copy();
  s.settings_reset = notes.settings_reset;
  s.settings_kept_as = notes.settings_kept_as;
  s.data_dir_unavailable = notes.data_dir_unavailable;
  s.data_dir_reason = notes.data_dir_reason;
  if (notes.config_ignored) {
    s.config_ignored_path = notes.config_ignored->path;
    s.config_ignored_reason = notes.config_ignored->reason;
  }
  // With no failure these fields keep their defaults, and to_json then leaves "saveFailed" out.
  if (auto failure = app.saved.save_failure()) {
    s.save_failed_file = failure->file;
    s.save_failed_error = failure->error;
    s.save_failed_files = app.saved.failed_files();
    // Without a data folder the text stays empty, and the failure is still reported.
    if (auto dir = app.data_dir()) s.save_failed_folder = path_to_text(*dir);
  }
  return s;
}

void bind_status_commands(Dispatcher& d) {
  d.bind("get_status", [](App& app, const Args&) -> Result<Json> { return to_json(read_status(app)); });
}

}  // namespace tovali
