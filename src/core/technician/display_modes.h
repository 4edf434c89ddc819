#pragma once
// Reading the displays and changing one display's resolution or refresh rate
// safely. A change is only ever made to a mode the display layer itself
// offers, and always in this order: record the current mode, let the layer
// test the new one, apply it without keeping it, read it back twice once it
// has settled, return to the recorded mode on a failed or different
// read-back, and keep the new mode only once both readings matched. Every text names the modes as
// "WxH at RHz", the earlier mode included.
//
// All of it runs on the calling (blocking-pool) thread, keeps no state
// between calls, and reaches the desktop only through DisplayApi. Two changes
// at the same time are not kept apart: a display change affects the whole
// desktop anyway.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/technician/device_profile.h"
#include "platform/display_api.h"
#include "util/result.h"

namespace tovali {

// A changed mode counts only when it still holds after this wait, and again
// after a second one: a desktop's own display daemon may put its mode back a
// moment after a change, and a read-back at once would miss that.
inline constexpr std::chrono::milliseconds kDisplaySettleWait{300};

// Enumeration bounds: devices looked at, mode entries looked at per device.
inline constexpr std::size_t kMaxDisplayDevices = 16;
inline constexpr std::size_t kMaxDisplayModes = 1024;
// How many resolution texts a display profile keeps.
inline constexpr std::size_t kMaxProfileResolutions = 24;

// The word for a display-change result code ("mode not supported by this
// display/driver" for -2, ...); "unknown display error" for 0 and any code
// without a name.
std::string_view display_change_name(std::int32_t code);

// "1920x1080 at 60Hz".
std::string describe_mode(const DisplayMode& m);

// The attached devices, in enumeration order, at most kMaxDisplayDevices
// entries looked at.
std::vector<DisplayDevice> list_display_devices(DisplayApi& api);
// The first primary device, else the first one; error when there is none.
Result<DisplayDevice> pick_target_display(DisplayApi& api);
Result<DisplayMode> read_current_display_mode(DisplayApi& api, const std::string& device);
// Offered modes without zeros and without repeats, in enumeration order.
std::vector<DisplayMode> list_display_modes(DisplayApi& api, const std::string& device);
// Distinct rates at exactly width x height, ascending.
std::vector<std::uint32_t> refresh_rates_at_resolution(const std::vector<DisplayMode>& modes, std::uint32_t width,
                                                       std::uint32_t height);

// Test, apply, read back, roll back or keep, as described above. The value
// is the success text (also "Already ..." and the kept-but-not-saved
// warning); the error's message is the failure text for the user.
Result<std::string> apply_display_mode(DisplayApi& api, const std::string& device, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t rate);

// The bodies of the set_refresh_rate and set_display_resolution actions.
// Parameters arrive already checked (rate 24 to 540; resolution in its
// accepted range). They change the target display only, and only to a mode
// it reports; the value is the success text, the error's message the
// refusal or failure text. Blocking; call from the action's job.
Result<std::string> change_refresh_rate(DisplayApi& api, std::uint32_t rate);
Result<std::string> change_display_resolution(DisplayApi& api, std::uint32_t width, std::uint32_t height);

// One profile per attached display (current mode 0x0 at 0Hz when it cannot
// be read), for the device profile and the modes query.
std::vector<DisplayProfile> list_display_profiles(DisplayApi& api);
// One line per profile.
std::vector<std::string> describe_display_modes(const std::vector<DisplayProfile>& profiles);
// The display_modes_query action: the lines joined with "\n", or the
// no-display error.
Result<std::string> display_modes_query(DisplayApi& api);

}  // namespace tovali
