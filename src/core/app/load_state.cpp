/*
 * Fills the app's state from the data folder: four record lists, and the session with its device
 * registration. Each list goes from file bytes through its parser into its guarded field, and a
 * missing or rejected list does not stop the ones after it.
 */
#include "core/app/load_state.h"

#include "core/account/session.h"
#include "core/app/app.h"
#include "util/files.h"
#include "util/record_reader.h"
#include "util/text.h"

namespace tovali {
namespace {

// Reads one list file into its field. Missing or unreadable files leave the
// field empty; a file that reads but is rejected is kept aside.
template <class T, class Reader>
void load_list(App& app, const std::filesystem::path& path, Guarded<std::vector<T>>& field, Reader read) {
  auto bytes = read_file(path);
  if (!bytes) return;
  // Bad UTF-8 becomes a failed result, so it takes the same keep-aside path as a list the parser
  // refuses, and `read` never sees such bytes.
  Result<std::vector<T>> list = is_valid_utf8(*bytes) ? read(*bytes) : Result<std::vector<T>>(fail("not UTF-8"));
  if (!list.ok()) {
    (void)keep_aside(path, app.now_secs());
    return;
  }
  field.set(std::move(list).value());
}

}  // namespace

Result<std::vector<Alert>> read_alerts_file(std::string_view text) { return read_record_list<Alert>(text, read_alert); }
Result<std::vector<ScanRecord>> read_scans_file(std::string_view text) {
  return read_record_list<ScanRecord>(text, read_scan_record);
}
Result<std::vector<QuarantineItem>> read_quarantine_file(std::string_view text) {
  return read_record_list<QuarantineItem>(text, read_quarantine_item);
}
Result<std::vector<RepairLogEntry>> read_technician_log_file(std::string_view text) {
  return read_record_list<RepairLogEntry>(text, read_repair_log_entry);
}

void load_saved_state(App& app, const std::filesystem::path& dir, SecretStore& secrets) {
  load_list(app, dir / "alerts.json", app.state.alerts, read_alerts_file);
  load_list(app, dir / "scans.json", app.state.scans, read_scans_file);
  load_list(app, dir / "quarantine.json", app.state.quarantine_items, read_quarantine_file);

  if (auto session = load_session(dir, secrets)) {
    auto device = load_device_registration(dir, session->user_id);
    // The device is looked up by user_id before the session is moved from, and set first, so code
    // that sees the session finds device_id already set.
    app.state.device_id.set(std::move(device));
    app.state.session.set(std::move(session));
  }

  load_list(app, dir / "technician-log.json", app.state.technician_log, read_technician_log_file);
}

}  // namespace tovali
