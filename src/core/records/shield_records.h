#pragma once
// core/records: the plain records the shared state holds (Alert,
// ScanRecord, QuarantineItem, Session, RepairLogEntry) with their field
// lists. They stand on util only, so the floor and every subsystem can
// name them.
//
// File Shield records as they appear in state files and command replies.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace tovali {

// The file was still open for writing in another program, or could not be
// read, when the watcher's wait for it ran out: it was judged on what could
// be read and left where it is.
inline constexpr const char* kNotMovedBeingWritten = "being_written";
inline constexpr const char* kNotMovedUnreadable = "unreadable";

struct ScanRecord {
  std::uint64_t id = 0;  // timestampSecs * 1000 + score; not unique
  std::string path;
  std::string file_name;
  std::uint32_t score = 0;
  std::vector<std::string> flags;
  std::optional<std::string> sha256;
  std::uint64_t size_bytes = 0;
  std::string verdict;
  std::string cloud = "not_checked";
  std::optional<std::string> quarantined_id;
  std::uint64_t timestamp_secs = 0;
  // Why the folder watcher judged the file without moving it, when it did
  // (kNotMovedBeingWritten, kNotMovedUnreadable). Written only when present
  // ("notMoved").
  std::optional<std::string> not_moved;

  bool operator==(const ScanRecord&) const = default;
};

struct QuarantineItem {
  std::string id;
  std::string original_path;
  std::string file_name;
  std::optional<std::string> sha256;
  std::uint32_t score = 0;
  std::vector<std::string> flags;
  std::uint64_t size_bytes = 0;
  std::uint64_t quarantined_at_secs = 0;
  // The original path's exact bytes (lower-case hex) when they are not
  // valid UTF-8, so a restore recreates that very name; `original_path`
  // then shows U+FFFD where the bytes have no text form. Written only when
  // present ("originalPathBytes").
  std::optional<std::string> original_path_bytes;

  bool operator==(const QuarantineItem&) const = default;
};

inline constexpr const char* kAlertSafestNextStep =
    "Do not open or pay yet. Tovali quarantines high-risk files automatically (restore in File Shield). "
    "Verify with the sender on a number you already have.";

struct Alert {
  std::uint64_t id = 0;
  std::string file_name;
  std::uint32_t score = 0;
  std::vector<std::string> flags;
  std::string safest_next_step = kAlertSafestNextStep;
  std::uint64_t timestamp_secs = 0;
  // As ScanRecord::not_moved; written only when present.
  std::optional<std::string> not_moved;

  bool operator==(const Alert&) const = default;
};

Json to_json(const ScanRecord& r);
Json to_json(const QuarantineItem& q);
Json to_json(const Alert& a);

// Appends the item as "quarantine.json" holds it: to_pretty_json's text of
// an element of the top-level list, without its leading indent.
void append_quarantine_item_text(std::string& out, const QuarantineItem& q);
// The list file in the shape its writer writes, read without a JSON tree;
// none when the strict reader must decide (see util/json_records.h).
std::optional<std::vector<QuarantineItem>> read_plain_quarantine_list(std::string_view text);
// The same walk without the list: `each(item, its element's text)` in file
// order, the item reused from element to element; false when the strict
// reader must decide.
bool for_each_plain_quarantine_item(std::string_view text,
                                    const std::function<void(const QuarantineItem&, std::string_view)>& each);
// The same over a part of the list (see for_each_plain_record_in).
bool for_each_plain_quarantine_item_in(std::string_view part, bool first, bool last,
                                       const std::function<void(const QuarantineItem&, std::string_view)>& each);
// One element's text in that shape; none when it is not.
std::optional<QuarantineItem> read_plain_quarantine_item(std::string_view text);

// Readers for the start-up load: an object or an array of field values.
Result<ScanRecord> read_scan_record(const Json& v);
Result<QuarantineItem> read_quarantine_item(const Json& v);
Result<Alert> read_alert(const Json& v);

}  // namespace tovali
