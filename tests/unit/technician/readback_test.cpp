// The judgement of the changing tools against devices that obey, refuse,
// hang, ignore writes, drift, or are put back by another program before the
// read-back: a success only when the read-back matches, and "nothing
// changed" in the reply and the log when it still shows the old value.
#include <gtest/gtest.h>

#include "core/technician/runner.h"
#include "core/technician/tools.h"
#include "platform/fake/fake_system_tools.h"

namespace tovali::tech_test {
namespace {

// The kind of device a row runs against; DeviceTools branches on it in its overrides. Ignores and
// Reverts take the same path there, because a value put back before the read-back looks just like
// one that never moved, so the two share their expected texts in the table.
enum class Device { Obeys, Refuses, Hangs, Ignores, Drifts, Reverts };

// Used for the failure trace, not for any judgement. The switch has no default, so a compiler with
// switch warnings on can point at an enumerator added without a name.
const char* name_of(Device d) {
  switch (d) {
    case Device::Obeys: return "obeys";
    case Device::Refuses: return "refuses";
    case Device::Hangs: return "hangs";
    case Device::Ignores: return "ignores writes";
    case Device::Drifts: return "drifts";
    case Device::Reverts: return "reverts";
  }
  return "?";
}

// The plan lines serve twice: as the state the fake prints for a query and as text pasted into the
// expected messages. The tool quotes the whole line back, so a change of spacing here changes both
// sides together.
constexpr const char* kBalanced = "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced)";
constexpr const char* kHigh = "Power Scheme GUID: 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c  (High performance)";
constexpr const char* kSaver = "Power Scheme GUID: a1841308-3541-4fab-bc81-f71556f20b4a  (Power saver)";

// One device state behind the marker lines of the tool seam. Volume 30,
// unmuted, brightness 70, light theme, the balanced plan. A reverting
// device takes the change and another program puts the old value back
// before the read-back; a drifting one lands somewhere else.
class DeviceTools final : public FakeSystemTools {
 public:
  explicit DeviceTools(Device d) : d_(d) {}

  // A refusal arrives as printed output with an error marker, not as a failed start. The text
  // after the marker is what the expected message repeats after "Windows audio:".
  ToolOutput audio(AudioMode mode, std::uint32_t percent) override {
    if (d_ == Device::Hangs) return hung();
    if (d_ == Device::Refuses) return ToolOutput::printed("TOVALI_AUDIO_ERROR the sound server refused the change");
    // Both old values are taken before anything is changed, since the one line printed at the end
    // has to carry before and after.
    const std::uint32_t vol_before = volume_;
    const bool mute_before = muted_;
    // For a request of 50 on the starting volume of 30, an obeying device ends at 50, a drifting
    // one at 57 and an ignoring or reverting one stays at 30.
    if (mode == AudioMode::Set) volume_ = land(percent, volume_, percent + 7);
    if (mode == AudioMode::Mute || mode == AudioMode::Unmute) {
      const bool want = mode == AudioMode::Mute;
      // A drifting mute control flips back and forth on its own: it reads as
      // the old state with the volume moved.
      muted_ = d_ == Device::Obeys ? want : muted_;
      if (d_ == Device::Drifts) volume_ = 12;
    }
    return ToolOutput::printed("TOVALI_AUDIO before=" + std::to_string(vol_before) + " after=" +
                               std::to_string(volume_) + " muteBefore=" + tf(mute_before) + " muteAfter=" + tf(muted_));
  }
  // The drift of 25 turns a request of 50 into 75. Starting from 70 that is a move away from the
  // request, so it cannot pass as the display's nearest step.
  ToolOutput brightness(std::uint32_t percent) override {
    if (d_ == Device::Hangs) return hung();
    if (d_ == Device::Refuses) return ToolOutput::printed("TOVALI_BRIGHTNESS_ERROR Access denied");
    const std::uint32_t before = brightness_;
    brightness_ = land(percent, brightness_, percent + 25);
    return ToolOutput::printed("TOVALI_BRIGHTNESS before=" + std::to_string(before) +
                               " after=" + std::to_string(brightness_));
  }
  // Refusal here is a tool that did not start, unlike the error lines of audio and brightness. The
  // expected text is the same as for a hang: the theme change did not complete.
  ToolOutput theme(bool dark) override {
    if (d_ == Device::Hangs) return hung();
    if (d_ == Device::Refuses) return ToolOutput::not_started();
    const int before = light_;
    const int want = dark ? 0 : 1;
    // A drifting device stores 2, which is neither the old 1 nor the wanted 0, so the read-back
    // counts as different and not as unchanged.
    light_ = d_ == Device::Obeys ? want : d_ == Device::Drifts ? 2 : light_;
    return ToolOutput::printed("TOVALI_THEME before=" + std::to_string(before) + " after=" + std::to_string(light_));
  }
  // A refusing device still answers the query. The refusal then shows up at the switch itself and
  // gives the message that Windows would not switch the plan.
  ToolOutput power_plan_query() override {
    if (d_ == Device::Hangs) return hung();
    return ToolOutput::printed(plan_);
  }
  // The requested plan is ignored: an obeying device lands on kHigh whatever was asked, which fits
  // the table because it asks only for "performance". An action that asks for another plan would
  // need this to look at its argument.
  ToolOutput power_plan_set(std::string_view) override {
    if (d_ == Device::Refuses) return ToolOutput::printed("", 1);
    if (d_ == Device::Obeys) plan_ = kHigh;
    if (d_ == Device::Drifts) plan_ = kSaver;
    // Obeying, ignoring, reverting and drifting devices all give this same output, so nothing but
    // a query after the switch can tell them apart.
    return ToolOutput::printed("");
  }

