/*
 * Turns scan records, quarantine items and alerts into JSON objects and reads them back. Each
 * to_json() has a matching read function that uses the same key strings, so a key renamed on one
 * side has to be renamed on the other or stored records stop reading back. Optional texts go
 * through json_or_null() on the way out and optional_text() on the way in.
 */
#include "core/shield/records.h"

#include "util/record_reader.h"

namespace tovali {
Json to_json(const ScanRecord& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["path"] = r.path;
  j["fileName"] = r.file_name;
  j["score"] = r.score;
  j["flags"] = r.flags;
  j["sha256"] = json_or_null(r.sha256);
  j["sizeBytes"] = r.size_bytes;
  j["verdict"] = r.verdict;
  j["cloud"] = r.cloud;
  j["quarantinedId"] = json_or_null(r.quarantined_id);
  j["timestampSecs"] = r.timestamp_secs;
  return j;
}

// The id is text here, while scan records and alerts carry a number, so read_quarantine_item()
// takes it with text() and not u64().
Json to_json(const QuarantineItem& q) {
  Json j = Json::object();
  j["id"] = q.id;
  j["originalPath"] = q.original_path;
  j["fileName"] = q.file_name;
  j["sha256"] = json_or_null(q.sha256);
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


Result<ScanRecord> read_scan_record(const Json& v) {
  ScanRecord r;
  RecordReader rd(v, "ScanRecord");
  rd.u64("id", r.id);
  rd.text("path", r.path);
  rd.text("fileName", r.file_name);
  rd.u32("score", r.score);
  rd.text_list("flags", r.flags);
  rd.optional_text("sha256", r.sha256);
  rd.u64("sizeBytes", r.size_bytes);
  rd.text("verdict", r.verdict);
  rd.text("cloud", r.cloud);
  rd.optional_text("quarantinedId", r.quarantined_id);
  rd.u64("timestampSecs", r.timestamp_secs);
  // The results of the single reads are not looked at, so finish() is the one point where an error
  // can leave this function. It has to come after the last field and before the record is
  // returned.
  TOVALI_TRY(rd.finish());
  return r;
}

Result<QuarantineItem> read_quarantine_item(const Json& v) {
  QuarantineItem q;
  RecordReader rd(v, "QuarantineItem");
  rd.text("id", q.id);
  rd.text("originalPath", q.original_path);
  rd.text("fileName", q.file_name);
  rd.optional_text("sha256", q.sha256);
  rd.u32("score", q.score);
  rd.text_list("flags", q.flags);
  rd.u64("sizeBytes", q.size_bytes);
  rd.u64("quarantinedAtSecs", q.quarantined_at_secs);
  TOVALI_TRY(rd.finish());
  return q;
}

Result<Alert> read_alert(const Json& v) {
  Alert a;
  RecordReader rd(v, "Alert");
  rd.u64("id", a.id);
  rd.text("fileName", a.file_name);
  rd.u32("score", a.score);
  rd.text_list("flags", a.flags);
  rd.text("safestNextStep", a.safest_next_step);
  rd.u64("timestampSecs", a.timestamp_secs);
  TOVALI_TRY(rd.finish());
  return a;
}

}  // namespace tovali
