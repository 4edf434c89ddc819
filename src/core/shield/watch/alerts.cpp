/*
 * Builds alerts, keeps the newest in the app's shared state and writes that list out as JSON. The
 * advice in an alert is picked by what became of the file. Saving and telling the page come after
 * the list update has returned, and a caller storing several alerts can put off the save and do it
 * once.
 */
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
  // Reached only by a value outside the four enumerators, since each named fate returns from the
  // switch.
  return kAlertSafestNextStep;
}

Alert make_alert(std::uint64_t now, std::string file_name, std::uint32_t score, std::vector<std::string> flags,
                 AlertFileFate fate) {
  Alert a;
  a.safest_next_step = alert_next_step(fate);
  // With now 5000 and score 80 the id is 5000080; scores below 1000 stay within the last three
  // digits.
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
    // The newest alert is at the front, so cutting the back drops the oldest.
    if (alerts.size() > kAlertsCap) alerts.resize(kAlertsCap);
  });
  if (save) (void)save_alerts(app);  // logged by the save; retried with the next alert
  app.platform.events->emit("tovali-alert");
}

}  // namespace tovali
