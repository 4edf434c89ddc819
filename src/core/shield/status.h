#pragma once
// The "get_status" reply the page's status card is drawn from.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace tovali {

class App;
class Dispatcher;

struct AppStatus {
  bool watcher_enabled = false;
  bool watcher_running = false;
  std::optional<std::string> watching_path;
  std::uint64_t alerts_count = 0;
  std::uint64_t scans_count = 0;
  std::uint64_t quarantine_count = 0;
  // The saved list is still being read at start-up: `quarantine_count` (and
  // its revision) then say nothing of what is held, and the page shows the
  // count as loading.
  bool quarantine_loading = false;
  std::vector<std::string> watching_paths;
  std::string version;
  bool autostart_enabled = false;
  bool first_scan_running = false;
  bool first_scan_done = false;
  std::uint64_t first_scan_scanned = 0;
  std::uint64_t first_scan_total = 0;
  // Move whenever the list may have changed, so the page reads a list again
  // only when its revision differs from the one it last read.
  std::uint64_t alerts_revision = 0;
  std::uint64_t scans_revision = 0;
  std::uint64_t quarantine_revision = 0;
  // "settings.json" could not be used and the defaults apply; where the
  // damaged file was kept (none: left where it was).
  bool settings_reset = false;
  std::optional<std::string> settings_kept_as;
  // The data folder could not be created or used (its path, the reason).
  std::optional<std::string> data_dir_unavailable;
  std::string data_dir_reason;
  // The user's configuration file was left out (its path, the reason).
  std::optional<std::string> config_ignored_path;
  std::string config_ignored_reason;
  // The last save of a state file failed (its name, the error); none once
  // it saves again.
  std::optional<std::string> save_failed_file;
  std::string save_failed_error;
  // Every state file whose last save failed, and the folder they live in.
  std::vector<std::string> save_failed_files;
  std::string save_failed_folder;

  bool operator==(const AppStatus&) const = default;
};

Json to_json(const AppStatus& s);

// Reads each value under its own lock, one at a time; changes nothing.
AppStatus read_status(App& app);

void bind_status_commands(Dispatcher& d);

}  // namespace tovali
