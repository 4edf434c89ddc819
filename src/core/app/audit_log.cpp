#include "core/app/audit_log.h"

#include <algorithm>

#include "util/files.h"
#include "util/json.h"
#include "util/json_records.h"

namespace tovali {

std::string_view audit_action_text(AuditAction action) {
  switch (action) {
    case AuditAction::ManualQuarantine: return "manual_quarantine";
    case AuditAction::AutoQuarantine: return "auto_quarantine";
    case AuditAction::Restore: return "restore";
    case AuditAction::DeleteQuarantined: return "delete_quarantined";
    case AuditAction::StateFileKeptAside: return "state_file_kept_aside";
  }
  return "unknown";
}

const RecordFields<AuditLine>& audit_line_fields() {
  static const RecordFields<AuditLine> fields{"AuditLine",
                                              {
                                                  {"action", &AuditLine::action},
                                                  {"detail", &AuditLine::detail},
                                                  {"ts", &AuditLine::ts},
                                              },
                                              RecordReader::Form::Object};
  return fields;
}

std::string audit_line(std::uint64_t ts, std::string_view action, std::string_view detail) {
  return to_compact_json(audit_line_fields().to_json({std::string(action), std::string(detail), ts}));
}

std::string audit_line(std::uint64_t ts, AuditAction action, std::string_view detail) {
  return audit_line(ts, audit_action_text(action), detail);
}

void append_audit_log(const std::filesystem::path& data_dir, std::uint64_t ts, std::string_view action,
                      std::string_view detail) {
  (void)create_dirs(data_dir);
  (void)append_line(data_dir / kAuditLogFileName, audit_line(ts, action, detail));
}

void append_audit_log(const std::filesystem::path& data_dir, std::uint64_t ts, AuditAction action,
                      std::string_view detail) {
  append_audit_log(data_dir, ts, audit_action_text(action), detail);
}

namespace {

// A line exactly as append_audit_log writes it, read without a JSON tree
// (a long log is read at start-up); none for any other shape, which the
// strict reader then decides on.
std::optional<AuditLine> read_plain_line(std::string_view text) {
  json_records_detail::PlainCursor in(text);
  AuditLine line;
  std::string key;
  auto field = [&](std::string_view want) { return in.string(key) && key == want && in.take(':'); };
  if (in.take('{') && field("action") && in.string(line.action) && in.take(',') && field("detail") &&
      in.string(line.detail) && in.take(',') && field("ts") && in.u64(line.ts) && in.take('}') && in.at_end())
    return line;
  return std::nullopt;
}

// The same shape with texts that hold no escape, seen in place.
std::optional<AuditLineView> view_plain_line(std::string_view text) {
  json_records_detail::PlainCursor in(text);
  AuditLineView line;
  std::string_view key;
  auto field = [&](std::string_view want) { return in.slice(key) && key == want && in.take(':'); };
  if (in.take('{') && field("action") && in.slice(line.action) && in.take(',') && field("detail") &&
      in.slice(line.detail) && in.take(',') && field("ts") && in.u64(line.ts) && in.take('}') && in.at_end())
    return line;
  return std::nullopt;
}

// Any other line, read as it is: none when it is not one.
std::optional<AuditLine> read_line(std::string_view text) {
  if (auto plain = read_plain_line(text)) return plain;
  auto j = parse_json(text);
  if (!j.ok()) return std::nullopt;
  auto line = audit_line_fields().read(*j);
  if (!line.ok()) return std::nullopt;
  return std::move(line).value();
}

}  // namespace

std::vector<AuditLine> read_audit_log(const std::filesystem::path& data_dir) {
  return read_audit_log_where(data_dir, [](const AuditLineView&) { return true; });
}

std::vector<AuditLine> read_audit_log_where(const std::filesystem::path& data_dir,
                                            const std::function<bool(const AuditLineView&)>& keep) {
  std::vector<AuditLine> out;
  const bool read = for_each_line(data_dir / kAuditLogFileName, [&](std::string_view one) {
    if (auto in_place = view_plain_line(one)) {
      if (keep(*in_place)) out.push_back({std::string(in_place->action), std::string(in_place->detail), in_place->ts});
      return;
    }
    auto line = read_line(one);
    if (line && keep(AuditLineView{line->action, line->detail, line->ts})) out.push_back(std::move(*line));
  });
  // A log that cannot be read to its end has no lines, as a missing one.
  if (!read) out.clear();
  return out;
}

}  // namespace tovali
