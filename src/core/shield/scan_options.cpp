#include "core/shield/scan_options.h"

#include "core/app/app.h"
#include "core/shield/engines/clamav.h"

namespace tovali {

ScanOptions shield_scan_options(App& app) {
  return ScanOptions{.clock = app.platform.clock, .clamav = clamav_scan_step(*app.platform.env, *app.platform.processes)};
}

}  // namespace tovali
