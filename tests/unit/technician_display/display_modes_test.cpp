// The display-change order and its texts, driven through the simulator.
#include <gtest/gtest.h>

#include <functional>

#include "core/technician/display_modes.h"
#include "platform/fake/fake_display.h"

namespace tovali {
namespace {

using Call = FakeDisplayApi::Call;
// The aliases follow the order of a successful change: a dry run, then a live change, then the
// same mode again with saving. The expected call lists below are written in these terms.
constexpr DisplayChange kTest = DisplayChange::Test;
constexpr DisplayChange kApply = DisplayChange::Apply;
constexpr DisplayChange kSave = DisplayChange::ApplyAndSave;
// Holds \\.\DISPLAY1 once the escapes are resolved, so an expected message that quotes the device
// needs the same doubled backslashes.
const std::string kDev = "\\\\.\\DISPLAY1";
constexpr DisplayMode k1080p60{1920, 1080, 60};
constexpr DisplayMode k1080p144{1920, 1080, 144};
constexpr DisplayMode k720p60{1280, 720, 60};

// Adds one attached, primary display to the fake. Passing nullopt for the current mode makes it
// unreadable, and passing an empty mode list stands for a display that reports nothing.
void one_display(FakeDisplayApi& api, std::optional<DisplayMode> now = k1080p60,
                 std::vector<DisplayMode> modes = {k1080p60, k1080p144, k720p60}) {
  api.add_display(kDev, "Fake GPU", true, now, std::move(modes));
}

// Each row scripts the fake, asks for 144Hz on a display running at 60Hz, and checks the result,
// the text and the exact calls. The call list matters as much as the text, because it shows which
// mode was put in place last and whether it was saved.
TEST(ApplyDisplayMode, CallSequenceAndTextForEveryOutcome) {
  struct Row {
    const char* name;
    // Return codes handed out in call order; once they run out, calls return 0. With {0, -1} the
    // test passes, the apply fails, and the call that restores the old mode gets 0.
    std::deque<std::int32_t> results;
    // A mode the fake reports after the change in place of the requested one; empty means the
    // read-back shows what was applied.
    std::optional<DisplayMode> drift;
    bool unreadable_after_apply;
    // Tells whether the new mode stays in use, not whether each call succeeded: the "save fails"
    // row is ok although its last call returns -3.
    bool ok;
    std::string text;
    std::vector<Call> calls;
  };
  // The way back depends on how far the change got. After a failed apply the old mode is only
  // applied again, but after a failed or wrong read-back it is applied and saved. A non-zero
  // pre-test code, including the positive 1 for a restart, stops after one call, so there is
  // nothing to undo.
  const std::vector<Row> rows = {
      {"success",
       {},
       {},
       false,
       true,
       "Changed from 1920x1080 at 60Hz to 1920x1080 at 144Hz. Verified by reading the mode back from Windows, and "
       "saved. Original was 1920x1080 at 60Hz — ask Tovali to set it back anytime.",
       {{kDev, k1080p144, kTest}, {kDev, k1080p144, kApply}, {kDev, k1080p144, kSave}}},
      {"test refuses with bad mode",
       {-2},
       {},
       false,
       false,
       "Windows rejected 1920x1080 at 144Hz in its pre-test (mode not supported by this display/driver, code -2). "
       "Nothing was changed; still 1920x1080 at 60Hz.",
       {{kDev, k1080p144, kTest}}},
      {"test asks for a restart",
       {1},
       {},
       false,
       false,
       "Windows rejected 1920x1080 at 144Hz in its pre-test (restart required, code 1). Nothing was changed; still "
       "1920x1080 at 60Hz.",
       {{kDev, k1080p144, kTest}}},
      {"apply fails",
       {0, -1},
       {},
       false,
       false,
       "Display change failed (driver failed the change, code -1). Tovali re-applied your original 1920x1080 at 60Hz.",
       {{kDev, k1080p144, kTest}, {kDev, k1080p144, kApply}, {kDev, k1080p60, kApply}}},
      {"read-back drifts",
       {},
       DisplayMode{1920, 1080, 120},
       false,
       false,
       "Windows reported 1920x1080 at 120Hz after the change, not 1920x1080 at 144Hz, so Tovali rolled back to your "
       "original 1920x1080 at 60Hz (rollback code 0).",
       {{kDev, k1080p144, kTest}, {kDev, k1080p144, kApply}, {kDev, k1080p60, kSave}}},
      {"read-back drifts and the rollback fails",
       {0, 0, -1},
       DisplayMode{1920, 1080, 120},
       false,
       false,
       "Windows reported 1920x1080 at 120Hz after the change, not 1920x1080 at 144Hz, so Tovali rolled back to your "
       "original 1920x1080 at 60Hz (rollback code -1).",
       {{kDev, k1080p144, kTest}, {kDev, k1080p144, kApply}, {kDev, k1080p60, kSave}}},
      {"read-back fails",
       {},
       {},
       true,
       false,
       "Could not verify the new mode (Could not read current display mode for \\\\.\\DISPLAY1. Nothing was changed.), "
       "so Tovali rolled back to your original 1920x1080 at 60Hz.",
       {{kDev, k1080p144, kTest}, {kDev, k1080p144, kApply}, {kDev, k1080p60, kSave}}},
      {"save fails",
       {0, 0, -3},
       {},
       false,
       true,
       "Changed from 1920x1080 at 60Hz to 1920x1080 at 144Hz and verified by readback, but Windows would not save it "
       "permanently (could not write settings to registry, code -3); it may revert at sign-out. Original was 1920x1080 "
       "at 60Hz.",
       {{kDev, k1080p144, kTest}, {kDev, k1080p144, kApply}, {kDev, k1080p144, kSave}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeDisplayApi api;
    one_display(api);
    // The script has to be in place before the change runs, since the fake answers from it during
    // the calls.
    api.results = row.results;
    api.drift_to = row.drift;
    api.unreadable_after_apply = row.unreadable_after_apply;
    auto r = apply_display_mode(api, kDev, 1920, 1080, 144);
    // A mismatch here leaves the whole test, so later rows do not run; the EXPECT lines below let
    // the loop carry on.
    ASSERT_EQ(r.ok(), row.ok) << r;
    EXPECT_EQ(r.ok() ? *r : r.error().message, row.text);
    // Compares the whole sequence, so an extra, missing or reordered call fails even when the text
    // is right.
    EXPECT_EQ(api.calls(), row.calls);
  }
}

// Runs the same script under both platform forms and compares only the wording. The name of the
// system changes in each pair, and the success text also drops the claim of saving on Linux.
TEST(DisplayWords, WindowsAndLinuxFormsSideBySide) {
  struct Row {
    const char* name;
    // Prepares a new fake before the run; the rows without a display leave it empty.
    std::function<void(FakeDisplayApi&)> script;
    std::function<Result<std::string>(FakeDisplayApi&)> run;
    std::string windows, linux_text;
  };
  // Shared by the rows that differ only in their script. It needs no capture because kDev has
  // namespace scope.
  auto change = [](FakeDisplayApi& api) { return apply_display_mode(api, kDev, 1920, 1080, 144); };
  const std::vector<Row> rows = {
      {"no display", [](FakeDisplayApi&) {}, [](FakeDisplayApi& api) { return change_refresh_rate(api, 144); },
       "Windows reported no active display. Nothing was changed.",
       "The X display reported no active display. Nothing was changed."},
      {"modes query without a display", [](FakeDisplayApi&) {},
       [](FakeDisplayApi& api) { return display_modes_query(api); }, "Windows reported no active display.",
       "The X display reported no active display."},
      {"pre-test refuses", [](FakeDisplayApi& api) { one_display(api), api.results = {-2}; }, change,
       "Windows rejected 1920x1080 at 144Hz in its pre-test (mode not supported by this display/driver, code -2). "
       "Nothing was changed; still 1920x1080 at 60Hz.",
       "The X display rejected 1920x1080 at 144Hz in its pre-test (mode not supported by this display/driver, code "
       "-2). Nothing was changed; still 1920x1080 at 60Hz."},
      {"read-back drifts",
       [](FakeDisplayApi& api) {
         // The comma makes both expressions one statement; the display is added first, then the
         // drift is set.
         one_display(api), api.drift_to = DisplayMode{1920, 1080, 120};
       },
       change,
       "Windows reported 1920x1080 at 120Hz after the change, not 1920x1080 at 144Hz, so Tovali rolled back to your "
       "original 1920x1080 at 60Hz (rollback code 0).",
       "The X display reported 1920x1080 at 120Hz after the change, not 1920x1080 at 144Hz, so Tovali rolled back to "
       "your original 1920x1080 at 60Hz (rollback code 0)."},
      // The X server keeps a mode for its session only, so nothing claims it was saved.
      {"success", [](FakeDisplayApi& api) { one_display(api); }, change,
       "Changed from 1920x1080 at 60Hz to 1920x1080 at 144Hz. Verified by reading the mode back from Windows, and "
       "saved. Original was 1920x1080 at 60Hz — ask Tovali to set it back anytime.",
       "Changed from 1920x1080 at 60Hz to 1920x1080 at 144Hz. Verified by reading the mode back from the X display; "
       "it lasts for this session. Original was 1920x1080 at 60Hz — ask Tovali to set it back anytime."},
      {"kept but not saved",
       [](FakeDisplayApi& api) {
         // The pre-test and the apply take the two zeros, so -1 lands on the save, the third call.
         // The mode is therefore kept and the result is still a success.
         one_display(api), api.results = {0, 0, -1};
       },
       change,
       "Changed from 1920x1080 at 60Hz to 1920x1080 at 144Hz and verified by readback, but Windows would not save it "
       "permanently (driver failed the change, code -1); it may revert at sign-out. Original was 1920x1080 at 60Hz.",
       "Changed from 1920x1080 at 60Hz to 1920x1080 at 144Hz and verified by readback, but the X display would not "
       "save it permanently (driver failed the change, code -1); it may revert at sign-out. Original was 1920x1080 at "
       "60Hz."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each form gets its own fake, because a run uses up scripted results and leaves a changed
    // mode behind.
    for (auto form : {PlatformForm::Windows, PlatformForm::Linux}) {
      FakeDisplayApi api;
      api.speaks_for = form;
      row.script(api);
      auto r = row.run(api);
      // Success and error texts share one comparison, so a row does not state which of the two it
      // expects.
      EXPECT_EQ(r.ok() ? *r : r.error().message, form == PlatformForm::Windows ? row.windows : row.linux_text);
    }
  }
}

// The new mode is read twice, each time after the settle wait; another
// program that puts the old mode back a moment after the change, or a
// display that ignores it, is caught and the recorded mode restored.
TEST(ApplyDisplayMode, KeepsOnlyAModeThatHoldsAfterSettling) {
  // Three rows share this text, since in each of them the failing reading shows 1920x1080 at 60Hz.
  // That this equals the original does not turn it into a success.
  const std::string reverted =
      "Windows reported 1920x1080 at 60Hz after the change, not 1920x1080 at 144Hz, so Tovali rolled back to your "
      "original 1920x1080 at 60Hz (rollback code 0).";
  // The rollback is sent even when the old mode already seems to be back, and it uses the saving
  // form.
  const std::vector<Call> rolled_back = {{kDev, k1080p144, kTest}, {kDev, k1080p144, kApply}, {kDev, k1080p60, kSave}};
  struct Row {
    const char* name;
    // Counts settle waits from 1: with 2 the first reading still sees 144Hz and only the second
    // one catches the return to 60Hz.
    std::optional<int> revert_at_settle;
    std::optional<DisplayMode> drift;
    bool ok;
    std::string text;
    std::vector<Call> calls;
    // A wrong first reading ends the check at once, so those rows expect one wait, while a mode
    // that holds needs two. The rollback adds no wait of its own.
    std::size_t settles;
  };
  // The last row drifts to the original mode, which makes the apply return 0 while the read-back
  // still shows 60Hz, like a display that ignores the request.
  const std::vector<Row> rows = {
      {"holds",
       {},
       {},
       true,
       "Changed from 1920x1080 at 60Hz to 1920x1080 at 144Hz. Verified by reading the mode back from Windows, and "
       "saved. Original was 1920x1080 at 60Hz — ask Tovali to set it back anytime.",
       {{kDev, k1080p144, kTest}, {kDev, k1080p144, kApply}, {kDev, k1080p144, kSave}},
       2},
      {"put back during the first wait", 1, {}, false, reverted, rolled_back, 1},
      {"put back during the second wait", 2, {}, false, reverted, rolled_back, 2},
      {"ignores the change", {}, k1080p60, false, reverted, rolled_back, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeDisplayApi api;
    one_display(api);
    api.revert_at_settle = row.revert_at_settle;
    api.drift_to = row.drift;
    auto r = apply_display_mode(api, kDev, 1920, 1080, 144);
    ASSERT_EQ(r.ok(), row.ok) << r;
    EXPECT_EQ(r.ok() ? *r : r.error().message, row.text);
    EXPECT_EQ(api.calls(), row.calls);
    // Builds a list of row.settles equal entries, so both the number of waits and the length of
    // each one are checked.
    EXPECT_EQ(api.settles(), std::vector<std::chrono::milliseconds>(row.settles, kDisplaySettleWait));
    // Asks the fake directly for the mode in force at the end, so the result does not rest on the
    // message alone.
    EXPECT_EQ(api.current_mode(kDev), row.ok ? k1080p144 : k1080p60);
  }
}

// Covers the two early exits, which come before the pre-test: the requested mode is already in
// use, which is a success, or there is no known mode to return to, which is an error.
TEST(ApplyDisplayMode, SameModeAndUnreadableModeChangeNothing) {
  FakeDisplayApi api;
  one_display(api);
  auto same = apply_display_mode(api, kDev, 1920, 1080, 60);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, "Already 1920x1080 at 60Hz — verified by reading the current mode. Nothing changed.");

  FakeDisplayApi blind;
  // The mode list is still filled here, so the refusal comes from the unreadable current mode and
  // not from a lack of modes.
  one_display(blind, std::nullopt);
  auto r = apply_display_mode(blind, kDev, 1920, 1080, 144);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Could not read current display mode for \\\\.\\DISPLAY1. Nothing was changed.");
  // Not even a pre-test call may have been made on either display.
  EXPECT_TRUE(api.calls().empty());
  EXPECT_TRUE(blind.calls().empty());
}

// Names exist for -6 to -1 and for 1. Zero is a success code and gets the fallback text like any
// unlisted value; -7 and 2 check the codes just outside the named range.
TEST(DisplayChangeName, NamesEveryCodeAndFallsBack) {
  const std::vector<std::pair<std::int32_t, std::string>> rows = {
      {-6, "dual-view limitation"},
      {-5, "invalid parameter"},
      {-4, "invalid flags"},
      {-3, "could not write settings to registry"},
      {-2, "mode not supported by this display/driver"},
      {-1, "driver failed the change"},
      {0, "unknown display error"},
      {1, "restart required"},
      {-7, "unknown display error"},
      {2, "unknown display error"},
  };
  for (const auto& [code, name] : rows) EXPECT_EQ(display_change_name(code), name) << code;
}

// A rate counts only if it is reported at the current resolution. In the first row 144Hz exists at
// 1280x720 alone, so at 1920x1080 the choices are 60 and 75 and the request is refused.
TEST(ChangeRefreshRate, RefusesRatesNotReportedAtTheCurrentResolution) {
  struct Row {
    const char* name;
    std::vector<DisplayMode> modes;
    std::uint32_t rate;
    std::string text;
  };
  // An empty list gets its own text, because "not reported" would suggest that the display had
  // listed other rates.
  const std::vector<Row> rows = {
      {"only at another resolution",
       {k1080p60, {1920, 1080, 75}, {1280, 720, 144}},
       144,
       "144Hz was not reported by your display (reported: 60, 75Hz). Refusing — forcing an unsupported rate can blank "
       "the screen. Check cable/port limits. Current: 1920x1080 at 60Hz on Fake GPU."},
      {"nothing reported",
       {},
       144,
       "Tovali could not read your display's supported refresh rates, so it will not change anything blind. Open "
       "display settings to check. Current: 1920x1080 at 60Hz on Fake GPU."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeDisplayApi api;
    one_display(api, k1080p60, row.modes);
    auto r = change_refresh_rate(api, row.rate);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, row.text);
    // The refusal comes from the reported modes, before any call reaches the display, so there is
    // no pre-test either.
    EXPECT_TRUE(api.calls().empty());
  }
}

// The order of the displays is chosen to rule out simpler picks: the first one is not primary, and
// the first one marked primary is not attached. Only the third is both.
TEST(ChangeRefreshRate, TargetsThePrimaryAndNamesOtherMonitors) {
  FakeDisplayApi api;
  api.add_display("SIDE", "Side GPU", false, DisplayMode{1280, 1024, 60}, {{1280, 1024, 60}});
  // Marked primary but detached, so it must neither become the target nor hide the real primary
  // after it.
  api.add_display("OFF", "Off GPU", true, DisplayMode{800, 600, 60}, {{800, 600, 60}}, /*attached=*/false);
  one_display(api);
  auto r = change_refresh_rate(api, 144);
  ASSERT_TRUE(r.ok()) << r;
  EXPECT_TRUE(r->starts_with("Changed from 1920x1080 at 60Hz to 1920x1080 at 144Hz."));
  EXPECT_TRUE(r->ends_with(" (primary display; other monitors unchanged)")) << *r;
  // Checked with ASSERT because the next line indexes the calls: test, apply and save.
  ASSERT_EQ(api.calls().size(), 3u);
  EXPECT_EQ(api.calls()[0].device, kDev);

  // The rate already in use: the "Already" text, with the same suffix.
  auto again = change_refresh_rate(api, 144);
  // The change above left the fake at 144Hz, so the same request now finds nothing to do.
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again,
            "Already 1920x1080 at 144Hz — verified by reading the current mode. Nothing changed. (primary display; "
            "other monitors unchanged)");

  // Without a primary the first attached display is the target; alone, no suffix.
  FakeDisplayApi plain;
  // This fake has a single display, and it is not primary. The missing suffix below thus comes
  // from there being no other monitor to mention.
  plain.add_display("A", "GPU A", false, k1080p60, {k1080p60, k1080p144});
  auto alone = change_refresh_rate(plain, 144);
  ASSERT_TRUE(alone.ok());
  EXPECT_FALSE(alone->ends_with("unchanged)"));
  // Uses at() so that an empty call list throws instead of reading past the end.
  EXPECT_EQ(plain.calls().at(0).device, "A");
}

// The change and the query report the same condition, but only the change adds that nothing was
// changed, since a query had nothing to change.
TEST(ChangeRefreshRate, NoDisplayIsAnError) {
  NoDisplayApi none;
  auto r = change_refresh_rate(none, 60);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Windows reported no active display. Nothing was changed.");
  auto q = display_modes_query(none);
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error().message, "Windows reported no active display.");
}

// A resolution change carries the current rate over. The three blocks cover a size that has that
// rate, a size reported only at other rates, and a size not reported at all.
TEST(ChangeDisplayResolution, KeepsTheCurrentRateOrRefuses) {
  {
    FakeDisplayApi api;
    one_display(api);
    // A second monitor is present, yet the full text below has no suffix about other monitors,
    // unlike the refresh rate change.
    api.add_display("SIDE", "Side GPU", false, k720p60, {k720p60});
    auto r = change_display_resolution(api, 1280, 720);
    ASSERT_TRUE(r.ok()) << r;
    EXPECT_EQ(*r,
              "Changed from 1920x1080 at 60Hz to 1280x720 at 60Hz. Verified by reading the mode back from Windows, "
              "and saved. Original was 1920x1080 at 60Hz — ask Tovali to set it back anytime.");
    // The first call already carries 1280x720 at 60Hz, which shows that the rate was taken from
    // the current mode.
    EXPECT_EQ(api.calls().front(), (Call{kDev, k720p60, kTest}));
  }
  {
    FakeDisplayApi api;
    // The display runs at 144Hz but 2560x1440 is offered only at 60 and 30. The refusal lists
    // these in ascending order, not in the order reported.
    one_display(api, k1080p144, {k1080p60, k1080p144, {2560, 1440, 60}, {2560, 1440, 30}});
    auto r = change_display_resolution(api, 2560, 1440);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "2560x1440 is reported only at 30, 60Hz, not your current 144Hz. Tovali will not change resolution and "
              "refresh rate together silently — ask for the refresh rate first, or pick a resolution that supports "
              "144Hz. Nothing changed.");
    EXPECT_TRUE(api.calls().empty());
  }
  {
    FakeDisplayApi api;
    one_display(api);
    // No rate exists for this size, so the text names the display instead of listing rates.
    auto r = change_display_resolution(api, 3840, 2160);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "3840x2160 was not reported by Fake GPU at any refresh rate. Refusing — forcing it can blank the screen. "
              "Current: 1920x1080 at 60Hz.");
    EXPECT_TRUE(api.calls().empty());
  }
}

// Follows one large and one empty display from the raw mode list through the profile to the
// printed lines, checking that zeros and duplicates are dropped and that the resolution list is
// sorted and capped.
TEST(DisplayProfiles, FilterSortAndDescribe) {
  FakeDisplayApi api;
  // 30 distinct sizes, each reported twice (two colour depths), plus entries
  // with zeros; the six "960x..." sort last as text and are cut.
  std::vector<DisplayMode> sizes = {{3840, 2160, 60}, {800, 600, 60}, {640, 480, 60}, {1024, 768, 60}};
  for (std::uint32_t i = 0; i < 20; ++i) sizes.push_back({1100 + i, 700, 60});
  for (std::uint32_t h : {540, 600, 640, 720, 768, 800}) sizes.push_back({960, h, 60});
  std::vector<DisplayMode> modes;
  for (const auto& m : sizes) {
    modes.push_back(m);
    modes.push_back(m);
  }
  // A second rate for a size already present: it adds a mode and a refresh rate but no further
  // resolution.
  modes.push_back({1024, 768, 75});
  // A zero in the width or in the rate makes an entry unusable, so this one and the next must not
  // be counted.
  modes.push_back({0, 768, 75});
  modes.push_back({1024, 768, 0});
  api.add_display("D1", "Big GPU", true, DisplayMode{1024, 768, 75}, modes);
  api.add_display("D2", "", false, std::nullopt, {});
  api.add_display("D3", "Unplugged", false, k1080p60, {k1080p60}, /*attached=*/false);

  // The 4 + 20 + 6 sizes give 30 modes once duplicates are merged, and 1024x768 at 75Hz makes 31.
  EXPECT_EQ(list_display_modes(api, "D1").size(), 31u);
  auto profiles = list_display_profiles(api);
  // The detached D3 gets no profile although its mode is readable.
  ASSERT_EQ(profiles.size(), 2u);
  const auto& big = profiles[0];
  EXPECT_EQ(big.name, "Big GPU");
  EXPECT_EQ(big.device, "D1");
  EXPECT_TRUE(big.primary);
  EXPECT_EQ(big.refresh_hz, 75u);
  EXPECT_EQ(big.supported_refresh_hz, (std::vector<std::uint32_t>{60, 75}));
  // Sizes sort as text, so "1024x768" precedes "1100x700" and "3840x2160" precedes "640x480". The
  // list holds 1 + 20 + 3 = 24 entries, which leaves no room for the six that begin with 960.
  std::vector<std::string> expected = {"1024x768"};
  for (int i = 0; i < 20; ++i) expected.push_back(std::to_string(1100 + i) + "x700");
  for (const char* s : {"3840x2160", "640x480", "800x600"}) expected.push_back(s);
  EXPECT_EQ(big.supported_resolutions, expected);

  // An unreadable current mode does not remove the display; its other fields keep their defaults,
  // which print as 0x0 at 0Hz.
  EXPECT_EQ(profiles[1], (DisplayProfile{.name = "", .device = "D2"}));
  auto lines = describe_display_modes(profiles);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("3840x2160, 640x480, 800x600.")) << lines[0];
  EXPECT_TRUE(
      lines[0].starts_with("Big GPU: 1024x768 at 75Hz. Supported at this resolution: 60, 75Hz. Resolutions "
                           "reported: 1024x768, 1100x700, 1101x700,"))
      << lines[0];
  // Empty lists read as a sentence, never as "Hz." or ": .".
  EXPECT_EQ(lines[1],
            "Display: 0x0 at 0Hz. Supported at this resolution: none reported. Resolutions reported: none reported.");
  // The query joins the same lines with a newline between them and none at the end.
  auto q = display_modes_query(api);
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(*q, lines[0] + "\n" + lines[1]);
}

// Detached devices use up the limit too: fifteen of them and D16 make sixteen, so D17 is not
// looked at.
TEST(DisplayProfiles, LooksAtSixteenDevicesAtMost) {
  FakeDisplayApi api;
  for (int i = 0; i < 15; ++i) api.add_display("OFF" + std::to_string(i), "x", false, k1080p60, {}, false);
  api.add_display("D16", "x", false, k1080p60, {});
  api.add_display("D17", "x", true, k1080p60, {});
  auto devices = list_display_devices(api);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "D16");
  // D17 is the primary but lies beyond the limit, so the choice falls back to the first attached
  // display.
  EXPECT_EQ(pick_target_display(api)->name, "D16");
}

}  // namespace
}  // namespace tovali
