#pragma once
// Alerts ("alerts.json", newest first, at most 100) and the folders the
// watcher guards for the current settings.

#include <cstdint>
#include <filesystem>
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

// Downloads (falling back to home/Downloads), Desktop, Documents, each when
// its setting is on and it resolves. Reads the settings once.
std::vector<std::filesystem::path> watched_folders(App& app);

// --- The notifications of the watcher and its scans ---

// Why a file's handling was put off, where that is worth telling the user
// once it has lasted.
enum class HeldBack { None, BeingWritten, Unreadable };

// The notification texts. `quarantined`: the file was moved into the vault;
// `failed`: an automatic quarantine was tried and failed.
struct NotificationText {
  std::string title;
  std::string body;
};
// `held`: the file was judged without being moved, for that reason.
NotificationText risky_file_notification(std::uint32_t score, const std::string& file_name,
                                         const std::vector<std::string>& flags, bool quarantined, bool failed,
                                         HeldBack held = HeldBack::None);
// Files of one burst of identical content left in place for a moment
// because the vault names of this second are taken: one notice per poll.
NotificationText waiting_for_vault_notification(std::size_t files);
NotificationText first_scan_notification(std::uint64_t total, std::uint64_t high_risk, std::uint64_t quarantined);

}  // namespace tovali
