/*
 * Runs an approved technician action between two readings of the machine and records what
 * happened. The first reading becomes the baseline line, the second supplies the protection state
 * for the verification line, and the outcome fills in the rest of the log entry. That entry goes
 * into the in-memory list and then to the saved file. The command bindings at the end lead into
 * this run and into the question and screen tasks; the cancel command only sets a flag in the app
 * state, which a new run clears at its start.
 */
#include "core/technician/runner.h"

#include "core/app/app.h"
#include "core/app/dispatcher.h"
#include "core/technician/ai_requests.h"
#include "core/technician/screen_capture.h"
#include "core/technician/snapshot.h"
#include "util/text.h"

namespace tovali {
namespace {

// The snapshot's readings for the baseline and the after state. A cancel
// shortens the snapshot as it does any other.
BaselineReading take_reading(App& app) {
  const SystemSnapshot s = collect_system_snapshot(app, protection_state(app.state), app.now_secs());
  return BaselineReading{.ram_total_mb = s.ram_total_mb,
                         .ram_used_mb = s.ram_used_mb,
                         .disk_free_mb = s.disk_free_mb,
                         .network_connect_ms = s.network_connect_ms,
                         .protection_on = s.protection_on};
}

// ram_used × 100 / ram_total without overflow; none when it cannot be said.
std::optional<std::uint64_t> percent_used(const BaselineReading& r) {
  // A total of zero would divide by zero below, so it counts as unknown, just like a missing
  // reading.
  if (!r.ram_total_mb || !r.ram_used_mb || *r.ram_total_mb == 0) return std::nullopt;
  std::uint64_t scaled = 0;
  if (__builtin_mul_overflow(*r.ram_used_mb, std::uint64_t{100}, &scaled)) return std::nullopt;
  return scaled / *r.ram_total_mb;
}

}  // namespace

// Both divisions round down: 7100 of 16384 MB is 710000 / 16384, shown as 43%, and 1023 MB free
// reads as "0 GB free". A reading that is missing gets its own wording, so the line always has its
// four parts.
std::string baseline_text(const BaselineReading& r) {
  std::string ram = "RAM unknown";
  if (auto p = percent_used(r)) ram = "RAM " + std::to_string(*p) + "% used";
  std::string disk = r.disk_free_mb ? "disk " + std::to_string(*r.disk_free_mb / 1024) + " GB free" : "disk unknown";
  std::string server = r.network_connect_ms ? "server connect " + std::to_string(*r.network_connect_ms) + " ms"
                                            : "server connect unmeasured";
  return ram + "; " + disk + "; " + server + "; protection " + (r.protection_on ? "on" : "off");
}

// Failures are settled here by their error code; the row's own verify function is reached only on
// success, so it need not handle a failed action.
std::string verification_text(const AllowedAction& row, bool success, std::string_view error_code,
                              bool protection_after, PlatformForm display_form) {
  if (!success) {
    // A tool that took the change and left the value as it was did nothing.
    if (error_code == kReadbackUnchanged) return "Action did not complete; nothing was changed.";
    if (error_code == kReadbackDiffers)
      return "Changed, but the read-back differs from the request; the original is recorded in the outcome for "
             "rollback.";
    return "Action did not complete; nothing was changed.";
  }
  return row.verify(VerifyContext{.protection_after = protection_after, .display_form = display_form});
}

std::string verification_text(std::string_view action_id, bool success, std::string_view error_code,
                              bool protection_after, PlatformForm display_form) {
  const AllowedAction* row = find_action(action_id);
  // Without a row there is no verify function to ask, so an unknown id gets this sentence whatever
  // `success` says.
  if (!row) return "Action did not complete; nothing was changed.";
  return verification_text(*row, success, error_code, protection_after, display_form);
}

std::string logged_plan(std::string_view plan, std::string_view title) {
  // Trimming serves only this test. A plan with any text in it is logged with its own leading
  // white space, which counts towards the limit.
  if (trim_unicode(plan).empty()) return std::string(title);
  return utf8_prefix(plan, kPlanMaxChars);
}

std::string repair_log_file_text(const std::vector<RepairLogEntry>& log) {
  Json arr = Json::array();
  for (const auto& e : log) arr.push_back(to_json(e));
  return to_pretty_json(arr);
}

void insert_repair_log_entry(App& app, const RepairLogEntry& entry) {
  app.state.technician_log.with([&](std::vector<RepairLogEntry>& log) {
    // New entries go to the front, so cutting the tail drops the oldest: with 100 entries held,
    // the insert makes 101 and the resize removes the last one.
    log.insert(log.begin(), entry);
    if (log.size() > kRepairLogCap) log.resize(kRepairLogCap);
  });
  // Saves run one at a time, each writing the list as it stands when its
  // turn comes, so two runs that finish together leave the file equal to
  // the list. A failed write is reported by the saved file and retried by
  // the next insert; the entry stays in memory either way.
  (void)app.saved.technician_log.save(app, app.state.technician_log, repair_log_file_text);
}

// `action.row` must not be null. The steps depend on their order: the baseline has to be read
// before the action runs and the second reading after it, or the log would describe the wrong
// state. A failed outcome does not return early; it is logged like a successful one.
RepairLogEntry run_technician_action_task(App& app, const ApprovedAction& action, std::string_view mode,
                                          std::string_view plan) {
  const AllowedAction& row = *action.row;
  // Clears a cancel left over from earlier work, which would otherwise shorten the baseline
  // snapshot. It must not be cleared again further down, or a cancel given during this run would
  // be lost.
  app.state.cancel_requested.store(false);
  const BaselineReading baseline = take_reading(app);
  const Outcome outcome = row.run(ActionContext{app, app.data_dir()}, action.param);
  const BaselineReading after = take_reading(app);

  RepairLogEntry e;
  // Taken after the action and the second reading, so the entry carries the time at which the run
  // ended, not when it began.
  e.id = app.now_secs();
  e.timestamp_secs = app.now_secs();
  e.action_id = std::string(row.id);
  e.mode = std::string(mode);
  e.plan = logged_plan(plan, action_title(row, app.platform.system_tools->form()));
  e.baseline = baseline_text(baseline);
  e.success = outcome.ok();
  e.outcome = outcome.ok() ? *outcome : outcome.error().message;
  // The form comes from the display layer, while the title above uses that of the system tools,
  // because this text names what a display mode was read back from.
  e.verification = verification_text(row, e.success, outcome.ok() ? "" : outcome.error().code, after.protection_on,
                                     app.platform.display->form());
  e.rollback = std::string(row.rollback_note);
  insert_repair_log_entry(app, e);
  return e;
}

void bind_technician_commands(Dispatcher& d) {
  d.bind("run_technician_action", [](App& app, const Args& a) -> Result<Json> {
    const std::string& id = a.text("actionId");
    const std::string& mode = a.text("mode");
    auto param = a.optional_text("param");
    // A refused request returns here, before the run starts, so it changes nothing and leaves no
    // log entry.
    TOVALI_TRY_ASSIGN(const ApprovedAction approved,
                      check_action_request(id, mode, a.boolean("approved"), param, app.platform.system_tools->form()));
    return to_json(run_technician_action_task(app, approved, mode, a.text("plan")));
  });
  d.bind("get_technician_log", [](App& app, const Args&) -> Result<Json> {
    // Works on a copy of the list, so the JSON is built without holding up a run that wants to
    // insert its entry.
    Json arr = Json::array();
    for (const auto& e : app.state.technician_log.copy()) arr.push_back(to_json(e));
    return arr;
  });
  d.bind("cancel_technician", [](App& app, const Args&) -> Result<Json> {
    app.state.cancel_requested.store(true);
    return Json(nullptr);
  });
  d.bind("technician_ask", [](App& app, const Args& a) -> Result<Json> {
    TOVALI_TRY_ASSIGN(const TechnicianQuestion q,
                      check_technician_question(a.text("question"), a.text("historyJson"), a.text("deviceSummary")));
    return technician_ask_task(app, q);
  });
  d.bind("screen_ask", [](App& app, const Args& a) -> Result<Json> {
    const std::string& image = a.text("imageDataUrl");
    // Consent and image are checked before the task gets the picture; a failed check ends the
    // command here.
    TOVALI_TRY(check_screen_question(a.text("question"), image, a.boolean("consent")));
    TOVALI_TRY_ASSIGN(std::string answer, screen_ask_task(app, a.text("question"), image));
    return Json(std::move(answer));
  });
  d.bind("capture_screen", [](App& app, const Args& a) -> Result<Json> {
    // Consent is passed on unchecked because capture_screen_task refuses by itself when it is
    // missing.
    TOVALI_TRY_ASSIGN(const auto c, capture_screen_task(app, a.boolean("consent")));
    return to_json(c);
  });
}

}  // namespace tovali
