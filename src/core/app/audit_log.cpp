#include "core/app/audit_log.h"

#include <algorithm>
#include <charconv>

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

// The fields of a line in the writer's own shape whose texts hold no
// escape, found by its punctuation alone, without checking the texts: when
// such a line is valid at all, these are its fields. None for any other
// line. A reader rules most lines out by these before reading them.
std::optional<AuditLineView> glance(std::string_view text) {
  constexpr std::string_view kOpen = "{\"action\":\"", kDetail = "\",\"detail\":\"", kTs = "\",\"ts\":";
  auto text_up_to_quote = [&](std::size_t from, std::string_view& out) {
    std::size_t end = text.find('"', from);
    if (end == std::string_view::npos) return std::string_view::npos;
    out = text.substr(from, end - from);
    return out.find('\\') == std::string_view::npos ? end : std::string_view::npos;
  };
  if (!text.starts_with(kOpen) || !text.ends_with('}')) return std::nullopt;
  AuditLineView line;
  std::size_t at = text_up_to_quote(kOpen.size(), line.action);
  if (at == std::string_view::npos || text.substr(at, kDetail.size()) != kDetail) return std::nullopt;
  at = text_up_to_quote(at + kDetail.size(), line.detail);
  if (at == std::string_view::npos || text.substr(at, kTs.size()) != kTs) return std::nullopt;
  const char* digits = text.data() + at + kTs.size();
  const char* end = text.data() + text.size() - 1;
  auto [p, ec] = std::from_chars(digits, end, line.ts);
  if (ec != std::errc() || p != end || digits == end) return std::nullopt;
  return line;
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
    if (auto seen = glance(one)) {
      if (!keep(*seen)) return;
      if (auto line = read_line(one)) out.push_back(std::move(*line));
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
