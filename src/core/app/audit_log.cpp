#include "core/app/audit_log.h"

#include "util/files.h"
#include "util/json.h"

namespace tovali {

std::string audit_line(std::uint64_t ts, std::string_view action, std::string_view detail) {
  Json j = Json::object();
  j["action"] = std::string(action);
  j["detail"] = std::string(detail);
  j["ts"] = ts;
  return to_compact_json(j);
}

void append_audit_log(const std::filesystem::path& data_dir, std::uint64_t ts, std::string_view action,
                      std::string_view detail) {
  (void)create_dirs(data_dir);
  (void)append_line(data_dir / kAuditLogFileName, audit_line(ts, action, detail));
}

}  // namespace tovali
