#pragma once
// The append-only "audit-log.jsonl": one compact {"action","detail","ts"}
// line per vault move and per state file set aside.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/record_fields.h"

namespace tovali {

inline constexpr std::string_view kAuditLogFileName = "audit-log.jsonl";

enum class AuditAction {
  ManualQuarantine,
  AutoQuarantine,
  Restore,
  DeleteQuarantined,
  // A state file that could not be read or parsed was renamed aside; the
  // detail is the kept copy's path.
  StateFileKeptAside,
};
// The action's word in the file.
std::string_view audit_action_text(AuditAction action);
inline constexpr AuditAction kAuditKeptAside = AuditAction::StateFileKeptAside;

// One line as the file holds it. The action stays text: a line of an action
// this build does not know is still read (and matches none).
struct AuditLine {
  std::string action;
  std::string detail;
  std::uint64_t ts = 0;
  bool is(AuditAction a) const { return action == audit_action_text(a); }
  bool is_quarantine() const { return is(AuditAction::ManualQuarantine) || is(AuditAction::AutoQuarantine); }
};
const RecordFields<AuditLine>& audit_line_fields();

// One line, without the line feed. The text form writes a line in the
// file's own words (tests, and lines of other builds).
std::string audit_line(std::uint64_t ts, AuditAction action, std::string_view detail);
std::string audit_line(std::uint64_t ts, std::string_view action, std::string_view detail);
// Appends the line to "audit-log.jsonl"; a failure drops the line.
void append_audit_log(const std::filesystem::path& data_dir, std::uint64_t ts, AuditAction action,
                      std::string_view detail);
void append_audit_log(const std::filesystem::path& data_dir, std::uint64_t ts, std::string_view action,
                      std::string_view detail);
// Every whole line of the file, oldest first; a line that is not one (a torn
// last line, say) is skipped. A missing file has none.
std::vector<AuditLine> read_audit_log(const std::filesystem::path& data_dir);

// A line's fields as a reader looks at them before it keeps the line.
struct AuditLineView {
  std::string_view action;
  std::string_view detail;
  std::uint64_t ts = 0;
  bool is(AuditAction a) const { return action == audit_action_text(a); }
  bool is_quarantine() const { return is(AuditAction::ManualQuarantine) || is(AuditAction::AutoQuarantine); }
};
// The lines of read_audit_log that `keep` picks, oldest first. The file is
// read a piece at a time and most lines are looked at where they lie, so a
// reader that needs a few lines of a long log holds only those.
std::vector<AuditLine> read_audit_log_where(const std::filesystem::path& data_dir,
                                            const std::function<bool(const AuditLineView&)>& keep);

}  // namespace tovali
