/*
 * Answers the two engine commands by asking the ClamAV and Defender code afresh on each call and
 * turning the results into JSON. The status reply joins ClamAV's state, the pattern rule count and
 * whether Defender's tool exists. The scan reply is a single text that includes the tool's output.
 */
#include "core/shield/engine_commands.h"

#include "core/app/app.h"
#include "core/app/dispatcher.h"
#include "core/shield/engines/defender.h"
#include "core/shield/scan/rule_engine.h"

namespace tovali {

Json engine_status_json(const ClamavStatus& clamav, std::size_t rule_count, bool defender_installed) {
  Json j = Json::object();
  j["clamav"] = clamav_status_json(clamav);
  j["yaraRuleCount"] = static_cast<std::uint64_t>(rule_count);
  j["yaraNote"] = kYaraNote;
  Json defender = Json::object();
  defender["installed"] = defender_installed;
  j["defender"] = std::move(defender);
  return j;
}

std::size_t pattern_rule_count() { return pattern_rules().size(); }

void bind_shield_engine_commands(Dispatcher& d) {
  d.bind("get_engine_status", [](App& app, const Args&) -> Result<Json> {
    ClamavContext ctx{*app.platform.env, *app.platform.processes};
    ClamavStatus status;
    try {
      status = clamav_engine_status(ctx);
    } catch (...) {
      // The status never fails: one more try, and its failure is the dispatcher's.
      status = clamav_engine_status(ctx);
    }
    return engine_status_json(status, pattern_rule_count(), defender_present(*app.platform.env));
  });
  d.bind("defender_scan", [](App& app, const Args& args) -> Result<Json> {
    // A missing path, a missing tool or an unexpected exit code leaves here as the command's
    // error; only a worded result becomes JSON.
    TOVALI_TRY_ASSIGN(auto r, defender_scan_task(*app.platform.env, *app.platform.processes, args.text("path")));
    return Json(std::move(r));
  });
}

}  // namespace tovali
