/*
 * Turns plain counts, scores and names into the title and body of a desktop notice. Each function
 * builds its text from its arguments alone, with no shared state or call order, and sending is
 * left to the caller, as Watcher::first_scan does through the platform notifier.
 */
#include "core/shield/watch/notifications.h"

namespace tovali {

NotificationText risky_file_notification(std::uint32_t score, const std::string& file_name,
                                         const std::vector<std::string>& flags, bool quarantined, bool failed,
                                         HeldBack held) {
  NotificationText n;
  // The first match wins: a completed move hides the other two inputs, and a failed one hides
  // `held`. HeldBack::None falls through to the plain "found" title.
  n.title = quarantined                      ? "Tovali File Shield: risky file quarantined"
            : failed                         ? "Tovali File Shield: risky file could not be quarantined"
            : held == HeldBack::BeingWritten ? "Tovali File Shield: risky file not moved (still being written)"
            : held == HeldBack::Unreadable   ? "Tovali File Shield: risky file not moved (cannot be read)"
                                             : "Tovali File Shield: risky file found";
  // Only the first flag is shown; the empty check must stay, since front() on an empty vector is
  // undefined.
  n.body = "Risk " + std::to_string(score) + "/100 \u2014 " + file_name + ". " + (flags.empty() ? "" : flags.front());
  return n;
}

NotificationText waiting_for_vault_notification(std::size_t files) {
  NotificationText n;
  n.title = "Tovali File Shield: risky files waiting for quarantine";
  // Zero takes the plural wording, like two or more.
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
  // Equality is tested first, so 0 of 0 would read as held; first_scan avoids that by notifying
  // only when high_risk > 0. With 3 high-risk files, 3 quarantined gives "held", 0 "none moved",
  // and 1 "found, 1 held".
  if (quarantined == high_risk) n.body = checked + high + "held in quarantine \u2014 review in File Shield.";
  else if (quarantined == 0) n.body = checked + high + "found, none moved to quarantine \u2014 review in File Shield.";
  else
    n.body =
        checked + high + "found, " + std::to_string(quarantined) + " held in quarantine \u2014 review in File Shield.";
  return n;
}

}  // namespace tovali
