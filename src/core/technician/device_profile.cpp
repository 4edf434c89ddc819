#include "core/technician/device_profile.h"

#include "core/technician/snapshot.h"
#include "util/files.h"
#include "util/text.h"

namespace tovali {
namespace {

// Reads the members of one JSON object by name. A member that is missing
// keeps the caller's empty value; one that is present must have exactly its
// type (null only where the member is optional). The first fault is kept and
// every later read is skipped.
class MemberReader {
 public:
  MemberReader(const Json& v, std::string_view record) : v_(v) {
    if (!v.is_object()) fault(std::string(record) + " is " + describe_json_value(v) + ", not an object");
  }

  void u32(const char* key, std::uint32_t& out) {
    if (auto* m = member(key)) out = check(key, json_to_u32(*m));
  }
  void u64(const char* key, std::uint64_t& out) {
    if (auto* m = member(key)) out = check(key, json_to_u64(*m));
  }
  void opt_u64(const char* key, std::optional<std::uint64_t>& out) {
    if (auto* m = member(key); m && !m->is_null()) out = check(key, json_to_u64(*m));
  }
  void boolean(const char* key, bool& out) {
    if (auto* m = member(key)) out = check(key, json_to_bool(*m));
  }
  void text(const char* key, std::string& out) {
    if (auto* m = member(key)) out = check(key, json_to_string(*m));
  }
  void opt_text(const char* key, std::optional<std::string>& out) {
    if (auto* m = member(key); m && !m->is_null()) out = check(key, json_to_string(*m));
  }
  void texts(const char* key, std::vector<std::string>& out) {
    if (auto* m = member(key)) out = check(key, json_to_string_list(*m));
  }
  void u32_list(const char* key, std::vector<std::uint32_t>& out) {
    auto* m = member(key);
    if (!m) return;
    if (!m->is_array()) return fault(std::string(key) + ": not an array");
    for (const auto& e : *m) {
      out.push_back(check(key, json_to_u32(e)));
      if (error_) return;
    }
  }
  template <class T, class F>
  void records(const char* key, std::vector<T>& out, F read_one) {
    auto* m = member(key);
    if (!m) return;
    if (!m->is_array()) return fault(std::string(key) + ": not an array");
    for (const auto& e : *m) {
      auto r = read_one(e);
      if (!r.ok()) return fault(std::string(key) + ": " + r.error().message);
      out.push_back(std::move(r).value());
    }
  }

  Result<void> finish() {
    if (error_) return fail(*error_);
    return ok();
  }

 private:
  const Json* member(const char* key) {
    if (error_) return nullptr;
    auto it = v_.find(key);
    return it == v_.end() ? nullptr : &*it;
  }
  template <class T>
  T check(const char* key, Result<T> r) {
    if (r.ok()) return std::move(r).value();
    fault(std::string(key) + ": " + r.error().message);
    return T{};
  }
  void fault(std::string why) {
    if (!error_) error_ = std::move(why);
  }

  const Json& v_;
  std::optional<std::string> error_;
};

}  // namespace

Json to_json(const DisplayProfile& d) {
  Json j = Json::object();
  j["name"] = d.name;
  j["device"] = d.device;
  j["primary"] = d.primary;
  j["width"] = d.width;
  j["height"] = d.height;
  j["refreshHz"] = d.refresh_hz;
  j["supportedRefreshHz"] = d.supported_refresh_hz;
  j["supportedResolutions"] = d.supported_resolutions;
  return j;
}

Json to_json(const DeviceProfile& p) {
  Json j = Json::object();
  j["version"] = p.version;
  j["createdAtSecs"] = p.created_at_secs;
  j["updatedAtSecs"] = p.updated_at_secs;
  j["consent"] = p.consent;
  j["os"] = p.os;
  j["osVersion"] = json_or_null(p.os_version);
  j["cpuModel"] = json_or_null(p.cpu_model);
  j["cpuCores"] = serialize_snapshot_cpu_cores(p.cpu_cores);
  j["ramTotalMb"] = json_or_null(p.ram_total_mb);
  j["diskTotalMb"] = json_or_null(p.disk_total_mb);
  j["diskFreeMb"] = json_or_null(p.disk_free_mb);
  j["gpuModel"] = json_or_null(p.gpu_model);
  Json displays = Json::array();
  for (const auto& d : p.displays) displays.push_back(to_json(d));
  j["displays"] = std::move(displays);
  j["audioDevices"] = p.audio_devices;
  j["powerPlan"] = json_or_null(p.power_plan);
  j["drivers"] = p.drivers;
  j["detectedApps"] = p.detected_apps;
  j["adaptations"] = p.adaptations;
  j["unavailable"] = p.unavailable;
  j["privacyNote"] = p.privacy_note;
  return j;
}

std::string serialize_device_profile(const DeviceProfile& p) { return to_compact_json(to_json(p)); }
std::string serialize_device_profile_pretty(const DeviceProfile& p) { return to_pretty_json(to_json(p)); }

Result<DisplayProfile> deserialize_display_profile(const Json& v) {
  DisplayProfile d;
  MemberReader r(v, "display");
  r.text("name", d.name);
  r.text("device", d.device);
  r.boolean("primary", d.primary);
  r.u32("width", d.width);
  r.u32("height", d.height);
  r.u32("refreshHz", d.refresh_hz);
  r.u32_list("supportedRefreshHz", d.supported_refresh_hz);
  r.texts("supportedResolutions", d.supported_resolutions);
  TOVALI_TRY(r.finish());
  return d;
}

Result<DeviceProfile> deserialize_device_profile(const Json& v) {
  DeviceProfile p;
  MemberReader r(v, "profile");
  r.u32("version", p.version);
  r.u64("createdAtSecs", p.created_at_secs);
  r.u64("updatedAtSecs", p.updated_at_secs);
  r.boolean("consent", p.consent);
  r.text("os", p.os);
  r.opt_text("osVersion", p.os_version);
  r.opt_text("cpuModel", p.cpu_model);
  r.opt_u64("cpuCores", p.cpu_cores);
  r.opt_u64("ramTotalMb", p.ram_total_mb);
  r.opt_u64("diskTotalMb", p.disk_total_mb);
  r.opt_u64("diskFreeMb", p.disk_free_mb);
  r.opt_text("gpuModel", p.gpu_model);
  r.records("displays", p.displays, deserialize_display_profile);
  r.texts("audioDevices", p.audio_devices);
  r.opt_text("powerPlan", p.power_plan);
  r.texts("drivers", p.drivers);
  r.texts("detectedApps", p.detected_apps);
  r.texts("adaptations", p.adaptations);
  r.texts("unavailable", p.unavailable);
  r.text("privacyNote", p.privacy_note);
  TOVALI_TRY(r.finish());
  return p;
}

Result<DeviceProfile> parse_device_profile(std::string_view text) {
  if (!is_valid_utf8(text)) return fail("not UTF-8");
  // The strict parser refuses a byte-order mark, a repeated key and anything
  // after the value but white space.
  auto parsed = parse_json(text);
  if (!parsed.ok()) return parsed.error();
  return deserialize_device_profile(*parsed);
}

std::optional<DeviceProfile> load_device_profile(const std::filesystem::path& folder) {
  auto bytes = read_file(folder / kDeviceProfileFileName);
  if (!bytes) return std::nullopt;
  auto p = parse_device_profile(*bytes);
  if (!p.ok()) return std::nullopt;
  return std::move(p).value();
}

}  // namespace tovali
