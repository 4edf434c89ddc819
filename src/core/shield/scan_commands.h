#pragma once
// The page's scan commands: the history, scanning a chosen file or folder,
// and opening or showing a scanned file.

#include "core/shield/scan/shield_scanner.h"

namespace tovali {

class Dispatcher;

void bind_scan_commands(Dispatcher& d, ShieldScanner scanner);

}  // namespace tovali
