// Parameter checks and their normalised values.
#include <gtest/gtest.h>

#include "core/technician/actions.h"

namespace tovali {
namespace {

// Each row passes an action id and a raw parameter to validate_action_param and states the
// outcome: a normalised value, or the exact refusal text. An empty error marks a row as accepted.
// Accepted rows may still have no normalised value, which is the case for an action that takes no
// parameter.
struct ParamRow {
  std::string id;
  // None means the parameter was not sent at all, which the table keeps apart from an empty
  // string.
  std::optional<std::string> param;
  std::optional<std::string> normalised;  // when accepted
  std::string error;                      // when refused
};

TEST(ActionParams, Table) {
  const std::string apps =
      "Tovali can only open these apps directly: notepad, calculator, file_explorer, paint, settings. Other apps: open "
      "them from Start/Launchpad, or ask Tovali to guide you.";
  // Text that cannot be read as a number gets this message, while a readable number out of range
  // gets "between 0 and 100". The border is the 32-bit unsigned limit: 4294967295 still parses and
  // is out of range, 4294967296 does not parse.
  const std::string vol_whole = "Volume must be a whole number from 0 to 100.";
  // Repeated "Hz" endings are removed, so "144HzHz" gives 144, and lower-case "hz" works too, but
  // "HZ" is refused. The limits 24 and 540 are themselves accepted.
  const std::string rr_whole = "Refresh rate must be a whole number like 144 or 240.";
  // The shape is checked before the numbers. "1920x1080x60" fails on shape; "100000000000x1080"
  // has the right shape but a number too large to hold, and gets "Bad resolution." instead.
  const std::string res_shape = "Resolution must look like 1920x1080.";
  // Case, blanks and hyphens are evened out before the lookup, and "high performance" is accepted
  // as another name for performance.
  const std::string plan = "Power plan must be one of: balanced, performance, power_saver.";
  // The last rows cover actions without a parameter: blanks count as nothing sent, but other text
  // is refused. An unknown id is treated the same way, so this check does not tell whether an
  // action exists.
  const std::vector<ParamRow> rows = {
      {"set_volume", " 40 % ", "40", ""},
      {"set_volume", "50%%", "50", ""},
      {"set_volume", "050", "50", ""},
      {"set_volume", "0", "0", ""},
      {"set_volume", "100", "100", ""},
      {"set_volume", "+40", {}, vol_whole},
      {"set_volume", "4.5", {}, vol_whole},
      {"set_volume", "forty", {}, vol_whole},
      {"set_volume", "", {}, vol_whole},
      {"set_volume", {}, {}, vol_whole},
      {"set_volume", "4 0", {}, vol_whole},
      {"set_volume", "101", {}, "Volume must be between 0 and 100."},
      {"set_volume", "4294967296", {}, vol_whole},
      {"set_volume", "\u00a040\u3000", "40", ""},  // Unicode blanks trimmed
      {"set_brightness", "99999999999", {}, "Brightness must be a whole number from 0 to 100."},
      {"set_brightness", "4294967295", {}, "Brightness must be between 0 and 100."},
      {"set_brightness", "75%", "75", ""},
      {"set_mute", " MUTE ", "mute", ""},
      {"set_mute", "Unmute", "unmute", ""},
      {"set_mute", "off", {}, "Mute setting must be 'mute' or 'unmute'."},
      {"set_mute", {}, {}, "Mute setting must be 'mute' or 'unmute'."},
      {"set_theme", "Dark", "dark", ""},
      {"set_theme", "LIGHT\t", "light", ""},
      {"set_theme", "blue", {}, "Theme must be 'dark' or 'light'."},
      {"open_app", " Notepad ", "notepad", ""},
      {"open_app", "FILE_EXPLORER", "file_explorer", ""},
      {"open_app", "chrome", {}, apps},
      {"open_app", {}, {}, apps},
      {"set_power_plan", "High Performance", "performance", ""},
      {"set_power_plan", "high-performance", "performance", ""},
      {"set_power_plan", "Power Saver", "power_saver", ""},
      {"set_power_plan", "BALANCED", "balanced", ""},
      {"set_power_plan", "ultimate", {}, plan},
      {"set_refresh_rate", "144Hz", "144", ""},
      {"set_refresh_rate", "144 hz", "144", ""},
      {"set_refresh_rate", "144HzHz", "144", ""},
      {"set_refresh_rate", "144HZ", {}, rr_whole},
      {"set_refresh_rate", "144 Hz hz", {}, rr_whole},
      {"set_refresh_rate", "23", {}, "23Hz is outside the sane range Tovali will attempt (24-540Hz)."},
      {"set_refresh_rate", "541", {}, "541Hz is outside the sane range Tovali will attempt (24-540Hz)."},
      {"set_refresh_rate", "24", "24", ""},
      {"set_refresh_rate", "540", "540", ""},
      {"set_refresh_rate", "99999999999", {}, rr_whole},
      {"set_display_resolution", "1920 X 1080", "1920x1080", ""},
      {"set_display_resolution", "1920x", {}, res_shape},
      {"set_display_resolution", "x1080", {}, res_shape},
      {"set_display_resolution", "1920*1080", {}, res_shape},
      {"set_display_resolution", "1920x1080x60", {}, res_shape},
      {"set_display_resolution", "100000000000x1080", {}, "Bad resolution."},
      {"set_display_resolution", "640x479", {}, "640x479 is outside the range Tovali will attempt."},
      {"set_display_resolution", "7681x4320", {}, "7681x4320 is outside the range Tovali will attempt."},
      {"set_display_resolution", "640x480", "640x480", ""},
      {"flush_dns", "   ", {}, ""},
      {"flush_dns", {}, {}, ""},
      {"flush_dns", "now", {}, "Action 'flush_dns' takes no parameter; refusing unexpected input."},
      {"anything_else", "x", {}, "Action 'anything_else' takes no parameter; refusing unexpected input."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id + " [" + r.param.value_or("<none>") + "]");
    auto got = validate_action_param(r.id, r.param);
    if (r.error.empty()) {
      // A row with the wrong kind of outcome ends the whole test here, because the value could not
      // be read. A wrong value or message only marks the row, and the loop goes on.
      ASSERT_TRUE(got.ok()) << got.error();
      // Compares two optionals, so a row without a normalised value requires the result to be
      // empty as well.
      EXPECT_EQ(*got, r.normalised);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message, r.error);
    }
  }
}

TEST(ActionParams, AllowedAppsText) {
  // The order matters: the same list appears inside the refusal text for open_app.
  EXPECT_EQ(allowed_apps_text(), "notepad, calculator, file_explorer, paint, settings");
}

}  // namespace
}  // namespace tovali
