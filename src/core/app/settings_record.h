#pragma once
#include <cstdint>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace tovali {

// The user's choices and the first-scan facts; mirrors "settings.json".
struct Settings {
  bool watcher_enabled = true;
  bool notifications_enabled = true;
  bool autostart_enabled = true;
  bool watch_downloads = true;
  bool watch_desktop = true;
  bool watch_documents = true;
  bool auto_quarantine_high_risk = true;
  bool autostart_user_set = false;
  bool first_scan_done = false;
  std::uint64_t first_scan_files = 0;
  std::uint64_t first_scan_high_risk = 0;
  std::string theme_preference = "system";

  bool operator==(const Settings&) const = default;
};

Settings default_settings();
Json to_json(const Settings& s);
// Reads "settings.json" text: missing keys default, unknown keys are
// skipped, a repeated key or a wrong type rejects the whole file.
Result<Settings> parse_settings(std::string_view text);

}  // namespace tovali
