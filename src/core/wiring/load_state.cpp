#include "core/wiring/load_state.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <type_traits>

#include "core/account/session.h"
#include "core/app/app.h"
#include "core/shield/scan/scanner.h"
#include "core/shield/vault/vault.h"
#include "util/files.h"
#include "util/record_reader.h"
#include "util/text.h"

namespace tovali {
namespace {

// Reads one list file into its field. A missing file leaves the field
// empty; one that cannot be read or is rejected is kept aside (SavedFile).
template <class List, class Reader>
void load_list(App& app, const std::filesystem::path& dir, SavedFile& file, Guarded<List>& field, Reader read) {
  using Records = std::decay_t<decltype(read(std::string_view()).value())>;
  if (auto list = file.load<Records>(app, dir, utf8_text(read))) field.set(List(std::move(*list)));
}

// Where an unlisted vault file without an audit line is restored to.
std::filesystem::path recovery_folder(App& app, const std::filesystem::path& dir) {
  if (KnownFolders* known = app.platform.known_folders) {
    if (auto d = known->downloads()) return *d;
    if (auto h = known->home()) return *h / "Downloads";
  }
  return dir.parent_path();
}

}  // namespace

Result<std::vector<Alert>> read_alerts_file(std::string_view text) { return read_record_list<Alert>(text, read_alert); }
Result<std::vector<ScanRecord>> read_scans_file(std::string_view text) {
  return read_record_list<ScanRecord>(text, read_scan_record);
}
Result<std::vector<QuarantineItem>> read_quarantine_file(std::string_view text) {
  // A long list in its writer's shape is read without a JSON tree; anything
  // else, a broken file included, goes to the strict reader for its answer.
  if (auto plain = read_plain_quarantine_list(text)) return std::move(*plain);
  return read_record_list<QuarantineItem>(text, read_quarantine_item);
}
Result<std::vector<RepairLogEntry>> read_technician_log_file(std::string_view text) {
  return read_record_list<RepairLogEntry>(text, read_repair_log_entry);
}

void recover_quarantine(App& app, const std::filesystem::path& dir) {
  // A list that could not be read is unknown: listing the vault against it
  // would duplicate every item once it can be read again.
  if (app.saved.quarantine.blocked()) return;
  std::vector<QuarantineItem> listed = app.state.quarantine_items.copy();
  bool changed = false;
  // A list set aside just now gives back every record that reads whole;
  // the kept copy stays as it is, and only the vault files of the damaged
  // records are listed from the audit log below.
  if (auto kept = app.saved.quarantine.kept_aside(); kept && listed.empty()) {
    if (auto text = read_file(*kept)) {
      auto taken = salvage_quarantine_records(*text);
      std::fprintf(stderr, "tovali: took back %zu of %zu record(s) of %s\n", taken.items.size(), taken.seen,
                   path_to_text(*kept).c_str());
      listed = std::move(taken.items);
      changed = !listed.empty();
    }
  }
  // An entry whose id can name no vault file would stay listed beside its
  // file listed again; it is dropped, and its file (if any) recovered once.
  auto invalid = std::stable_partition(listed.begin(), listed.end(),
                                       [](const QuarantineItem& q) { return is_valid_vault_id(q.id); });
  if (invalid != listed.end()) {
    std::fprintf(stderr, "tovali: dropped %zu entr%s of quarantine.json whose id can name no vault file\n",
                 static_cast<std::size_t>(listed.end() - invalid), listed.end() - invalid == 1 ? "y" : "ies");
    listed.erase(invalid, listed.end());
    changed = true;
  }
  auto found = recover_vault(dir, listed, [](const std::filesystem::path& p) { return sha256_file(p); },
                             recovery_folder(app, dir));
  auto drop_notes = [&] {
    for (const auto& p : found.pending) (void)remove_path(p);
  };
  if (found.recovered.empty() && !changed) return drop_notes();
  // Newest first: each goes before the first older item, in one pass.
  std::vector<QuarantineItem> merged;
  merged.reserve(listed.size() + found.recovered.size());
  auto next = found.recovered.begin();
  for (auto& o : listed) {
    for (; next != found.recovered.end() && o.quarantined_at_secs < next->quarantined_at_secs; ++next)
      merged.push_back(std::move(*next));
    merged.push_back(std::move(o));
  }
  std::move(next, found.recovered.end(), std::back_inserter(merged));
  app.state.quarantine_items.set(QuarantineList(std::move(merged)));
  // Saved by path (data_dir is not set yet during the loads).
  auto text = app.state.quarantine_items.copy().file_text();
  if (app.saved.quarantine.save_text_to(app, dir, text).ok()) drop_notes();
}

void load_saved_state(App& app, const std::filesystem::path& dir, SecretStore& secrets) {
  load_list(app, dir, app.saved.alerts, app.state.alerts, read_alerts_file);
  load_list(app, dir, app.saved.scans, app.state.scans, read_scans_file);
  load_list(app, dir, app.saved.quarantine, app.state.quarantine_items, read_quarantine_file);
  recover_quarantine(app, dir);

  if (auto session = load_session(app, dir, secrets)) {
    auto device = load_device_registration(app, dir, session->user_id);
    app.state.device_id.set(std::move(device));
    app.state.session.set(std::move(session));
  }

  load_list(app, dir, app.saved.technician_log, app.state.technician_log, read_technician_log_file);
}

}  // namespace tovali
