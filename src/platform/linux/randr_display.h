#pragma once
// Displays through the X server's RandR extension (protocol 1.2 or later),
// spoken over XCB: each call opens its own connection, so calls from any
// thread never share Xlib state or its process-wide error handler.
//
// Devices are the RandR outputs, in the server's order; an output is
// attached while a CRTC drives it. Modes are the output's modes, the rate
// rounded to whole hertz from the mode's timings. A test checks that the
// output offers the mode and that the screen can hold it; a change sets the
// output's CRTC to that mode at its place and rotation, growing the screen
// first or shrinking it afterwards to the bounding box of all CRTCs. The X
// server keeps a mode for its session and nothing beyond it, so keeping a
// mode is the change itself. Without a reachable X server (no DISPLAY, a
// Wayland session without Xwayland) there are no devices.

#include <optional>
#include <string>

#include "platform/display_api.h"

namespace tovali {

class RandrDisplayApi final : public DisplayApi {
 public:
  // None: the display named by $DISPLAY, read at each call.
  explicit RandrDisplayApi(std::optional<std::string> display_name = std::nullopt)
      : display_name_(std::move(display_name)) {}

  PlatformForm form() const override { return PlatformForm::Linux; }
  std::vector<DisplayDevice> devices() override;
  std::optional<DisplayMode> current_mode(const std::string& device) override;
  std::vector<DisplayMode> modes(const std::string& device) override;
  std::int32_t change_mode(const std::string& device, const DisplayMode& mode, DisplayChange how) override;

 private:
  std::optional<std::string> display_name_;
};

// Whole hertz of a mode's timings (0 when they are unknown).
std::uint32_t randr_refresh_hz(std::uint32_t dot_clock, std::uint16_t htotal, std::uint16_t vtotal, bool doublescan,
                               bool interlace);

}  // namespace tovali
