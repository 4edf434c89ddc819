#pragma once
// The outside-engine commands of File Shield: `get_engine_status` (ClamAV,
// Defender and the pattern rules) and `defender_scan`.

#include <cstddef>

#include "core/shield/engines/clamav.h"
#include "util/json.h"

namespace tovali {

class Dispatcher;

inline constexpr std::string_view kYaraNote =
    "Tovali's own pattern rules (YARA-style syntax, built-in subset matcher).";

// clamav, yaraRuleCount, yaraNote, defender ({"installed": ...}), in that
// order.
Json engine_status_json(const ClamavStatus& clamav, std::size_t rule_count, bool defender_installed = false);

// Number of rules in the built-in pattern rule set (built on first use).
std::size_t pattern_rule_count();

void bind_shield_engine_commands(Dispatcher& d);

}  // namespace tovali
