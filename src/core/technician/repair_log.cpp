/*
 * Turns a repair-log entry into JSON and back, with the same ten keys in both directions, so a key
 * renamed on one side must be renamed on the other.
 */
#include "core/technician/repair_log.h"

#include "util/record_reader.h"

namespace tovali {

Json to_json(const RepairLogEntry& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["timestampSecs"] = e.timestamp_secs;
  j["actionId"] = e.action_id;
  j["mode"] = e.mode;
  j["plan"] = e.plan;
  j["baseline"] = e.baseline;
  j["outcome"] = e.outcome;
  j["verification"] = e.verification;
  j["rollback"] = e.rollback;
  j["success"] = e.success;
  return j;
}


Result<RepairLogEntry> read_repair_log_entry(const Json& v) {
  using P = RecordReader::Presence;
  RepairLogEntry e;
  RecordReader rd(v, "RepairLogEntry");
  rd.u64("id", e.id, P::Defaulted);
  rd.u64("timestampSecs", e.timestamp_secs, P::Defaulted);
  rd.text("actionId", e.action_id, P::Defaulted);
  rd.text("mode", e.mode, P::Defaulted);
  rd.text("plan", e.plan, P::Defaulted);
  rd.text("baseline", e.baseline, P::Defaulted);
  rd.text("outcome", e.outcome, P::Defaulted);
  rd.text("verification", e.verification, P::Defaulted);
  rd.text("rollback", e.rollback, P::Defaulted);
  rd.boolean("success", e.success, P::Defaulted);
  // The results of the reads above are not looked at one by one; finish() is where a bad record
  // becomes an error, so `e` must not be returned before it.
  TOVALI_TRY(rd.finish());
  return e;
}

}  // namespace tovali
