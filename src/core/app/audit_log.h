#pragma once
// The append-only "audit-log.jsonl": one compact {"action","detail","ts"}
// line per vault move and per state file set aside.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovali {

inline constexpr std::string_view kAuditLogFileName = "audit-log.jsonl";
// A state file that could not be read or parsed was renamed aside; the
// detail is the kept copy's path.
inline constexpr std::string_view kAuditKeptAside = "state_file_kept_aside";

// One line, without the line feed.
std::string audit_line(std::uint64_t ts, std::string_view action, std::string_view detail);
// Appends the line to "audit-log.jsonl"; a failure drops the line.
void append_audit_log(const std::filesystem::path& data_dir, std::uint64_t ts, std::string_view action,
                      std::string_view detail);

}  // namespace tovali
