/*
 * Turns a device profile into JSON text and back, using one field table per struct for both
 * directions, so a key name or presence rule cannot differ between writer and reader. The
 * profile's table embeds the display table for its list of displays. Text goes through a UTF-8
 * check, the strict parser and then the table reader, and the first fault ends the read with an
 * error. Loading from a folder turns that error into an empty optional.
 */
#include "core/technician/device_profile.h"

#include "util/files.h"
#include "util/record_fields.h"
#include "util/text.h"

namespace tovali {
namespace {

// Every key may be missing and keeps its empty value; a present one must
// have exactly its type (null only where the member is optional). Only the
// object form is read.
const RecordFields<DisplayProfile>& display_fields() {
  constexpr auto D = RecordReader::Presence::Defaulted;
  // Built once, on first use, and shared by reference afterwards; C++ makes this initialisation
  // thread-safe.
  static const RecordFields<DisplayProfile> f{"DisplayProfile",
                                              {
                                                  {"name", &DisplayProfile::name, D},
                                                  {"device", &DisplayProfile::device, D},
                                                  {"primary", &DisplayProfile::primary, D},
                                                  {"width", &DisplayProfile::width, D},
                                                  {"height", &DisplayProfile::height, D},
                                                  {"refreshHz", &DisplayProfile::refresh_hz, D},
                                                  {"supportedRefreshHz", &DisplayProfile::supported_refresh_hz, D},
                                                  {"supportedResolutions", &DisplayProfile::supported_resolutions, D},
                                              },
                                              RecordReader::Form::Object};
  return f;
}

// A member added to DeviceProfile needs a row here, or it is neither written nor read back.
// Marking that row D lets files stored before the key existed still load.
const RecordFields<DeviceProfile>& profile_fields() {
  constexpr auto D = RecordReader::Presence::Defaulted;
  // The displays row calls display_fields() while this table is being built, so the inner table is
  // complete before the outer one uses it.
  static const RecordFields<DeviceProfile> f{
      "DeviceProfile",
      {
          {"version", &DeviceProfile::version, D},
          {"createdAtSecs", &DeviceProfile::created_at_secs, D},
          {"updatedAtSecs", &DeviceProfile::updated_at_secs, D},
          {"consent", &DeviceProfile::consent, D},
          {"os", &DeviceProfile::os, D},
          {"osVersion", &DeviceProfile::os_version},
          {"cpuModel", &DeviceProfile::cpu_model},
          {"cpuCores", &DeviceProfile::cpu_cores},
          {"ramTotalMb", &DeviceProfile::ram_total_mb},
          {"diskTotalMb", &DeviceProfile::disk_total_mb},
          {"diskFreeMb", &DeviceProfile::disk_free_mb},
          {"gpuModel", &DeviceProfile::gpu_model},
          {"displays", record_list(&DeviceProfile::displays, display_fields()), D},
          {"audioDevices", &DeviceProfile::audio_devices, D},
          {"powerPlan", &DeviceProfile::power_plan},
          {"drivers", &DeviceProfile::drivers, D},
          {"detectedApps", &DeviceProfile::detected_apps, D},
          {"adaptations", &DeviceProfile::adaptations, D},
          {"unavailable", &DeviceProfile::unavailable, D},
          {"privacyNote", &DeviceProfile::privacy_note, D},
      },
      RecordReader::Form::Object};
  return f;
}

}  // namespace

Json to_json(const DisplayProfile& d) { return display_fields().to_json(d); }
Json to_json(const DeviceProfile& p) { return profile_fields().to_json(p); }

// Both text forms go through the same to_json, so they differ in white space alone.
std::string serialize_device_profile(const DeviceProfile& p) { return to_compact_json(to_json(p)); }
std::string serialize_device_profile_pretty(const DeviceProfile& p) { return to_pretty_json(to_json(p)); }

// These two take JSON that is already parsed, so faults of the text itself, such as a repeated
// key, must have been caught before.
Result<DisplayProfile> deserialize_display_profile(const Json& v) { return display_fields().read(v); }
Result<DeviceProfile> deserialize_device_profile(const Json& v) { return profile_fields().read(v); }

Result<DeviceProfile> parse_device_profile(std::string_view text) {
  // Comes before parsing, so bad bytes get an error of their own and do not reach the parser.
  if (!is_valid_utf8(text)) return fail("not UTF-8");
  // The strict parser refuses a byte-order mark, a repeated key and anything
  // after the value but white space.
  TOVALI_TRY_ASSIGN(const Json parsed, parse_json(text));
  return deserialize_device_profile(parsed);
}

// Only reads: a faulty file stays where it is, unlike in the builder's loader, which keeps such a
// file aside.
std::optional<DeviceProfile> load_device_profile(const std::filesystem::path& folder) {
  auto bytes = read_file(folder / kDeviceProfileFileName);
  if (!bytes) return std::nullopt;
  auto p = parse_device_profile(*bytes);
  if (!p.ok()) return std::nullopt;
  return std::move(p).value();
}

}  // namespace tovali
