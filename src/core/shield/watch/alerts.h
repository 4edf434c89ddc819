#pragma once
// Alerts ("alerts.json", newest first, at most 100): made, stored, saved.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/shield_records.h"
#include "util/result.h"

namespace tovali {

class App;

inline constexpr std::size_t kAlertsCap = 100;
inline constexpr std::string_view kAlertsFileName = "alerts.json";

// What became of the alerted file, for the next step the alert gives.
enum class AlertFileFate { Quarantined, BelowHighRisk, AutoQuarantineOff, NotMoved };

// The next step of an alert whose file met `fate`: the quarantined file's
// is the fixed text; the others say the file is still where it was.
std::string alert_next_step(AlertFileFate fate);

// id = now * 1000 + score.
Alert make_alert(std::uint64_t now, std::string file_name, std::uint32_t score, std::vector<std::string> flags,
                 AlertFileFate fate = AlertFileFate::Quarantined);
// Puts the alert at the front, trims the list to 100, rewrites "alerts.json"
// and tells the page ("tovali-alert"). Call with no state lock held.
// With `save` false the list is written by the caller's next save_alerts.
void store_alert(App& app, Alert alert, bool save = true);
// Rewrites "alerts.json" from the list; a failure is logged and the next
// save retries it.
Result<void> save_alerts(App& app);
std::string alerts_list_text(const std::vector<Alert>& alerts);

}  // namespace tovali