 private:
  // Sets only the way the tool ended; the output keeps its defaults, as nothing was printed before
  // the time ran out.
  static ToolOutput hung() {
    ToolOutput o;
    o.end = ToolEnd::TimedOut;
    return o;
  }
  static std::string tf(bool b) { return b ? "True" : "False"; }
  // Where a change to `want` lands on this device.
  std::uint32_t land(std::uint32_t want, std::uint32_t old, std::uint32_t drifted) const {
    // The old value is the fallback for whatever neither obeys nor drifts. Callers return early
    // for hanging and refusing devices, so here that means Ignores and Reverts.
    return d_ == Device::Obeys ? want : d_ == Device::Drifts ? drifted : old;
  }
  Device d_;
  std::uint32_t volume_ = 30;
  bool muted_ = false;
  std::uint32_t brightness_ = 70;
  // 1 is light and 0 is dark. It is an int so that a drifting device can hold a third value.
  int light_ = 1;
  std::string plan_ = kBalanced;
};

TEST(ReadBack, EachToolAgainstEachKindOfDevice) {
  // The id is used for the trace and is also handed to verification_text, so it has to be the real
  // action id and not a free label.
  struct Action {
    const char* id;
    std::function<Outcome(SystemTools&)> run;
  };
  // Rows refer to these by position, so a new action goes at the end or the indexes below must be
  // renumbered. Each request differs from the fake's starting state, for example 50 against a
  // volume of 30, so an unchanged value can never look like a success.
  const std::vector<Action> actions = {
      {"set_volume", [](SystemTools& t) { return set_output_volume(t, 50); }},
      {"set_mute", [](SystemTools& t) { return set_output_mute(t, true); }},
      {"set_brightness", [](SystemTools& t) { return set_screen_brightness(t, 50); }},
      {"set_theme", [](SystemTools& t) { return set_windows_theme(t, true); }},
      {"set_power_plan", [](SystemTools& t) { return switch_power_plan(t, "performance"); }},
  };
  // Shared by the Ignores and Reverts rows. The closing "Nothing changed." is what sets these
  // texts apart from the drifting ones.
  const std::string volume_unchanged =
      "Windows reported volume 30% after asking for 50%, so Tovali does not claim success. It was 30% before. Nothing "
      "changed.";
  const std::string mute_unchanged =
      "Windows mute state did not change as requested; Tovali does not claim success. Nothing changed.";
  const std::string brightness_unchanged =
      "The display reported brightness 70% after asking for 50%, so Tovali does not claim success. It was 70% before. "
      "Nothing changed.";
  const std::string theme_unchanged = "Theme value did not stick; Tovali does not claim success. Nothing changed.";
  // The balanced line appears twice because the plan read back and the original are the same one.
  const std::string plan_unchanged = std::string("Windows still reports '") + kBalanced +
                                     "' after switching, so Tovali does not claim success. Original was: " + kBalanced +
                                     ". Nothing changed.";
  struct Row {
    std::size_t action;
    Device device;
    std::string text;
    std::string_view code;  // "" for a success
  };
  // kNone stands for a failure whose error carries no code. It needs a value of its own because
  // kOk already marks success; the loop turns it back before comparing.
  const std::string_view kOk = "", kDiffers = kReadbackDiffers, kUnchanged = kReadbackUnchanged, kNone = "none";
  const std::vector<Row> rows = {
      {0, Device::Obeys,
       "Volume set to 50% (was 30%). Verified by reading it back. Ask Tovali to set it back to 30% anytime.", kOk},
      {0, Device::Refuses, "Windows audio: the sound server refused the change. Nothing was changed.", kNone},
      {0, Device::Hangs, "Windows audio control did not respond. Nothing was changed.", kNone},
      {0, Device::Ignores, volume_unchanged, kUnchanged},
      {0, Device::Reverts, volume_unchanged, kUnchanged},
      {0, Device::Drifts,
       "Windows reported volume 57% after asking for 50%, so Tovali does not claim success. It was 30% before.",
       kDiffers},
      {1, Device::Obeys, "Audio muted (was unmuted). Verified by reading it back.", kOk},
      {1, Device::Refuses, "Windows audio: the sound server refused the change. Nothing was changed.", kNone},
      {1, Device::Hangs, "Windows audio control did not respond. Nothing was changed.", kNone},
      {1, Device::Ignores, mute_unchanged, kUnchanged},
      {1, Device::Reverts, mute_unchanged, kUnchanged},
      {2, Device::Obeys, "Brightness set to 50% (was 70%). Verified by reading it back.", kOk},
      {2, Device::Refuses, "Brightness: Access denied. Nothing was changed.", kNone},
      {2, Device::Hangs, "Brightness control did not respond. Nothing was changed.", kNone},
      {2, Device::Ignores, brightness_unchanged, kUnchanged},
      {2, Device::Reverts, brightness_unchanged, kUnchanged},
      {2, Device::Drifts,
       "The display reported brightness 75% after asking for 50%, so Tovali does not claim success. It was 70% before.",
       kDiffers},
      {3, Device::Obeys,
       "Windows theme set to dark (was light). Verified in the registry; some apps update on restart.", kOk},
      {3, Device::Refuses, "Theme change did not complete. Nothing was changed.", kNone},
      {3, Device::Hangs, "Theme change did not complete. Nothing was changed.", kNone},
      {3, Device::Ignores, theme_unchanged, kUnchanged},
      {3, Device::Reverts, theme_unchanged, kUnchanged},
      {3, Device::Drifts, "Theme value did not stick; Tovali does not claim success.", kDiffers},
      {4, Device::Obeys,
       std::string("Power plan switched to High performance. Verified: ") + kHigh + " Original was: " + kBalanced, kOk},
      {4, Device::Refuses, "Windows would not switch the power plan. Nothing was changed.", kNone},
      {4, Device::Ignores, plan_unchanged, kUnchanged},
      {4, Device::Reverts, plan_unchanged, kUnchanged},
      {4, Device::Drifts,
       std::string("Windows still reports '") + kSaver +
           "' after switching, so Tovali does not claim success. Original was: " + kBalanced,
       kDiffers},
  };
  for (const auto& r : rows) {
    const Action& a = actions[r.action];
    SCOPED_TRACE(std::string(a.id) + " on a device that " + name_of(r.device));
    // A fresh device per row, so a change made in one row cannot become the starting state of the
    // next.
    DeviceTools tools(r.device);
    auto got = a.run(tools);
    // An assertion and not an expectation: the lines below pick the value or the error by
    // got.ok(), and a wrong verdict makes their comparisons meaningless. It also ends the test at
    // the first such row.
    ASSERT_EQ(got.ok(), r.code == kOk) << got;
    EXPECT_EQ(got.ok() ? *got : got.error().message, r.text);
    const std::string code = got.ok() ? "" : got.error().code;
    if (!got.ok()) {
      EXPECT_EQ(code, r.code == kNone ? "" : std::string(r.code));
    }
    // What the repair log says of it.
    const std::string verification = verification_text(a.id, got.ok(), code, true);
    // Holds for failures without a code and for kUnchanged alike: in both the log may say that
    // nothing was changed. Only a success or a differing read-back replaces it.
    std::string want = "Action did not complete; nothing was changed.";
    if (got.ok()) want = "Value read back after applying; original recorded in outcome for rollback.";
    if (r.code == kDiffers)
      want =
          "Changed, but the read-back differs from the request; the original is recorded in the outcome for rollback.";
    EXPECT_EQ(verification, want);
  }
}

// A display with coarse steps of its own lands near the request: counted
// when it moved towards it, within a step; a value that did not move or
// that went elsewhere is not.
TEST(ReadBack, BrightnessComparesWithTheRequest) {
  struct Row {
    std::string out;
    std::string text;
    std::string_view code;
  };
  // With 50 requested, 49 and 51 are reported plainly, while 57 coming from 70 is accepted but
  // named as the nearest step. An after of 57 with no before is refused, since no move towards the
  // request can be shown, yet an exact 50 passes even with an unknown before. Going from 50 to 50
  // is a success because the match with the request decides, not the movement.
  const std::vector<Row> rows = {
      {"TOVALI_BRIGHTNESS before=70 after=51", "Brightness set to 51% (was 70%). Verified by reading it back.", ""},
      {"TOVALI_BRIGHTNESS before=70 after=49", "Brightness set to 49% (was 70%). Verified by reading it back.", ""},
      {"TOVALI_BRIGHTNESS before=70 after=57",
       "Brightness set to 57% (was 70%), the display's nearest step to 50%. Verified by reading it back.", ""},
      {"TOVALI_BRIGHTNESS before=? after=50", "Brightness set to 50% (was ?%). Verified by reading it back.", ""},
      {"TOVALI_BRIGHTNESS after=57",
       "The display reported brightness 57% after asking for 50%, so Tovali does not claim success. It was ?% before.",
       kReadbackDiffers},
      {"TOVALI_BRIGHTNESS before=55 after=57",  // moved away from the request
       "The display reported brightness 57% after asking for 50%, so Tovali does not claim success. It was 55% before.",
       kReadbackDiffers},
      {"TOVALI_BRIGHTNESS before=70 after=61",  // more than a step away
       "The display reported brightness 61% after asking for 50%, so Tovali does not claim success. It was 70% before.",
       kReadbackDiffers},
      {"TOVALI_BRIGHTNESS before=45 after=45",
       "The display reported brightness 45% after asking for 50%, so Tovali does not claim success. It was 45% before. "
       "Nothing changed.",
       kReadbackUnchanged},
      {"TOVALI_BRIGHTNESS before=50 after=50", "Brightness set to 50% (was 50%). Verified by reading it back.", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.out);
    // The base fake is enough here: it hands back the prepared line, so the before and after
    // figures need not follow from any device state.
    FakeSystemTools tools;
    tools.out = ToolOutput::printed(r.out);
    auto got = set_screen_brightness(tools, 50);
    ASSERT_EQ(got.ok(), r.code.empty()) << got;
    EXPECT_EQ(got.ok() ? *got : got.error().message, r.text);
    if (!got.ok()) {
      EXPECT_EQ(got.error().code, r.code);
    }
  }
}

}  // namespace
}  // namespace tovali::tech_test
