/*
 * Maps scan records, quarantine items and alerts to and from JSON through one field table for each
 * type. The tree writers and strict readers work on Json values, while the plain readers and the
 * text printer for quarantine items use the same table directly on text. QuarantineList builds on
 * the latter: it prints items with the appender, compares file elements with that print, and turns
 * to the strict reader when the plain one gives none. The tree and text forms of a quarantine item
 * must therefore stay the same, key for key.
 */
#include "core/records/shield_records.h"

#include "util/json_records.h"
#include "util/record_fields.h"

namespace tovali {
namespace {

const RecordFields<ScanRecord>& scan_fields() {
  static const RecordFields<ScanRecord> f{"ScanRecord",
                                          {
                                              {"id", &ScanRecord::id},
                                              {"path", &ScanRecord::path},
                                              {"fileName", &ScanRecord::file_name},
                                              {"score", &ScanRecord::score},
                                              {"flags", &ScanRecord::flags},
                                              {"sha256", &ScanRecord::sha256},
                                              {"sizeBytes", &ScanRecord::size_bytes},
                                              {"verdict", &ScanRecord::verdict},
                                              {"cloud", &ScanRecord::cloud},
                                              {"quarantinedId", &ScanRecord::quarantined_id},
                                              {"timestampSecs", &ScanRecord::timestamp_secs},
                                              {"notMoved", &ScanRecord::not_moved},
                                          }};
  return f;
}

// The order of the rows matters beyond looks: QuarantineList finds fields by their place in the
// printed text. The id must stay first, the path second, and the time last but for the optional
// path bytes; a row added after the time would break its search for the closing digits.
const RecordFields<QuarantineItem>& quarantine_fields() {
  static const RecordFields<QuarantineItem> f{"QuarantineItem",
                                              {
                                                  {"id", &QuarantineItem::id},
                                                  {"originalPath", &QuarantineItem::original_path},
                                                  {"fileName", &QuarantineItem::file_name},
                                                  {"sha256", &QuarantineItem::sha256},
                                                  {"score", &QuarantineItem::score},
                                                  {"flags", &QuarantineItem::flags},
                                                  {"sizeBytes", &QuarantineItem::size_bytes},
                                                  {"quarantinedAtSecs", &QuarantineItem::quarantined_at_secs},
                                                  {"originalPathBytes", &QuarantineItem::original_path_bytes},
                                              }};
  return f;
}

const RecordFields<Alert>& alert_fields() {
  static const RecordFields<Alert> f{"Alert",
                                     {
                                         {"id", &Alert::id},
                                         {"fileName", &Alert::file_name},
                                         {"score", &Alert::score},
                                         {"flags", &Alert::flags},
                                         {"safestNextStep", &Alert::safest_next_step},
                                         {"timestampSecs", &Alert::timestamp_secs},
                                         {"notMoved", &Alert::not_moved},
                                     }};
  return f;
}

}  // namespace

Json to_json(const ScanRecord& r) {
  // All twelve rows are written first and the optional one is then taken out, which leaves eleven.
  Json j = scan_fields().to_json(r);
  // A file judged the usual way keeps the eleven keys it always had.
  if (!r.not_moved) j.erase("notMoved");
  return j;
}
Json to_json(const QuarantineItem& q) {
  Json j = quarantine_fields().to_json(q);
  // An item whose path is plain text keeps the eight keys it always had.
  if (!q.original_path_bytes) j.erase("originalPathBytes");
  return j;
}
Json to_json(const Alert& a) {
  Json j = alert_fields().to_json(a);
  if (!a.not_moved) j.erase("notMoved");
  return j;
}

// Prints at nesting depth 1: keys stand four spaces in and the closing brace two, as inside the
// file's array. The opening brace gets no indent, so whoever joins the texts adds it, as
// file_pieces does.
void append_quarantine_item_text(std::string& out, const QuarantineItem& q) {
  append_pretty_record(out, quarantine_fields(), q, 1, "originalPathBytes");
}

std::optional<std::vector<QuarantineItem>> read_plain_quarantine_list(std::string_view text) {
  return read_plain_record_list(text, quarantine_fields());
}

bool for_each_plain_quarantine_item(std::string_view text,
                                    const std::function<void(const QuarantineItem&, std::string_view)>& each) {
  // The offsets become a view into the caller's own text, not a copy; with b = 4 and e = 304 it is
  // the 300 bytes from 4 on.
  return for_each_plain_record(text, quarantine_fields(), [&](const QuarantineItem& q, std::size_t b, std::size_t e) {
    each(q, text.substr(b, e - b));
  });
}

// Offsets here count from the start of `part`, not of the whole file. QuarantineList keeps the
// address of each element it is handed, so the view must point into the caller's buffer. It also
// gathers entries during the walk and uses them only if the result is true.
bool for_each_plain_quarantine_item_in(std::string_view part, bool first, bool last,
                                       const std::function<void(const QuarantineItem&, std::string_view)>& each) {
  return for_each_plain_record_in(
      part, first, last, quarantine_fields(),
      [&](const QuarantineItem& q, std::size_t b, std::size_t e) { each(q, part.substr(b, e - b)); });
}

std::optional<QuarantineItem> read_plain_quarantine_item(std::string_view text) {
  return read_plain_record_text(text, quarantine_fields());
}

// The strict readers take a parsed value and report a mismatch as an error in the Result, where
// the plain ones just give none.
Result<ScanRecord> read_scan_record(const Json& v) { return scan_fields().read(v); }
Result<QuarantineItem> read_quarantine_item(const Json& v) { return quarantine_fields().read(v); }
Result<Alert> read_alert(const Json& v) { return alert_fields().read(v); }

}  // namespace tovali
