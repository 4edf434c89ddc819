#include "core/shield/records.h"

namespace tovali {
namespace {
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

Json to_json(const ScanRecord& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["path"] = r.path;
  j["fileName"] = r.file_name;
  j["score"] = r.score;
  j["flags"] = r.flags;
  j["sha256"] = opt(r.sha256);
  j["sizeBytes"] = r.size_bytes;
  j["verdict"] = r.verdict;
  j["cloud"] = r.cloud;
  j["quarantinedId"] = opt(r.quarantined_id);
  j["timestampSecs"] = r.timestamp_secs;
  return j;
}

Json to_json(const QuarantineItem& q) {
  Json j = Json::object();
  j["id"] = q.id;
  j["originalPath"] = q.original_path;
  j["fileName"] = q.file_name;
  j["sha256"] = opt(q.sha256);
  j["score"] = q.score;
  j["flags"] = q.flags;
  j["sizeBytes"] = q.size_bytes;
  j["quarantinedAtSecs"] = q.quarantined_at_secs;
  return j;
}

Json to_json(const Alert& a) {
  Json j = Json::object();
  j["id"] = a.id;
  j["fileName"] = a.file_name;
  j["score"] = a.score;
  j["flags"] = a.flags;
  j["safestNextStep"] = a.safest_next_step;
  j["timestampSecs"] = a.timestamp_secs;
  return j;
}

}  // namespace tovali
