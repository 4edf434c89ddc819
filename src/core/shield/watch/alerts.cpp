#include "core/shield/watch/alerts.h"

#include <mutex>

#include "core/app/app.h"
#include "util/files.h"

namespace tovali {
namespace fs = std::filesystem;
namespace {

Json alerts_json(const std::vector<Alert>& alerts) {
  Json arr = Json::array();
  for (const auto& a : alerts) arr.push_back(to_json(a));
  return arr;
}

}  // namespace

std::string alert_next_step(AlertFileFate fate) {
  const std::string verify = " Verify with the sender on a number you already have.";
  switch (fate) {
    case AlertFileFate::Quarantined: return kAlertSafestNextStep;
    case AlertFileFate::BelowHighRisk:
      return "Do not open or pay yet. The file is still where it was: it is suspicious, but below the score at which "
             "Tovali quarantines files." +
             verify;
    case AlertFileFate::AutoQuarantineOff:
      return "Do not open or pay yet. The file is still where it was: automatic quarantine is off (quarantine it "
             "from File Shield)." +
             verify;
    case AlertFileFate::NotMoved:
      return "Do not open or pay yet. The file is still where it was: Tovali could not move it to quarantine (try "
             "again from File Shield)." +
             verify;
  }
  return kAlertSafestNextStep;
}

Alert make_alert(std::uint64_t now, std::string file_name, std::uint32_t score, std::vector<std::string> flags,
                 AlertFileFate fate) {
  Alert a;
  a.safest_next_step = alert_next_step(fate);
  a.id = now * 1000 + score;
  a.file_name = std::move(file_name);
  a.score = score;
  a.flags = std::move(flags);
  a.timestamp_secs = now;
  return a;
}

std::string alerts_list_text(const std::vector<Alert>& alerts) { return to_pretty_json(alerts_json(alerts)); }

Result<void> save_alerts(App& app) { return app.saved.alerts.save(app, app.state.alerts, alerts_list_text); }

void store_alert(App& app, Alert alert, bool save) {
  app.state.alerts.with([&](std::vector<Alert>& alerts) {
    alerts.insert(alerts.begin(), std::move(alert));
    if (alerts.size() > kAlertsCap) alerts.resize(kAlertsCap);
  });
  if (save) (void)save_alerts(app);  // logged by the save; retried with the next alert
  app.platform.events->emit("tovali-alert");
}

std::vector<fs::path> watched_folders(App& app) {
  Settings s = app.state.settings.copy();
  std::vector<fs::path> out;
  KnownFolders* known = app.platform.known_folders;
  if (!known) return out;
  // A folder the user's configuration does not name is the usual one below
  // home, created by the watcher like any other watched folder.
  auto add = [&](std::optional<fs::path> configured, const char* usual) {
    if (configured) out.push_back(*configured);
    else if (auto home = known->home()) out.push_back(*home / usual);
  };
  if (s.watch_downloads) add(known->downloads(), "Downloads");
  if (s.watch_desktop) add(known->desktop(), "Desktop");
  if (s.watch_documents) add(known->documents(), "Documents");
  return out;
}

// --- The notifications of the watcher and its scans ---

NotificationText risky_file_notification(std::uint32_t score, const std::string& file_name,
                                         const std::vector<std::string>& flags, bool quarantined, bool failed,
                                         HeldBack held) {
  NotificationText n;
  n.title = quarantined                      ? "Tovali File Shield: risky file quarantined"
            : failed                         ? "Tovali File Shield: risky file could not be quarantined"
            : held == HeldBack::BeingWritten ? "Tovali File Shield: risky file not moved (still being written)"
            : held == HeldBack::Unreadable   ? "Tovali File Shield: risky file not moved (cannot be read)"
                                             : "Tovali File Shield: risky file found";
  n.body = "Risk " + std::to_string(score) + "/100 \u2014 " + file_name + ". " + (flags.empty() ? "" : flags.front());
  return n;
}

NotificationText waiting_for_vault_notification(std::size_t files) {
  NotificationText n;
  n.title = "Tovali File Shield: risky files waiting for quarantine";
  const bool one = files == 1;
  n.body = std::to_string(files) + " more risky " + (one ? "file" : "files") +
           " with the same content as the ones just quarantined " + (one ? "is" : "are") + " still where " +
           (one ? "it was" : "they were") + ". Tovali moves " + (one ? "it" : "them") +
           " into quarantine in a moment; do not open " + (one ? "it" : "them") + " meanwhile.";
  return n;
}

NotificationText first_scan_notification(std::uint64_t total, std::uint64_t high_risk, std::uint64_t quarantined) {
  NotificationText n;
  n.title = "Tovali first scan complete";
  std::string checked = "Checked " + std::to_string(total) + " existing files. ";
  std::string high = std::to_string(high_risk) + " high-risk file(s) ";
  if (quarantined == high_risk) n.body = checked + high + "held in quarantine \u2014 review in File Shield.";
  else if (quarantined == 0) n.body = checked + high + "found, none moved to quarantine \u2014 review in File Shield.";
  else
    n.body =
        checked + high + "found, " + std::to_string(quarantined) + " held in quarantine \u2014 review in File Shield.";
  return n;
}

}  // namespace tovali
