#pragma once
// The built-in scanner as the running program uses it: the App's services
// handed to the scanning room, which knows nothing of the App's.

#include "core/shield/scan/scanner.h"
#include "core/shield/scan/shield_scanner.h"

namespace tovali {

class App;

// What every File Shield scan of the running program uses: the App's clock
// and the ClamAV step through the App's environment and process runner.
// The options hold references into `app`, which must outlive them.
ScanOptions shield_scan_options(App& app);

// The built-in scanner.
std::shared_ptr<const ShieldScanner> default_shield_scanner();

}  // namespace tovali
