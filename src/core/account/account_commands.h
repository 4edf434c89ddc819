#pragma once

namespace tovali {

class Dispatcher;

// The eight account commands and report_scan_result.
void bind_account_commands(Dispatcher& d);

}  // namespace tovali
