// The judged texts of every tool in both forms, side by side: the Windows
// form keeps its own wording, the Linux form names the facility it used.

#include <gtest/gtest.h>

#include "core/technician/actions.h"
#include "core/technician/runner.h"
#include "core/technician/tools.h"
#include "platform/fake/fake_system_tools.h"

namespace tovali {
namespace {

// One tool call and its two expected texts. script loads the fake's replies and must run before
// run, which makes the call and hands back the Outcome that is compared with the text for the form
// in use.
struct Row {
  const char* name;
  std::function<void(FakeSystemTools&)> script;
  std::function<Outcome(FakeSystemTools&)> run;
  std::string windows, linux_text;
};

// Folds success and failure into one string, so a row can state its wording without saying which
// of the two it expects. The price is that these rows compare wording alone and do not assert
// whether the call succeeded.
std::string text_of(const Outcome& o) { return o.ok() ? *o : o.error().message; }

// The switch to power_saver counts as verified when the plan read back carries this GUID. The row
// that reads back the Balanced plan instead is refused.
const std::string kSaverGuid = "a1841308-3541-4fab-bc81-f71556f20b4a";

TEST(ToolWords, EachToolInBothForms) {
  // The text is captured by value because the returned function is stored in the table and runs
  // long after this call has ended.
  auto printed = [](std::string t) { return [t](FakeSystemTools& s) { s.out = ToolOutput::printed(t); }; };
  // Stands for a program that gave no answer. The tools must turn it into a "did not respond" text
  // and must not read a value out of it.
  auto silent = [](FakeSystemTools& s) { s.out = ToolOutput::not_started(); };
  // The figures in the replies decide which branch a row reaches. Asking for volume 50 and reading
  // 52 is refused, while reading 50 is confirmed, with before=30 reused in the offer to go back.
  // For the theme, 1 is light and 0 is dark, so before=1 after=0 confirms dark and before=1
  // after=1 did not stick.
  const std::vector<Row> rows = {
      {"audio silent", silent, [](auto& t) { return read_output_volume(t); },
       "Windows audio control did not respond. Nothing was changed.",
       "The sound server did not respond. Nothing was changed."},
      {"audio error marker", printed("TOVALI_AUDIO_ERROR no default audio device"),
       [](auto& t) { return set_output_volume(t, 40); }, "Windows audio: no default audio device. Nothing was changed.",
       "Sound server: no default audio device. Nothing was changed."},
      {"audio unreadable", printed("something else"), [](auto& t) { return set_output_mute(t, true); },
       "Windows audio control returned an unreadable result. Check sound settings.",
       "The sound server returned an unreadable result. Check sound settings."},
      {"volume read-back differs", printed("TOVALI_AUDIO before=30 after=52 muteBefore=False muteAfter=False"),
       [](auto& t) { return set_output_volume(t, 50); },
       "Windows reported volume 52% after asking for 50%, so Tovali does not claim success. It was 30% before.",
       "The sound server reported volume 52% after asking for 50%, so Tovali does not claim success. It was 30% "
       "before."},
      {"volume set (no facility named)", printed("TOVALI_AUDIO before=30 after=50 muteBefore=False muteAfter=False"),
       [](auto& t) { return set_output_volume(t, 50); },
       "Volume set to 50% (was 30%). Verified by reading it back. Ask Tovali to set it back to 30% anytime.",
       "Volume set to 50% (was 30%). Verified by reading it back. Ask Tovali to set it back to 30% anytime."},
      {"mute unchanged", printed("TOVALI_AUDIO before=30 after=30 muteBefore=False muteAfter=False"),
       [](auto& t) { return set_output_mute(t, true); },
       "Windows mute state did not change as requested; Tovali does not claim success. Nothing changed.",
       "The sound server's mute state did not change as requested; Tovali does not claim success. Nothing changed."},
      {"no brightness control", printed("TOVALI_BRIGHTNESS_NONE"), [](auto& t) { return set_screen_brightness(t, 50); },
       "This display does not expose Windows brightness control (common on desktop monitors — use the monitor's own "
       "buttons). Nothing changed.",
       "This display does not expose a backlight control on this Linux system (common on desktop monitors — use the "
       "monitor's own buttons). Nothing changed."},
      {"theme set", printed("TOVALI_THEME before=1 after=0"), [](auto& t) { return set_windows_theme(t, true); },
       "Windows theme set to dark (was light). Verified in the registry; some apps update on restart.",
       "Desktop theme set to dark (was light). Verified in the desktop settings; some apps update on restart."},
      {"theme did not stick", printed("TOVALI_THEME before=1 after=1"),
       [](auto& t) { return set_windows_theme(t, true); },
       "Theme value did not stick; Tovali does not claim success. Nothing changed.",
       "Theme value did not stick; Tovali does not claim success. Nothing changed."},
      {"power plan refused",
       [](FakeSystemTools& s) {
         // The first query gives the plan in force before the switch. The switch itself then
         // fails, so the expected text reports a refusal and quotes no plan.
         s.plan_queries = {ToolOutput::printed("GUID: 381b4222-f694-41f0-9685-ff5bb260df2e (Balanced)")};
         s.plan_set = ToolOutput::not_started();
       },
       [](auto& t) { return switch_power_plan(t, "power_saver"); },
       "Windows would not switch the power plan. Nothing was changed.",
       "This Linux system would not switch the power plan. Nothing was changed."},
      {"power plan still the old one",
       [](FakeSystemTools& s) { s.plan_queries = {ToolOutput::printed("GUID: 381b (Balanced)")}; },
       [](auto& t) { return switch_power_plan(t, "power_saver"); },
       "Windows still reports 'GUID: 381b (Balanced)' after switching, so Tovali does not claim success. Original "
       "was: GUID: 381b (Balanced). Nothing changed.",
       "This Linux system still reports 'GUID: 381b (Balanced)' after switching, so Tovali does not claim success. "
       "Original was: GUID: 381b (Balanced). Nothing changed."},
      {"power plan switched",
       [](FakeSystemTools& s) {
         // Two replies in order: the plan before the switch, then the plan read back after it. The
         // second contains the requested GUID, which makes this a success. The row above gives one
         // reply, and its expected text shows that reply as both the current and the original
         // plan.
         s.plan_queries = {ToolOutput::printed("GUID: x (Balanced)"), ToolOutput::printed("GUID: " + kSaverGuid)};
       },
       [](auto& t) { return switch_power_plan(t, "power_saver"); },
       "Power plan switched to Power saver. Verified: GUID: " + kSaverGuid + " Original was: GUID: x (Balanced)",
       "Power plan switched to Power saver. Verified: GUID: " + kSaverGuid + " Original was: GUID: x (Balanced)"},
      {"app opened", [](FakeSystemTools&) {}, [](auto& t) { return open_allowed_app(t, "calculator"); },
       "Opened calculator. If it was not installed, Windows would have reported an error and nothing changed.",
       "Opened calculator. If it was not installed, this Linux system would have reported an error and nothing "
       "changed."},
      {"app not on the list", [](FakeSystemTools&) {},
       [](auto& t) -> Outcome {
         // This refusal comes from the request check and not from a tool, so the row calls the
         // check directly. Passing t.form() makes the wording follow the form set on the fake.
         auto r = check_action_request("open_app", "diagnostic", false, "spotify", t.form());
         if (!r.ok()) return fail(r.error().message);
         // Matches neither expected text, so the row fails if the check ever lets this app
         // through.
         return std::string("accepted");
       },
       "Tovali can only open these apps directly: notepad, calculator, file_explorer, paint, settings. Other apps: "
       "open them from Start/Launchpad, or ask Tovali to guide you.",
       "Tovali can only open these apps directly: notepad, calculator, file_explorer, paint, settings. Other apps: "
       "open them from your desktop's app menu, or ask Tovali to guide you."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (auto form : {PlatformForm::Windows, PlatformForm::Linux}) {
      // A fresh fake for each form keeps replies used up or changed by the Windows pass from
      // reaching the Linux pass.
      FakeSystemTools tools;
      // The form is set before the tool runs because the tool picks its wording while it builds
      // the Outcome.
      tools.speaks_for = form;
      row.script(tools);
      const std::string got = text_of(row.run(tools));
      EXPECT_EQ(got, form == PlatformForm::Windows ? row.windows : row.linux_text);
      // A second guard beside the exact comparison: it also fails when the table's own Linux text
      // mentions Windows, which equality alone would accept.
      if (form == PlatformForm::Linux) {
        EXPECT_EQ(got.find("Windows"), std::string::npos) << got;
      }
    }
  }
}

TEST(ToolWords, ActionTitlesAndVerificationInBothForms) {
  struct TitleRow {
    const char* id;
    std::string windows, linux_text;
  };
  // The first two titles differ between the forms, while set_volume has one title for both and
  // shows that a shared title comes back unchanged.
  const std::vector<TitleRow> titles = {
      {"set_theme", "Switch Windows light/dark theme", "Switch desktop light/dark theme"},
      {"open_update_settings", "Open Windows Update / Software Update settings", "Open Software Update settings"},
      {"set_volume", "Set system volume", "Set system volume"},
  };
  for (const auto& row : titles) {
    SCOPED_TRACE(row.id);
    const AllowedAction* a = find_action(row.id);
    // Must stop the test here, because the pointer is dereferenced in the next lines.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(action_title(*a, PlatformForm::Windows), row.windows);
    EXPECT_EQ(action_title(*a, PlatformForm::Linux), row.linux_text);
  }
  // The refusal names the action the way its desktop does.
  auto refused = check_action_request("set_theme", "diagnostic", false, "dark", PlatformForm::Linux);
  // The error is read next, and there is one to read only when the request was refused.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "'Switch desktop light/dark theme' changes your computer, so it needs Automatic Repair mode and your "
            "approval.");
  // Both display actions share one verification text per form. The id is traced because the
  // expected strings alone would not tell which of the two failed.
  for (const char* id : {"set_refresh_rate", "set_display_resolution"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(verification_text(id, true, "", true, PlatformForm::Windows),
              "Mode read back from Windows after applying; original recorded in outcome for rollback.");
    EXPECT_EQ(verification_text(id, true, "", true, PlatformForm::Linux),
              "Mode read back from the X display after applying; original recorded in outcome for rollback.");
  }
}

}  // namespace
}  // namespace tovali
