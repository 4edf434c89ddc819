#include "core/wiring/load_state.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "core/account/session.h"
#include "core/app/app.h"
#include "core/app/audit_log.h"
#include "core/shield/scan/scanner.h"
#include "core/shield/vault/vault.h"
#include "core/shield/watch/alerts.h"
#include "core/shield/watch/scan_history.h"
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

// Runs the parts on the blocking pool and on this thread: a part that no
// pool thread has started yet runs here, so none waits for a thread.
void run_parts_on(Runtime& runtime, std::size_t n, const std::function<void(std::size_t)>& part) {
  struct Shared {
    explicit Shared(std::size_t n) : taken(n) {}
    std::vector<std::atomic<bool>> taken;
    std::mutex mu;
    std::condition_variable cv;
    std::size_t done = 0;
    bool failed = false;
  };
  auto shared = std::make_shared<Shared>(n);
  // A job that starts after every part was taken touches only `shared`.
  auto run = [shared, &part](std::size_t k) {
    if (shared->taken[k].exchange(true)) return;
    bool ok = true;
    try {
      part(k);
    } catch (...) {
      ok = false;
    }
    std::lock_guard lock(shared->mu);
    shared->failed = shared->failed || !ok;
    ++shared->done;
    shared->cv.notify_all();
  };
  for (std::size_t k = 1; k < n; ++k) runtime.spawn_blocking([run, k] { run(k); });
  for (std::size_t k = 0; k < n; ++k) run(k);
  std::unique_lock lock(shared->mu);
  shared->cv.wait(lock, [&] { return shared->done == n; });
  if (shared->failed) throw std::runtime_error("a part of the quarantine list could not be read");
}

// Where an unlisted vault file without an audit line is restored to.
std::filesystem::path recovery_folder(App& app, const std::filesystem::path& dir) {
  if (KnownFolders* known = app.platform.known_folders) {
    if (auto d = known->downloads()) return *d;
    if (auto h = known->home()) return *h / "Downloads";
  }
  return dir.parent_path();
}

// A damaged list may name one id more than once: each entry would stand
// for the one vault file, and a restore of one would take the others. The
// first is kept; a file that a later one stood for is then unlisted, and
// the vault pass lists it again once. True when entries were dropped.
bool drop_repeated_ids(QuarantineList& listed) {
  // Every id left here reads plainly in its text (the others were dropped
  // before), so no item is parsed; the views hold until the erase below.
  std::unordered_set<std::string_view> seen;
  std::unordered_set<std::string> repeated;
  seen.reserve(listed.size());
  std::vector<bool> later(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    auto id = listed.plain_id(i);
    if (!id || seen.insert(*id).second) continue;
    later[i] = true;
    repeated.emplace(*id);
  }
  if (repeated.empty()) return false;
  if (repeated.size() == 1)
    std::fprintf(stderr, "tovali: quarantine.json lists id %s more than once; kept the first entry\n",
                 repeated.begin()->c_str());
  else
    std::fprintf(stderr, "tovali: quarantine.json lists %zu ids more than once; kept the first entry of each\n",
                 repeated.size());
  listed.erase_where([&](std::size_t i) { return later[i]; });
  return true;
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
Result<QuarantineList> read_quarantine_list_file(std::string text, const QuarantineList::RunParts& run) {
  // The writer's shape keeps the file's text as the list; it is valid
  // UTF-8 throughout, so only what goes to the strict reader is checked.
  if (auto plain = QuarantineList::from_file_text(text, run)) return std::move(*plain);
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  auto items = read_record_list<QuarantineItem>(text, read_quarantine_item);
  if (!items.ok()) return std::move(items).error();
  return QuarantineList(*items);
}
Result<std::vector<RepairLogEntry>> read_technician_log_file(std::string_view text) {
  return read_record_list<RepairLogEntry>(text, read_repair_log_entry);
}

// Files an interrupted move had left under a hidden name, back under a
// visible one: each is said in an alert the user sees.
void tell_kept_files(App& app, const std::filesystem::path& dir, const std::vector<std::filesystem::path>& kept) {
  if (kept.empty()) return;
  const std::uint64_t now = app.now_secs();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::string where = path_to_text(kept[i]);
    Alert a = make_alert(now, path_to_text(kept[i].filename()), 0,
                         {"Kept under a new name: a move into quarantine was cut short, and the file stayed in "
                          "its folder as " +
                          where},
                         AlertFileFate::BelowHighRisk);
    a.id += i;  // one id per file of the pass
    a.safest_next_step = "The file is at " + where + ". Look at it before you open it.";
    store_alert(app, std::move(a), false);
  }
  (void)app.saved.alerts.save_text_to(app, dir, alerts_list_text(app.state.alerts.copy()));
}

