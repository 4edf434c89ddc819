#include "core/technician/repair_log.h"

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

}  // namespace tovali
