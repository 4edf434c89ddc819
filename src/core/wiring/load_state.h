#pragma once
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/records/quarantine_list.h"
#include "core/records/repair_log.h"
#include "core/records/shield_records.h"
#include "platform/secret_store.h"
#include "util/result.h"

namespace tovali {

class App;

// Whole-file readers of the list files; one bad element rejects the file.
Result<std::vector<Alert>> read_alerts_file(std::string_view text);
Result<std::vector<ScanRecord>> read_scans_file(std::string_view text);
Result<std::vector<QuarantineItem>> read_quarantine_file(std::string_view text);
Result<std::vector<RepairLogEntry>> read_technician_log_file(std::string_view text);
// "quarantine.json" as the start-up load reads it, the same items as
// read_quarantine_file; in the writer's shape the list keeps `text`.
Result<QuarantineList> read_quarantine_list_file(std::string text, const QuarantineList::RunParts& run = {});

// Fills the lists, the session and the device id from the data folder.
// Each file loads on its own; a file that exists but cannot be used is
// renamed aside ("<name>.corrupt-<secs>") so the next save cannot erase it.
// Then lists again every vault file that "quarantine.json" does not name
// and removes the temporary files of interrupted writes (recover_vault).
//
// With `Later` the quarantine list and the vault pass are left for the
// caller (start_quarantine_load): a long list would otherwise hold the
// window. `quarantine_loaded` is closed from here until they are done, and
// the list's saves are refused meanwhile.
enum class QuarantineLoad { Now, Later };
void load_saved_state(App& app, const std::filesystem::path& data_dir, SecretStore& secrets,
                      QuarantineLoad quarantine = QuarantineLoad::Now);

// Scan records that still name a vault id the list no longer holds, of a
// file whose latest audit line is a restore, lose the id: earlier builds
// left it there, and the card would take the file for deleted.
void settle_restored_scan_ids(App& app, const std::filesystem::path& data_dir);

// The quarantine part on its own: "quarantine.json", then the vault pass.
void load_quarantine(App& app, const std::filesystem::path& data_dir);
// The same on the runtime's blocking pool (here, when no thread can be
// had); returns at once and opens `quarantine_loaded` when done.
void start_quarantine_load(App& app, const std::filesystem::path& data_dir);

// The vault part of the start-up pass on its own.
void recover_quarantine(App& app, const std::filesystem::path& data_dir);

}  // namespace tovali
