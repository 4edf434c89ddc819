/*
 * Gathers facts about the computer into one profile, stores it as pretty JSON and offers it to the
 * page as commands. A build takes the snapshot, finds the data folder, reads the old file for its
 * creation time, fills the members, derives the advice lines from them and writes the file last.
 * Builds and deletes share one lock. Consent is checked in the command binding and not in the
 * build task, so whoever calls the task directly must have obtained it first.
 */
#include "core/technician/device_profile_builder.h"

#include <cerrno>
#include <mutex>

#include "core/app/app.h"
#include "core/app/dispatcher.h"
#include "core/technician/actions.h"
#include "core/technician/dispatch.h"
#include "core/technician/display_modes.h"
#include "core/technician/tools.h"
#include "util/dir_fd.h"
#include "util/files.h"
#include "util/text.h"

namespace tovali {
namespace {

// One build or delete at a time, so a delete never lands inside a build and
// is then undone by its write.
std::mutex& profile_file_lock() {
  // One mutex for the whole process, whichever App is passed in.
  static std::mutex mu;
  return mu;
}

// Compares case exactly, so callers lower the text first and write the needle in lower case.
bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// The three read-only queries, as actions without a parameter.
Result<std::string> run_profile_query(App& app, std::string_view action_id) {
  // An id the dispatcher refuses comes back as a failure value, which the build takes as no data
  // for that member.
  return dispatch_action(app, action_id, std::nullopt, app.data_dir());
}

// The stored profile through the saved-file type, which keeps a file that
// cannot be read or parsed aside instead of letting the next build replace it.
std::optional<DeviceProfile> load_stored_profile(App& app, const std::filesystem::path& folder) {
  // Passing parse_device_profile keeps the same strict checks here as in load_device_profile.
  return app.saved.device_profile.load<DeviceProfile>(app, folder, parse_device_profile);
}

}  // namespace

// The refresh rate is left at 0, so profile_adaptations skips these entries. A text that
// parse_resolution refuses still gives an entry, sized 0 by 0.
std::vector<DisplayProfile> displays_from_snapshot(const SystemSnapshot& s) {
  std::vector<DisplayProfile> out;
  for (const auto& text : s.displays) {
    auto wh = parse_resolution(text);
    out.push_back(DisplayProfile{.name = "Display",
                                 .device = "",
                                 .primary = true,
                                 .width = wh.ok() ? wh->width : 0,
                                 .height = wh.ok() ? wh->height : 0});
  }
  return out;
}

// Reads only the members of `p`, so they must be filled before the call; a fact that is missing
// simply adds no line.
std::vector<std::string> profile_adaptations(const DeviceProfile& p) {
  std::vector<std::string> lines;
  for (const auto& d : p.displays) {
    // Without a current rate there is nothing to compare, and max_element on an empty list would
    // return an end iterator that must not be dereferenced.
    if (d.supported_refresh_hz.empty() || d.refresh_hz == 0) continue;
    const auto best = *std::max_element(d.supported_refresh_hz.begin(), d.supported_refresh_hz.end());
    const std::string size = std::to_string(d.width) + "x" + std::to_string(d.height);
    const std::string cur = std::to_string(d.refresh_hz);
    // With 60 and 144 supported, a display running at 60 gets the offer of 144, and one running at
    // 144 gets the second line.
    if (d.refresh_hz < best)
      lines.push_back("Display " + size + " supports up to " + std::to_string(best) + "Hz but is running " + cur +
                      "Hz — Tovali can offer to set " + std::to_string(best) +
                      "Hz with your approval (likely FPS cap).");
    else lines.push_back("Display already at its best reported rate (" + cur + "Hz at " + size + ").");
  }
  if (p.ram_total_mb) {
    // The bounds are in MB: 8191 gets the first line, 8192 up to 32767 get none, and 32768 gets
    // the second.
    if (*p.ram_total_mb < 8192)
      lines.emplace_back("Under 8 GB RAM: startup/background apps matter most; Tovali will prioritize those checks.");
    else if (*p.ram_total_mb >= 32768)
      lines.emplace_back(
          "32 GB+ RAM: memory is unlikely to be the bottleneck; Tovali will look at CPU/GPU/thermals first.");
  }
  // The test for a zero total guards the division below.
  if (p.disk_total_mb && p.disk_free_mb && *p.disk_total_mb != 0) {
    // Wide arithmetic: free x 100 cannot overflow for any 64-bit free size.
    const auto pct = static_cast<unsigned __int128>(*p.disk_free_mb) * 100 / *p.disk_total_mb;
    // The division drops the fraction, so 99 free of 1000 gives 9 and warns, while 100 of 1000
    // gives 10 and does not. The test therefore means strictly under 10%.
    if (pct <= 9)
      lines.emplace_back("Disk under 10% free: updates and games may fail; Tovali will flag storage first.");
  }
  if (p.gpu_model) {
    const std::string g = unicode_lower(*p.gpu_model);
    // The first match wins, so a GPU name adds one line at most. An Intel name without one of
    // these three series words goes on to the later tests.
    if (contains(g, "intel") && (contains(g, "uhd") || contains(g, "iris") || contains(g, "hd graphics")))
      lines.emplace_back(
          "Integrated Intel GPU detected: gaming advice will focus on resolution/settings and checking for a discrete "
          "GPU "
          "preference.");
    else if (contains(g, "nvidia") || contains(g, "geforce") || contains(g, "rtx"))
      lines.emplace_back(
          "NVIDIA GPU detected: driver checks via NVIDIA app/GeForce; Tovali reads driver version for staleness.");
    else if (contains(g, "amd") || contains(g, "radeon"))
      lines.emplace_back(
          "AMD GPU detected: driver checks via AMD Software; Tovali reads driver version for staleness.");
  }
  if (p.power_plan) {
    const std::string plan = unicode_lower(*p.power_plan);
    if (contains(plan, "power saver") || contains(plan, "a1841308"))
      lines.emplace_back(
          "Power saver plan active: this caps performance/FPS. Tovali can switch to Balanced/Performance with "
          "approval.");
  }
  if (p.os == "windows")
    lines.emplace_back(
        "Windows tools adapted: native refresh-rate/resolution change, volume/mute, brightness (laptops), theme, power "
        "plan.");
  else if (p.os == "linux")
    lines.emplace_back(
        "Linux tools adapted for this Linux system: refresh-rate/resolution change through the X display, volume/mute "
        "through the sound server, brightness (laptops), theme through the desktop settings, power profile.");
  return lines;
}

Result<DeviceProfile> build_device_profile_task(App& app, const ProfileQueryRunner& run_query) {
  // Held until the file is written, queries included, so a delete waits for the whole build. The
  // mutex is not recursive: `run_query` must not start a build or a delete itself.
  std::lock_guard file_lock(profile_file_lock());
  // Reset only once the lock is held, so a build still waiting its turn does not wipe a cancel
  // request meant for the one running.
  app.state.cancel_requested.store(false);
  const bool on = protection_state(app.state);
  const SystemSnapshot snap = collect_system_snapshot(app, on, app.now_secs());

  // Looked up before the queries, so without a folder no query is run for a profile that could not
  // be stored.
  auto folder = app.data_dir();
  if (!folder) return fail(std::string(kNoDataFolderText));

  const auto stored = load_stored_profile(app, *folder);
  // 0 stands for no earlier creation time, whether the file is absent or lacks the key. A file
  // created at 1000 and rebuilt at 5000 keeps 1000 and gets 5000 as its update time.
  const std::uint64_t kept_created = stored ? stored->created_at_secs : 0;

  DeviceProfile p;
  p.updated_at_secs = app.now_secs();
  p.displays = list_display_profiles(*app.platform.display);
  if (p.displays.empty()) p.displays = displays_from_snapshot(snap);
  p.created_at_secs = kept_created != 0 ? kept_created : p.updated_at_secs;
  // Assigning through the base overwrites only the shared hardware facts; the times and displays
  // set above stay.
  static_cast<HardwareFacts&>(p) = snap;
  p.unavailable = snap.unavailable;
  // A failed query does not end the build: its member stays empty and the rest is still stored.
  if (auto r = run_query("audio_devices_query"); r.ok())
    p.audio_devices = split_output_lines(*r, kProfileQueryLineLimit);
  if (auto r = run_query("power_plan_query"); r.ok()) p.power_plan = *r;
  if (auto r = run_query("driver_update_query"); r.ok()) p.drivers = split_output_lines(*r, kProfileQueryLineLimit);
  for (const auto& a : kDetectableApps) {
    // The fixed Windows file, or the program the system tools would open.
    if (stat_path(std::string(a.path), Links::Follow).ok() || app.platform.system_tools->app_present(a.id))
      p.detected_apps.emplace_back(a.id);
  }
  p.detected_apps.emplace_back("settings");
  p.privacy_note = kProfilePrivacyNote;
  p.version = 1;
  p.consent = true;
  // Comes after the other facts because the rules read the displays, memory, disk, GPU, power plan
  // and system name.
  p.adaptations = profile_adaptations(p);

  // A profile that could not be stored is not reported as saved.
  if (auto w = app.saved.device_profile.save_text_to(app, *folder, serialize_device_profile_pretty(p)); !w.ok())
    return fail("Could not save the device profile: " + w.error().message);
  return p;
}

std::optional<DeviceProfile> get_device_profile(App& app) {
  auto folder = app.data_dir();
  if (!folder) return std::nullopt;
  return load_stored_profile(app, *folder);
}

Result<bool> delete_device_profile(App& app) {
  auto folder = app.data_dir();
  if (!folder) return fail(std::string(kNoDataFolderText));
  // Waits for a running build to finish its write, so the file that build stored is the one
  // removed.
  std::lock_guard file_lock(profile_file_lock());
  const auto path = *folder / kDeviceProfileFileName;
  // Nothing to delete counts as success with false, so a repeated delete is no error.
  if (!anything_at(path)) return false;
  if (auto removed = remove_path(path); !removed.ok()) return fail(removed.error().message);
  return true;
}

void bind_device_commands(Dispatcher& d) {
  d.bind("get_system_snapshot",
         [](App& app, const Args&) -> Result<Json> { return to_json(system_snapshot_task(app)); });
  d.bind("get_device_profile", [](App& app, const Args&) -> Result<Json> {
    auto p = get_device_profile(app);
    // Having no profile is a normal answer for the page, sent as JSON null and not as an error.
    return p ? to_json(*p) : Json(nullptr);
  });
  d.bind("build_device_profile", [](App& app, const Args& args) -> Result<Json> {
    // Must stay ahead of the task, which starts collecting at once and records consent as given.
    if (!args.boolean("consent")) return fail(std::string(kProfileConsentRefusal));
    TOVALI_TRY_ASSIGN(const auto p, build_device_profile_task(
                                        app, [&app](std::string_view id) { return run_profile_query(app, id); }));
    return to_json(p);
  });
  d.bind("delete_device_profile", [](App& app, const Args&) -> Result<Json> {
    TOVALI_TRY_ASSIGN(const auto r, delete_device_profile(app));
    return Json(r);
  });
}

}  // namespace tovali