void recover_quarantine(App& app, const std::filesystem::path& dir) {
  // A list that could not be read is unknown: listing the vault against it
  // would duplicate every item once it can be read again.
  if (app.saved.quarantine.blocked()) return;
  QuarantineList listed = app.state.quarantine_items.copy();  // shares the items
  bool changed = false;
  // A list set aside just now gives back every record that reads whole;
  // the kept copy stays as it is, and only the vault files of the damaged
  // records are listed from the audit log below.
  if (auto kept = app.saved.quarantine.kept_aside(); kept && listed.empty()) {
    if (auto text = read_file(*kept)) {
      auto taken = salvage_quarantine_records(*text);
      std::fprintf(stderr, "tovali: took back %zu of %zu record(s) of %s\n", taken.items.size(), taken.seen,
                   path_to_text(*kept).c_str());
      changed = !taken.items.empty();
      listed = QuarantineList(std::move(taken.items));
    }
  }
  // An entry whose id can name no vault file would stay listed beside its
  // file listed again; it is dropped, and its file (if any) recovered once.
  // An id escaped in its text holds a character no vault id has.
  if (std::size_t dropped = listed.erase_where([&](std::size_t i) {
        auto id = listed.plain_id(i);
        return !id || !is_valid_vault_id(*id);
      })) {
    std::fprintf(stderr, "tovali: dropped %zu entr%s of quarantine.json whose id can name no vault file\n", dropped,
                 dropped == 1 ? "y" : "ies");
    changed = true;
  }
  if (drop_repeated_ids(listed)) changed = true;
  auto found = recover_vault(dir, listed, &file_sha256(), recovery_folder(app, dir));
  tell_kept_files(app, dir, found.kept);
  auto drop_notes = [&] {
    for (const auto& p : found.pending) (void)remove_path(p);
  };
  if (found.recovered.empty() && !changed) return drop_notes();
  // Newest first: each goes before the first older item. The positions are
  // found in one pass; inserting from the last keeps the earlier ones.
  std::vector<std::size_t> at;
  at.reserve(found.recovered.size());
  std::size_t i = 0;
  for (const auto& q : found.recovered) {
    while (i < listed.size() && listed.quarantined_at(i) >= q.quarantined_at_secs) ++i;
    at.push_back(i);
  }
  auto insert_all = [&](QuarantineList& items) { items.insert_all(at, found.recovered); };
  if (changed) {
    insert_all(listed);
    app.state.quarantine_items.set(std::move(listed));
  } else {
    listed = QuarantineList();  // the field's own list is changed in place, not copied
    app.state.quarantine_items.with(insert_all);
  }
  // Saved by path (data_dir is not set yet during the loads).
  const QuarantineList saved = app.state.quarantine_items.copy();
  auto pieces = [&](const TextPut& put) { saved.file_pieces(put); };
  if (app.saved.quarantine.save_pieces_to(app, dir, pieces).ok()) drop_notes();
}

