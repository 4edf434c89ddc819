#pragma once
// One screenshot with the user's consent, returned to the page as a JPEG
// data URL for preview; the temporary file it passes through is deleted on
// every path once the capture has run.

#include <cstdint>
#include <filesystem>
#include <string>

#include "util/json.h"
#include "util/result.h"
#include "util/text.h"

namespace tovali {

class App;

inline constexpr std::uint64_t kMinCaptureBytes = 100;
inline constexpr std::uint64_t kMaxCaptureBytes = 1'500'000;
inline constexpr std::string_view kCaptureNote =
    "Screen captured and resized. Preview it before sending — nothing is sent yet.";

struct ScreenCapture {
  std::string image_data_url;
  std::string note;
  std::uint64_t bytes = 0;
};
Json to_json(const ScreenCapture& c);

// The whole task; call on a blocking-pool thread. The file lies in a folder
// of its own (mode 0700) below the user's temporary folder, named
// "tovali-screen-<pid>-<ms>.jpg"; folder and file are removed before it
// returns.
Result<ScreenCapture> capture_screen_task(App& app, bool consent);

}  // namespace tovali
