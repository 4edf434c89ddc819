#pragma once
// The alert commands of File Shield: `get_alerts` and `clear_alerts`.

namespace tovali {

class Dispatcher;

void bind_alert_commands(Dispatcher& d);

}  // namespace tovali
