/*
 * Turns the raw text a host reports about itself into one SystemSnapshot and its JSON form.
 * system_snapshot_task clears the shared cancel flag, reads the protection state and calls the App
 * overload, which binds the platform's sources for the overload that collects. That one applies
 * the inventory, then the process list, then times a connection to the AI backend, and reads the
 * cancel flag between these steps. The parsers answer unreadable text with an empty optional, so
 * one bad reading costs its own field and not the snapshot.
 */
#include "core/technician/snapshot.h"

#include <charconv>
#include <cmath>
#include <map>

#include "core/app/app.h"
#include "core/app/config.h"
#include "util/text.h"

namespace tovali {
namespace {

// JSON has no form for infinity or NaN, and parse_float can return both, so they become null here.
Json opt_float(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) return Json(nullptr);
  return Json(*v);
}

// A decimal float as the process lines carry it: sign, digits with an
// optional fraction, optional exponent, or inf / infinity / nan in any case.
// No blanks anywhere.
std::optional<double> parse_float(std::string_view s) {
  // The sign is taken off by hand because from_chars refuses a leading "+"; it is put back on the
  // result at the end.
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  const std::string lower = ascii_lower(body);
  if (lower == "inf" || lower == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
  if (lower == "nan") return std::nan("");
  // Digits on both sides of the point share one count, so "5." and ".5" pass while "." alone is
  // refused.
  std::size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // from_chars ignores the locale (a GTK host may set one with a decimal comma).
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  // from_chars leaves v unwritten on a range error, so the value has to be chosen here.
  if (ec == std::errc::result_out_of_range) {
    // Too large gives infinity and too small zero, as a correctly rounded reading would.
    const bool tiny = body.find_first_of("eE") != std::string_view::npos &&
                      body.substr(body.find_first_of("eE") + 1).starts_with('-');
    v = tiny ? 0.0 : HUGE_VAL;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

}  // namespace

Json serialize_snapshot_cpu_cores(const std::optional<std::uint64_t>& cores) { return json_or_null(cores); }

Json to_json(const TopProcess& p) {
  Json j = Json::object();
  j["name"] = p.name;
  j["cpu"] = opt_float(p.cpu);
  j["memoryMb"] = opt_float(p.memory_mb);
  return j;
}

Json to_json(const SystemSnapshot& s) {
  Json j = Json::object();
  j["collectedAtSecs"] = s.collected_at_secs;
  j["os"] = s.os;
  j["osVersion"] = json_or_null(s.os_version);
  j["cpuModel"] = json_or_null(s.cpu_model);
  j["cpuCores"] = serialize_snapshot_cpu_cores(s.cpu_cores);
  j["ramTotalMb"] = json_or_null(s.ram_total_mb);
  j["ramUsedMb"] = json_or_null(s.ram_used_mb);
  j["diskTotalMb"] = json_or_null(s.disk_total_mb);
  j["diskFreeMb"] = json_or_null(s.disk_free_mb);
  j["uptimeSecs"] = json_or_null(s.uptime_secs);
  j["gpuModel"] = json_or_null(s.gpu_model);
  j["displays"] = s.displays;
  // Built as an array from the start, so a snapshot without processes gives [] and not null.
  Json procs = Json::array();
  for (const auto& p : s.top_processes) procs.push_back(to_json(p));
  j["topProcesses"] = std::move(procs);
  j["networkConnectMs"] = json_or_null(s.network_connect_ms);
  j["protectionOn"] = s.protection_on;
  j["unavailable"] = s.unavailable;
  j["cancelled"] = s.cancelled;
  return j;
}

std::optional<std::uint64_t> parse_inventory_u64(std::string_view value) {
  if (!value.empty() && value[0] == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With v at
    // 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and passes; for a 6 the
    // bound drops to 1844674407370955160 and the number is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::vector<std::string_view> split_snapshot_lines(std::string_view text) { return split_lines(text); }

void apply_inventory(std::string_view output, SystemSnapshot& s) {
  std::map<std::string, std::string, std::less<>> values;
  for (auto line : split_snapshot_lines(output)) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Only the first "=" splits, so a value may contain more of them. A key that comes twice keeps
    // its last value.
    values[trim_unicode(line.substr(0, eq))] = trim_unicode(line.substr(eq + 1));
  }
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  auto number = [&](std::string_view key) -> std::optional<std::uint64_t> {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return parse_inventory_u64(it->second);
  };
  // Each of these members is assigned whether or not its key came, so a missing key resets it to
  // none. A text key with nothing after "=" gives an empty string instead.
  s.os_version = text("osVersion");
  s.cpu_model = text("cpu");
  s.gpu_model = text("gpu");
  s.ram_total_mb = number("ramTotalMB");
  s.ram_used_mb = number("ramUsedMB");
  s.disk_total_mb = number("diskTotalMB");
  s.disk_free_mb = number("diskFreeMB");
  s.uptime_secs = number("uptimeSecs");
  s.displays.clear();
  // A value that starts with "x" has no width in front of it and is left out.
  if (auto d = text("display"); d && !d->starts_with('x')) s.displays.push_back(*d);
}

std::optional<TopProcess> parse_top_process_line(std::string_view line) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Empty parts are kept, so "code|12.5|" still has three parts: the process is listed with cpu
  // 12.5 and no memory figure. A number that cannot be read empties its own field and does not
  // drop the line.
  while (true) {
    auto bar = line.find('|', start);
    parts.push_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  if (parts.size() < 3) return std::nullopt;
  return TopProcess{.name = std::string(parts[0]), .cpu = parse_float(parts[1]), .memory_mb = parse_float(parts[2])};
}

ProbeTarget connect_probe_target(std::string_view url) {
  ProbeTarget t;
  std::string origin = url_origin(url);  // "scheme://host[:port]", lower case
  auto sep = origin.find("://");
  if (sep == std::string::npos) return t;
  std::string_view authority = std::string_view(origin).substr(sep + 3);
  std::string_view port;
  // An IPv6 host has colons of its own, so the port is looked for only after the closing bracket:
  // "[::1]:8443" gives host "::1" and port 8443.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return t;
    t.host = std::string(authority.substr(1, close - 1));
    if (authority.substr(close + 1).starts_with(':')) port = authority.substr(close + 2);
  } else {
    auto colon = authority.rfind(':');
    t.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (!port.empty()) {
    std::uint16_t p = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    // A port that is not a number, is 0 or does not fit 16 bits, such as 70000, leaves the default
    // in place.
    if (ec == std::errc() && end == port.data() + port.size() && p != 0) t.port = p;
  }
  return t;
}

SystemSnapshot collect_system_snapshot(SnapshotSources& src, const std::atomic<bool>& cancel, bool protection_on,
                                       std::uint64_t collected_at_secs) {
  SystemSnapshot s;
  s.os = src.info.os_name();
  s.collected_at_secs = collected_at_secs;
  s.protection_on = protection_on;
  // A count of 0 is taken as unknown and leaves the field empty.
  if (auto n = src.info.processor_count(); n != 0) s.cpu_cores = n;
  s.unavailable = {std::string(kUnavailableGpuText), std::string(kUnavailableCpuTempText)};

  // Runs even when a cancel is already set, so a cancelled snapshot still carries the inventory
  // facts.
  if (auto inv = src.info.inventory()) apply_inventory(*inv, s);

  if (!cancel.load()) {
    if (auto out = src.info.top_processes()) {
      for (auto line : split_snapshot_lines(*out))
        if (auto p = parse_top_process_line(line)) s.top_processes.push_back(std::move(*p));
    }
  }

  // Read once, so the stored flag and the early return cannot disagree. A cancel that arrives
  // during the probe is not recorded.
  s.cancelled = cancel.load();
  if (s.cancelled) return s;

  // Without an AI backend address nothing is probed, and nothing says the
  // user is offline.
  if (src.target.host.empty()) return s;
  if (auto ms = src.probe.connect_ms(src.target.host, src.target.port, kConnectProbeTimeout))
    s.network_connect_ms = *ms;
  else s.unavailable.emplace_back(kUnavailableNetworkText);
  return s;
}

bool protection_state(AppState& state) {
  // The lambda returns a plain bool, so nothing refers to the settings once with() is done.
  const bool enabled = state.settings.with([](Settings& s) { return s.watcher_enabled; });
  if (!enabled) return false;
  return state.watcher_running.copy();
}

SystemSnapshot collect_system_snapshot(App& app, bool protection_on, std::uint64_t collected_at_secs) {
  // Both platform pointers are dereferenced unchecked and must be set before a snapshot is asked
  // for.
  SnapshotSources sources{*app.platform.system_info, *app.platform.connect_probe,
                          connect_probe_target(app.config.ai_backend_base_url)};
  return collect_system_snapshot(sources, app.state.cancel_requested, protection_on, collected_at_secs);
}

SystemSnapshot system_snapshot_task(App& app) {
  // Has to come before collecting: a flag left over from an earlier job would cut this snapshot
  // short.
  app.state.cancel_requested.store(false);
  const bool on = protection_state(app.state);
  return collect_system_snapshot(app, on, app.now_secs());
}

}  // namespace tovali
