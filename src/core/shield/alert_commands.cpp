#include "core/shield/alert_commands.h"

#include "core/app/app.h"
#include "core/app/dispatcher.h"
#include "core/shield/watch/alerts.h"

namespace tovali {

void bind_alert_commands(Dispatcher& d) {
  d.bind("get_alerts", [](App& app, const Args&) -> Result<Json> {
    Json arr = Json::array();
    for (const auto& a : app.state.alerts.copy()) arr.push_back(to_json(a));
    return arr;
  });
  d.bind("clear_alerts", [](App& app, const Args&) -> Result<Json> {
    app.state.alerts.with([](std::vector<Alert>& alerts) { alerts.clear(); });
    // The page must not see "cleared" when a restart would bring them back.
    TOVALI_TRY(save_alerts(app));
    return Json(nullptr);
  });
}

}  // namespace tovali
