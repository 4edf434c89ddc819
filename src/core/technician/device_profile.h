#pragma once
// The stored description of this computer and its displays, and the file
// "device-profile.json" that holds it. The reader is lenient about keys
// (missing ones take their empty value, unknown ones are skipped) and strict
// about shapes: any fault at all means there is no profile.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/technician/hardware_facts.h"
#include "util/json.h"
#include "util/result.h"

namespace tovali {

inline constexpr std::string_view kDeviceProfileFileName = "device-profile.json";

struct DisplayProfile {
  std::string name;    // the adapter that drives the display
  std::string device;  // the display layer's device name
  bool primary = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_hz = 0;  // 0 when unknown
  std::vector<std::uint32_t> supported_refresh_hz;
  std::vector<std::string> supported_resolutions;

  bool operator==(const DisplayProfile&) const = default;
};

// The machine's facts (os to gpu_model) are those of the snapshot the
// profile was built from.
struct DeviceProfile : HardwareFacts {
  std::uint32_t version = 0;
  std::uint64_t created_at_secs = 0;
  std::uint64_t updated_at_secs = 0;
  bool consent = false;
  std::vector<DisplayProfile> displays;
  std::vector<std::string> audio_devices;
  std::optional<std::string> power_plan;
  std::vector<std::string> drivers;
  std::vector<std::string> detected_apps;
  std::vector<std::string> adaptations;
  std::vector<std::string> unavailable;
  std::string privacy_note;

  bool operator==(const DeviceProfile&) const = default;
};

// Every member, always, in declaration order; empty optionals as null.
Json to_json(const DisplayProfile& d);
Json to_json(const DeviceProfile& p);
// The reply form (no white space) and the file form (two-space indent, no
// trailing line break).
std::string serialize_device_profile(const DeviceProfile& p);
std::string serialize_device_profile_pretty(const DeviceProfile& p);

// The readers behind load_device_profile; the error's message says what was
// wrong (for tests only: callers drop it).
Result<DisplayProfile> deserialize_display_profile(const Json& v);
Result<DeviceProfile> deserialize_device_profile(const Json& v);
// The whole file text: exactly one JSON value, white space around it only.
Result<DeviceProfile> parse_device_profile(std::string_view text);

// "device-profile.json" in `folder`; none for a missing, unreadable or
// malformed file. Never fails.
std::optional<DeviceProfile> load_device_profile(const std::filesystem::path& folder);

}  // namespace tovali
