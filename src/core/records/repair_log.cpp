/*
 * Ties each member of a repair log entry to its JSON key in one table, which both the writer and
 * the reader use, so the two cannot drift apart. A new member needs a row here to be saved and
 * read back.
 */
#include "core/records/repair_log.h"

#include "util/record_fields.h"

namespace tovali {

namespace {

// Every key may be missing: the reader keeps the entry's start values.
const RecordFields<RepairLogEntry>& repair_log_fields() {
  constexpr auto D = RecordReader::Presence::Defaulted;
  // Built once, on the first call, and shared from then on. The keys are the stored names: a
  // member can be renamed freely, but after a key is renamed, values stored under the old one are
  // no longer found.
  static const RecordFields<RepairLogEntry> f{"RepairLogEntry",
                                              {
                                                  {"id", &RepairLogEntry::id, D},
                                                  {"timestampSecs", &RepairLogEntry::timestamp_secs, D},
                                                  {"actionId", &RepairLogEntry::action_id, D},
                                                  {"mode", &RepairLogEntry::mode, D},
                                                  {"plan", &RepairLogEntry::plan, D},
                                                  {"baseline", &RepairLogEntry::baseline, D},
                                                  {"outcome", &RepairLogEntry::outcome, D},
                                                  {"verification", &RepairLogEntry::verification, D},
                                                  {"rollback", &RepairLogEntry::rollback, D},
                                                  {"success", &RepairLogEntry::success, D},
                                              }};
  return f;
}

}  // namespace

Json to_json(const RepairLogEntry& e) { return repair_log_fields().to_json(e); }

Result<RepairLogEntry> read_repair_log_entry(const Json& v) { return repair_log_fields().read(v); }

}  // namespace tovali
