#include "core/shield/scan_options.h"

#include "core/app/app.h"
#include "core/shield/engines/clamav.h"

namespace tovali {
namespace fs = std::filesystem;

ScanOptions shield_scan_options(App& app) {
  return ScanOptions{.clock = app.platform.clock,
                     .clamav = clamav_scan_step(*app.platform.env, *app.platform.processes)};
}

ShieldScanner default_shield_scanner() {
  ShieldScanner s;
  s.scan = [](App& app, const fs::path& p) { return scan_path(p, shield_scan_options(app)); };
  s.sha256 = [](const fs::path& p) { return sha256_file(p); };
  s.is_skipped_name = [](std::string_view name) { return is_skipped_name(name); };
  return s;
}

}  // namespace tovali
