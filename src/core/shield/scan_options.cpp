#include "core/shield/scan_options.h"

#include "core/app/app.h"
#include "core/shield/engines/clamav.h"

namespace tovali {
namespace fs = std::filesystem;

ScanOptions shield_scan_options(App& app) {
  return ScanOptions{.clock = app.platform.clock,
                     .clamav = clamav_scan_step(*app.platform.env, *app.platform.processes)};
}

namespace {

class BuiltInScanner final : public ShieldScanner {
 public:
  ScanRecord scan(App& app, const fs::path& p) const override {
    // The options are read at each scan: the ClamAV step follows the App's environment as it is now.
    return scan_path(p, shield_scan_options(app));
  }
  Result<std::string> sha256(const fs::path& p) const override { return sha256_file(p); }
};

}  // namespace

std::shared_ptr<const ShieldScanner> default_shield_scanner() { return std::make_shared<BuiltInScanner>(); }

}  // namespace tovali
