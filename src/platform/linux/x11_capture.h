#pragma once
// A screenshot of an X display's whole root window (every monitor of the
// desktop), scaled to at most 1280 pixels wide and saved as a JPEG file.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/system_tools.h"

namespace tovali {

inline constexpr int kCaptureMaxWidth = 1280;

// `display`: an X display name; none for $DISPLAY. Prints the capture
// markers. Blocks for one round trip to the X server.
ToolOutput capture_x11_to_jpeg(const std::optional<std::string>& display, const std::filesystem::path& jpeg_path);

// The picture's size after scaling: (w, h) when w <= 1280, else 1280 wide
// with the height scaled alike, both rounded half to even, at least 1.
std::pair<int, int> capture_scaled_size(int width, int height);

}  // namespace tovali