void settle_restored_scan_ids(App& app, const std::filesystem::path& dir) {
  // A list that could not be read says nothing about which ids left it.
  if (app.saved.quarantine.blocked()) return;
  const std::vector<ScanRecord> scans = app.state.scans.copy();
  std::unordered_set<std::string> gone_ids;
  for (const ScanRecord& r : scans)
    if (r.quarantined_id) gone_ids.insert(*r.quarantined_id);
  app.state.quarantine_items.read([&](const QuarantineList& items, std::uint64_t) {
    std::erase_if(gone_ids, [&](const std::string& id) { return items.find(id).has_value(); });
    return 0;
  });
  if (gone_ids.empty()) return;
  const auto gone = [&](const ScanRecord& r) { return r.quarantined_id && gone_ids.contains(*r.quarantined_id); };
  // The file's latest vault line: a restore, or a delete or quarantine.
  // Only the lines of the gone records' paths are kept from the log.
  std::unordered_set<std::string_view> paths;
  for (const ScanRecord& r : scans)
    if (gone(r)) paths.insert(r.path);
  const auto vault_line_of_gone = [&](const AuditLineView& line) {
    return (line.is(AuditAction::Restore) || line.is(AuditAction::DeleteQuarantined) || line.is_quarantine()) &&
           paths.count(line.detail) > 0;
  };
  std::unordered_map<std::string, bool> restored;
  for (const AuditLine& line : read_audit_log_where(dir, vault_line_of_gone)) {
    if (line.is(AuditAction::Restore)) restored[line.detail] = true;
    else if (line.is(AuditAction::DeleteQuarantined) || line.is_quarantine()) restored[line.detail] = false;
  }
  bool changed = false;
  app.state.scans.with([&](std::vector<ScanRecord>& list) {
    for (ScanRecord& r : list) {
      if (!gone(r)) continue;
      auto at = restored.find(r.path);
      if (at == restored.end() || !at->second) continue;
      r.quarantined_id.reset();
      changed = true;
    }
  });
  if (changed) (void)app.saved.scans.save_text_to(app, dir, scans_list_text(app.state.scans.copy()));
}

void load_quarantine(App& app, const std::filesystem::path& dir) {
  auto run = [&app](std::size_t n, const std::function<void(std::size_t)>& part) {
    run_parts_on(app.runtime(), n, part);
  };
  auto read = [&run](std::string&& text) { return read_quarantine_list_file(std::move(text), run); };
  if (auto list = app.saved.quarantine.take<QuarantineList>(app, dir, read)) {
    const bool any = !list->empty();
    app.state.quarantine_items.set(std::move(*list));
    // The status counts the list as read from here on, while the vault
    // pass runs: the page hears of it now rather than at its next look.
    if (any) app.platform.events->emit("tovali-alert");
  }
  {
    // The vault pass clears away the temporary files of interrupted writes:
    // no other write may be in flight meanwhile.
    WriteFence::Alone alone(app.saved.fence);
    recover_quarantine(app, dir);
  }
  settle_restored_scan_ids(app, dir);
}

namespace {

// The background load; `taken` makes sure it runs once, wherever it runs.
void run_quarantine_load(App& app, const std::filesystem::path& dir, std::atomic<bool>& taken) {
  if (taken.exchange(true)) return;
  bool loaded = false;
  try {
    load_quarantine(app, dir);
    loaded = true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tovali: the quarantine list could not be loaded: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "tovali: the quarantine list could not be loaded: unknown fault\n");
  }
  // A list that did not load is never saved, so nothing writes over the file.
  if (loaded) app.saved.quarantine.release_saves();
  app.state.quarantine_loaded.open();
}

}  // namespace

void start_quarantine_load(App& app, const std::filesystem::path& dir) {
  app.state.quarantine_loaded.close();
  app.saved.quarantine.hold_saves();
  auto taken = std::make_shared<std::atomic<bool>>(false);
  app.runtime().spawn_blocking([&app, dir, taken] { run_quarantine_load(app, dir, *taken); });
  // Only this copy left: no thread could take the job and it was dropped,
  // so the list is read here instead of never.
  if (taken.use_count() == 1) run_quarantine_load(app, dir, *taken);
}

void load_saved_state(App& app, const std::filesystem::path& dir, SecretStore& secrets, QuarantineLoad quarantine) {
  load_list(app, dir, app.saved.alerts, app.state.alerts, read_alerts_file);
  load_list(app, dir, app.saved.scans, app.state.scans, read_scans_file);
  if (quarantine == QuarantineLoad::Now) {
    load_quarantine(app, dir);
  } else {
    app.state.quarantine_loaded.close();
    app.saved.quarantine.hold_saves();
  }

  if (auto session = load_session(app, dir, secrets)) {
    auto device = load_device_registration(app, dir, session->user_id);
    app.state.device_id.set(std::move(device));
    app.state.session.set(std::move(session));
  }

  load_list(app, dir, app.saved.technician_log, app.state.technician_log, read_technician_log_file);
}

}  // namespace tovali
