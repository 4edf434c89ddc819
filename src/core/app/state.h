#pragma once
// The one shared state record. Every field has a lock of its own (see
// Guarded); take one at a time, copy or change, release. Never hold a field
// across a scan, a child process, a network request, a file write or the
// recording of an event. Where two are needed, `session` before `data_dir`,
// and `account_plan`, `device_id`, `last_sync_error` in that order.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/app/config.h"
#include "core/app/load_gate.h"
#include "core/app/settings_record.h"
#include "core/records/quarantine_list.h"
#include "core/records/repair_log.h"
#include "core/records/session_record.h"
#include "core/records/shield_records.h"
#include "util/guarded.h"

namespace tovali {

// What start-up found wrong with the data folder, for the window to say.
struct StartupNotes {
  // "settings.json" could not be used and the defaults apply; `kept_as` is
  // where the damaged file went (none: it could not be moved).
  bool settings_reset = false;
  std::optional<std::string> settings_kept_as;
  // The data folder could not be created or used: the run keeps everything
  // in memory. Its path and the system's reason.
  std::optional<std::string> data_dir_unavailable;
  std::string data_dir_reason;
  // The user's configuration file was left out: the run is on the built-in
  // values, and the log line alone is missed by a user started at sign-in.
  std::optional<IgnoredConfig> config_ignored;

  bool operator==(const StartupNotes&) const = default;
};

// A file by device and inode.
using FileKey = std::pair<std::uint64_t, std::uint64_t>;

struct AppState {
  Guarded<Settings> settings{default_settings()};
  Guarded<std::vector<Alert>> alerts;
  Guarded<std::vector<ScanRecord>> scans;
  Guarded<QuarantineList> quarantine_items;
  // Closed while the saved quarantine list is read after start-up (see
  // core/wiring/load_state.h): until it opens, `quarantine_items` lacks
  // what the file holds, so whatever needs the whole list waits for it.
  LoadGate quarantine_loaded;
  // Vault ids that an operation is working on (a quarantine choosing one,
  // a restore or delete ending one): one operation per id at a time.
  Guarded<std::set<std::string>> quarantine_busy;
  // Files being moved into the vault right now, by device and inode (see
  // MoveClaim): one move per file at a time, whoever started it.
  Guarded<std::set<FileKey>> vault_moves;
  Guarded<std::optional<Session>> session;
  Guarded<std::optional<std::string>> device_id;
  Guarded<std::optional<std::string>> account_plan;
  Guarded<std::optional<std::string>> last_sync_error;
  Guarded<std::vector<RepairLogEntry>> technician_log;
  Guarded<std::uint64_t> first_scan_scanned{0};
  Guarded<std::uint64_t> first_scan_total{0};
  Guarded<std::optional<std::filesystem::path>> watching_path;
  Guarded<std::optional<std::filesystem::path>> data_dir;
  Guarded<bool> watcher_running{false};
  Guarded<bool> first_scan_running{false};
  // Files the first scan leaves alone: the user restored them from the
  // vault (set at start-up, only when the first scan is due).
  Guarded<std::set<std::string>> first_scan_skips;
  Guarded<StartupNotes> startup_notes;
  std::atomic<bool> cancel_requested{false};
};

}  // namespace tovali
