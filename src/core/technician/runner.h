#pragma once
// The action runner: protection state, baseline, the action, the after
// state, the verification line and the repair-log entry, which is made for
// every run that starts, failed or not.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/repair_log.h"
#include "core/technician/actions.h"

namespace tovali {

class App;
class Dispatcher;

inline constexpr std::size_t kRepairLogCap = 100;
inline constexpr std::size_t kPlanMaxChars = 300;

// The readings of a snapshot that the baseline line names.
struct BaselineReading {
  std::optional<std::uint64_t> ram_total_mb;
  std::optional<std::uint64_t> ram_used_mb;
  std::optional<std::uint64_t> disk_free_mb;
  std::optional<std::uint64_t> network_connect_ms;
  bool protection_on = false;
};

// "RAM 43% used; disk 118 GB free; server connect 61 ms; protection on".
std::string baseline_text(const BaselineReading& r);
// The verification line for an outcome of `row`; `protection_after` is
// read by restart_watcher only, `display_form` names what a display mode was
// read back from.
std::string verification_text(const AllowedAction& row, bool success, std::string_view error_code,
                              bool protection_after, PlatformForm display_form = PlatformForm::Windows);
// The same for the row of `action_id`.
std::string verification_text(std::string_view action_id, bool success, std::string_view error_code,
                              bool protection_after, PlatformForm display_form = PlatformForm::Windows);
// The plan as logged: its first 300 characters, or the title when blank.
std::string logged_plan(std::string_view plan, std::string_view title);

// Runs one action that passed the gate and logs it. Call on a blocking-pool
// thread.
RepairLogEntry run_technician_action_task(App& app, const ApprovedAction& action, std::string_view mode,
                                          std::string_view plan);

// Puts `entry` first, keeps 100 and rewrites "technician-log.json", all
// under the log's lock, so concurrent runs write the file one at a time.
void insert_repair_log_entry(App& app, const RepairLogEntry& entry);
std::string repair_log_file_text(const std::vector<RepairLogEntry>& log);

// run_technician_action, get_technician_log, cancel_technician.
void bind_technician_commands(Dispatcher& d);

}  // namespace tovali
