// Every state-file reader of the start-up load. The first byte picks the
// file; what a reader accepts must be written back by its writer and read
// again to the same records.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/account/session.h"
#include "core/app/settings_record.h"
#include "core/records/quarantine_list.h"
#include "core/records/repair_log.h"
#include "core/records/shield_records.h"
#include "core/wiring/load_state.h"
#include "fuzz_support.h"
#include "util/record_reader.h"
#include "util/text.h"

using namespace tovali;

namespace {

template <class T, class Read>
void round_trip_list(std::string_view text, Read read) {
  auto first = read(text);
  if (!first.ok()) return;
  Json out = Json::array();
  for (const T& r : *first) out.push_back(to_json(r));
  auto second = read(to_pretty_json(out));
  fuzz::check(second.ok(), "a written list does not read back");
  fuzz::check(*second == *first, "a list changed across write and read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: round_trip_list<Alert>(text, read_alerts_file); break;
    case 1: round_trip_list<ScanRecord>(text, read_scans_file); break;
    case 2: {
      round_trip_list<QuarantineItem>(text, read_quarantine_file);
      // The long list's own reader and writer against the tree's: what the
      // plain reader takes the strict one takes the same way, and the kept
      // texts print what the tree prints, which the plain reader takes.
      auto strict = read_record_list<QuarantineItem>(text, read_quarantine_item);
      if (auto plain = read_plain_quarantine_list(text))
        fuzz::check(strict.ok() && *strict == *plain, "the plain reader disagrees with the strict one");
      if (!strict.ok()) break;
      Json tree = Json::array();
      for (const auto& q : *strict) tree.push_back(to_json(q));
      const std::string written = QuarantineList(*strict).file_text();
      fuzz::check(written == to_pretty_json(tree), "the list's text differs from the tree's");
      auto again = read_plain_quarantine_list(written);
      fuzz::check(again.has_value() && *again == *strict, "the plain reader refuses or changes its writer's text");
      // The list the load keeps (the file's own text where it can) holds
      // the strict reader's items and prints the tree's text.
      if (is_valid_utf8(text)) {
        auto kept = read_quarantine_list_file(std::string(text));
        fuzz::check(kept.ok() && kept->items() == *strict && kept->file_text() == written,
                    "the kept list differs from the strict reader's");
      }
      break;
    }
    case 3: round_trip_list<RepairLogEntry>(text, read_technician_log_file); break;
    case 4: {
      auto s = parse_settings(text);
      if (!s.ok()) break;
      auto again = parse_settings(to_pretty_json(to_json(*s)));
      fuzz::check(again.ok() && *again == *s, "settings changed across write and read");
      break;
    }
    case 5: {
      // The two account files.
      if (auto s = parse_session_json(text); s.ok()) {
        auto again = parse_session_json(to_compact_json(to_json(*s)));
        fuzz::check(again.ok() && *again == *s, "session changed across write and read");
      }
      if (auto d = parse_device_registration(text); d.ok()) {
        auto again = parse_device_registration(device_registration_text(*d));
        fuzz::check(again.ok() && *again == *d, "device registration changed across write and read");
      }
      break;
    }
  }
  return 0;
}
