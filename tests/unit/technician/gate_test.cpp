// The gate in front of every action: catalogue, mode and approval, then the
// parameter, each refusal without any side effect.
#include <gtest/gtest.h>

#include <set>

#include "core/technician/actions.h"
#include "fixture.h"

namespace tovali::tech_test {
namespace {

TEST(Catalogue, TwentyFourRowsTenChangeTheComputer) {
  // A set, so a repeated id would be stored once and bring the count below 24.
  std::set<std::string_view> ids;
  std::vector<std::string_view> changing;
  for (const auto& a : ACTION_ALLOWLIST) {
    ids.insert(a.id);
    if (a.changes_computer) changing.push_back(a.id);
    EXPECT_TRUE(a.risk == "low" || a.risk == "medium") << a.id;
  }
  EXPECT_EQ(ids.size(), 24u);
  // Compared as a vector, so the order of the rows in the catalogue counts as well as which ones
  // change the computer.
  EXPECT_EQ(changing, (std::vector<std::string_view>{"restart_watcher", "clear_tovali_cache", "flush_dns",
                                                     "set_refresh_rate", "set_display_resolution", "set_power_plan",
                                                     "set_volume", "set_mute", "set_brightness", "set_theme"}));
  EXPECT_EQ(ACTION_ALLOWLIST.front().id, "open_display_settings");
  EXPECT_EQ(ACTION_ALLOWLIST.back().title, "Switch Windows light/dark theme");
}

// One request and its expected answer. An absent `param` and a blank one are separate cases, which
// is why it is optional.
struct GateRow {
  std::string id;
  std::string mode;
  bool approved;
  std::optional<std::string> param;
  std::string refusal;  // empty: passes
};

TEST(Gate, OrderedChecksAndTheirTexts) {
  const std::string conv = "Conversation mode never runs actions. Switch to Diagnostic or Guided Repair.";
  const std::string vol_auto =
      "'Set system volume' changes your computer, so it needs Automatic Repair mode and your approval.";
  const std::string theme_auto =
      "'Switch Windows light/dark theme' changes your computer, so it needs Automatic Repair mode and your approval.";
  // Several rows break more than one rule, which pins down which check answers first. `rm_rf` with
  // mode `nonsense` is refused for its id, so the catalogue comes before the mode. `set_volume` in
  // conversation mode gets the Automatic Repair text, so the test for changing actions comes
  // before the general conversation refusal. Ids and modes must match exactly, including case and
  // spaces, but a parameter of nothing but spaces counts as none.
  const std::vector<GateRow> rows = {
      {"Set_Volume", "automatic", true, "40", "Action 'Set_Volume' is not on Tovali's allowlist and was refused."},
      {" set_volume", "automatic", true, "40", "Action ' set_volume' is not on Tovali's allowlist and was refused."},
      {"", "automatic", true, {}, "Action '' is not on Tovali's allowlist and was refused."},
      {"rm_rf", "nonsense", true, {}, "Action 'rm_rf' is not on Tovali's allowlist and was refused."},
      {"volume_query", "Automatic", true, {}, "Unknown mode 'Automatic'."},
      {"volume_query", "automatic ", true, {}, "Unknown mode 'automatic '."},
      {"volume_query", "", true, {}, "Unknown mode ''."},
      // conversation: never
      {"volume_query", "conversation", true, {}, conv},
      {"volume_query", "conversation", false, {}, conv},
      {"set_volume", "conversation", true, "40", vol_auto},
      // diagnostic and guided: read-only only, approval does not matter
      {"volume_query", "diagnostic", false, {}, ""},
      {"volume_query", "guided", true, {}, ""},
      {"set_volume", "diagnostic", true, "40", vol_auto},
      {"set_theme", "guided", true, "dark", theme_auto},
      // automatic and autopilot: changes need this run's approval
      {"network_ping", "automatic", false, {}, ""},
      {"network_ping", "autopilot", true, {}, ""},
      {"set_theme", "autopilot", false, "dark",
       "'Switch Windows light/dark theme' needs your explicit approval before Tovali runs it."},
      {"set_volume", "automatic", false, "40",
       "'Set system volume' needs your explicit approval before Tovali runs it."},
      {"set_volume", "automatic", true, "40", ""},
      {"set_volume", "autopilot", true, "40", ""},
      // then the parameter
      {"flush_dns", "automatic", true, "x", "Action 'flush_dns' takes no parameter; refusing unexpected input."},
      {"set_volume", "automatic", true, {}, "Volume must be a whole number from 0 to 100."},
      {"set_volume", "automatic", true, "101", "Volume must be between 0 and 100."},
      {"flush_dns", "automatic", true, "   ", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id + " / " + r.mode + " / " + (r.approved ? "approved" : "not approved"));
    auto got = check_action_request(r.id, r.mode, r.approved, r.param);
    if (r.refusal.empty()) {
      // A failed ASSERT leaves the whole test, not just this row, which keeps the next line from
      // reading a result that isn't there.
      ASSERT_TRUE(got.ok()) << got;
      EXPECT_EQ((*got)->id, r.id);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message, r.refusal);
    }
  }
}

// Tries 24 actions in five modes, with and without approval: 240 combinations, compared with a
// rule worked out here instead of fixed texts.
TEST(Gate, EveryModeAgainstEveryRow) {
  for (const auto& row : ACTION_ALLOWLIST) {
    for (std::string mode : {"conversation", "diagnostic", "guided", "automatic", "autopilot"}) {
      for (bool approved : {false, true}) {
        SCOPED_TRACE(std::string(row.id) + " " + mode + (approved ? " approved" : ""));
        // A valid parameter for the eight that take one.
        std::optional<std::string> p;
        // The parameter has to be valid, or the gate would refuse a combination for its parameter
        // and hide what the mode and approval decided. The other sixteen actions keep it absent.
        if (row.id == "set_volume" || row.id == "set_brightness") p = "50";
        if (row.id == "set_mute") p = "mute";
        if (row.id == "set_theme") p = "dark";
        if (row.id == "set_power_plan") p = "balanced";
        if (row.id == "open_app") p = "notepad";
        if (row.id == "set_refresh_rate") p = "60";
        if (row.id == "set_display_resolution") p = "1920x1080";
        // The expected rule restated. `set_mute` passes in automatic mode with approval but not in
        // guided mode, approved or not. A read-only action such as `volume_query` passes in
        // diagnostic mode even without approval. Nothing passes in conversation mode.
        bool passes = mode != "conversation" &&
                      (!row.changes_computer || ((mode == "automatic" || mode == "autopilot") && approved));
        EXPECT_EQ(check_action_request(row.id, mode, approved, p).ok(), passes);
      }
    }
  }
}

TEST(Gate, ARefusalRunsNothingLogsNothingAndKeepsTheCancelFlag) {
  Bench b;
  // A working reply is ready, so a request that slipped past the gate would run and show up in the
  // recorded calls.
  b.reply("powershell", "TOVALI_AUDIO before=40 after=40 muteBefore=False muteAfter=False");
  // Unlike a capture, which clears this flag even when consent is missing, a refused action must
  // leave a pending stop request alone.
  b.app.state.cancel_requested.store(true);
  // One request for each kind of refusal: unknown id, a mode too weak for a change, a bad
  // parameter, and conversation mode.
  for (const auto& args : std::vector<Json>{
           {{"actionId", "nope"}, {"mode", "automatic"}, {"approved", true}, {"plan", ""}},
           {{"actionId", "set_volume"}, {"mode", "guided"}, {"approved", true}, {"plan", ""}, {"param", "40"}},
           {{"actionId", "set_volume"}, {"mode", "automatic"}, {"approved", true}, {"plan", ""}, {"param", "x"}},
           {{"actionId", "volume_query"}, {"mode", "conversation"}, {"approved", true}, {"plan", ""}},
       }) {
    auto r = b.call("run_technician_action", args);
    EXPECT_FALSE(r.ok) << args.dump();
  }
  // Checked once after all four requests, so a trace left by just one of them is enough to fail.
  EXPECT_TRUE(b.runner.calls().empty());
  EXPECT_TRUE(b.launcher.calls().empty());
  EXPECT_TRUE(b.app.state.technician_log.copy().empty());
  // The bench sets a data folder, so a log entry would have had somewhere to be saved; the missing
  // file isn't down to a missing folder.
  EXPECT_FALSE(std::filesystem::exists(b.data() / "technician-log.json"));
  EXPECT_TRUE(b.app.state.cancel_requested.load());
}

TEST(Gate, ArgumentsAreDecodedBeforeTheGate) {
  Bench b;
  // `approved` is left out and the id is unknown as well. The error names the missing argument, so
  // decoding comes first and an absent approval isn't taken as a no.
  auto r = b.call("run_technician_action", Json{{"actionId", "nope"}, {"mode", "automatic"}, {"plan", ""}});
  EXPECT_TRUE(r.error().starts_with("invalid args `approved` for command `run_technician_action`")) << r.error();
  // A null parameter is no parameter.
  b.reply("powershell", "TOVALI_AUDIO before=40 after=40 muteBefore=False muteAfter=False");
  r = b.call(
      "run_technician_action",
      Json{
          {"actionId", "volume_query"}, {"mode", "diagnostic"}, {"approved", false}, {"plan", ""}, {"param", nullptr}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  // The 40 comes from the scripted reply, so this request passed the gate and its script's output
  // was read.
  EXPECT_EQ(r.value["outcome"], "Output volume: 40%");
}

}  // namespace
}  // namespace tovali::tech_test
