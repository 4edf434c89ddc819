#pragma once
// The technician's tools above the system-tools seam: each asks its tool,
// reads the marker line and judges it. A change counts as done only when
// its read-back matched; every failure is a sentence for the user.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_tools.h"
#include "util/result.h"

namespace tovali {

// An outcome: the success sentence, or the error sentence as the error.
using Outcome = Result<std::string>;
// Error code of an outcome whose change ran but whose read-back did not
// match the request: something may have changed, so the log must not say
// that nothing was.
inline constexpr std::string_view kReadbackDiffers = "readback-differs";
// Error code of an outcome whose tool took the change and whose read-back
// still shows the value from before: nothing changed, and the log says so.
inline constexpr std::string_view kReadbackUnchanged = "readback-unchanged";
// A display with brightness steps of its own lands on the step nearest the
// request; a read-back this close that moved towards the request counts.
inline constexpr std::uint32_t kBrightnessStepPoints = 10;

struct PowerPlan {
  std::string_view key;
  std::string_view guid;
  std::string_view name;
};
inline constexpr PowerPlan POWER_PLANS[] = {
    {"balanced", "381b4222-f694-41f0-9685-ff5bb260df2e", "Balanced"},
    {"performance", "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c", "High performance"},
    {"power_saver", "a1841308-3541-4fab-bc81-f71556f20b4a", "Power saver"},
};

// The audio tool's marker line, or its error sentence.
Outcome run_audio_script(SystemTools& tools, AudioMode mode, std::uint32_t percent);
Outcome read_output_volume(SystemTools& tools);
Outcome set_output_volume(SystemTools& tools, std::uint32_t percent);
Outcome set_output_mute(SystemTools& tools, bool mute);
Outcome set_screen_brightness(SystemTools& tools, std::uint32_t percent);
Outcome set_windows_theme(SystemTools& tools, bool dark);

Outcome query_power_plan(SystemTools& tools);
Outcome switch_power_plan(SystemTools& tools, std::string_view key);
Outcome flush_dns_cache(SystemTools& tools);
Outcome run_ping_test(SystemTools& tools, std::string_view target);
Outcome list_audio_devices(SystemTools& tools);
Outcome query_driver_updates(SystemTools& tools);
Outcome open_allowed_app(SystemTools& tools, std::string_view app_id);

// The ping program's summary worded for the user (loss, average, verdict);
// none when no loss figure can be read.
std::optional<std::string> summarize_ping(const std::optional<std::string>& output, std::string_view target);

// At most `limit` lines (empty ones counted), each trimmed, empty ones
// then dropped.
std::vector<std::string> split_output_lines(std::string_view text, std::size_t limit);

}  // namespace tovali
