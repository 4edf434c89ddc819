#pragma once
#include <cstdint>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace tovali {

// One run of one technician action.
struct RepairLogEntry {
  std::uint64_t id = 0;
  std::uint64_t timestamp_secs = 0;
  std::string action_id;
  std::string mode;
  std::string plan;
  std::string baseline;
  std::string outcome;
  std::string verification;
  std::string rollback;
  bool success = false;

  bool operator==(const RepairLogEntry&) const = default;
};

Json to_json(const RepairLogEntry& e);

// Every key may be missing (zero, empty text, false); a wrong type rejects.
Result<RepairLogEntry> read_repair_log_entry(const Json& v);

}  // namespace tovali
