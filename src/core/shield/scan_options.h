#pragma once
#include "core/shield/scan/scanner.h"

namespace tovali {

class App;

// What every File Shield scan of the running program uses: the App's clock
// and the ClamAV step through the App's environment and process runner.
// The options hold references into `app`, which must outlive them.
ScanOptions shield_scan_options(App& app);

}  // namespace tovali
