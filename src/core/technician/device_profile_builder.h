#pragma once
// Building, reading and deleting the stored device profile, and the page
// commands that do it. A build runs only with the user's consent: without it
// nothing is read, no program is started and no file is touched. Builds and
// deletes take one lock, so a delete is never undone by a build in flight,
// and the file is replaced atomically: whatever is read afterwards is one
// whole profile.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/technician/device_profile.h"
#include "core/technician/snapshot.h"
#include "util/result.h"

namespace tovali {

class App;
class Dispatcher;

inline constexpr std::string_view kProfilePrivacyNote =
    "Stored only on this computer in Tovali's app-data folder. No serial numbers, MAC address, hostname, username, or "
    "files. Delete anytime in Technician > Device.";
inline constexpr std::string_view kProfileConsentRefusal =
    "Device profile needs your explicit consent first. Nothing was collected or stored.";
inline constexpr std::string_view kNoDataFolderText = "App data folder unavailable";
inline constexpr std::size_t kProfileQueryLineLimit = 8;

struct DetectableApp {
  std::string_view id;
  std::string_view path;
};
// Checked in this order; "settings" is always present and has no row.
inline constexpr std::array<DetectableApp, 4> kDetectableApps = {{
    {"notepad", "C:\\Windows\\System32\\notepad.exe"},
    {"paint", "C:\\Windows\\System32\\mspaint.exe"},
    {"file_explorer", "C:\\Windows\\explorer.exe"},
    {"calculator", "C:\\Windows\\System32\\calc.exe"},
}};

// Runs one read-only technician action by id (audio_devices_query,
// power_plan_query, driver_update_query) and gives its outcome or failure
// text. Blocking.
using ProfileQueryRunner = std::function<Result<std::string>(std::string_view action_id)>;

// The adaptation lines, in rule order, from the gathered members.
std::vector<std::string> profile_adaptations(const DeviceProfile& p);
// One display entry per snapshot resolution text, for when the display
// layer lists none.
std::vector<DisplayProfile> displays_from_snapshot(const SystemSnapshot& s);

// The build job: snapshot, displays, the three queries, detected apps,
// adaptations; stores the pretty file and returns the profile.
Result<DeviceProfile> build_device_profile_task(App& app, const ProfileQueryRunner& run_query);
// The stored profile; none without a data folder or a loadable file.
std::optional<DeviceProfile> get_device_profile(App& app);
// True when a file was removed, false when there was none.
Result<bool> delete_device_profile(App& app);

// get_system_snapshot, get_device_profile, build_device_profile,
// delete_device_profile.
void bind_device_commands(Dispatcher& d);

}  // namespace tovali
