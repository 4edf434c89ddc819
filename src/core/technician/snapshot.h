#pragma once
// The technician's read-only picture of the computer at one moment. Every
// reading may fail: one that cannot be taken stays empty (null in JSON) and
// is never estimated; the snapshot itself always comes back. The readings
// come from the SystemInfo the host chose (the Linux desktop's, or the
// PowerShell form of platform/windows), parsed here from the inventory's
// "key=value" text, so every platform is read by the same rules.
//
// A cancel only shortens a snapshot at two checks, before the process list
// and before the connect probe; a cancelled snapshot is still returned whole,
// with `cancelled` set.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/technician/hardware_facts.h"
#include "platform/connect_probe.h"
#include "platform/system_info.h"
#include "util/json.h"

namespace tovali {

class App;
struct AppState;

struct TopProcess {
  std::string name;
  std::optional<double> cpu;        // processor seconds since start
  std::optional<double> memory_mb;  // working set
  bool operator==(const TopProcess&) const = default;
};

// Beside the machine's facts (os to gpu_model), the readings of the moment;
// the JSON form sets each one among the facts.
struct SystemSnapshot : HardwareFacts {
  std::uint64_t collected_at_secs = 0;
  std::optional<std::uint64_t> ram_used_mb;
  std::optional<std::uint64_t> uptime_secs;
  std::vector<std::string> displays;  // none or one "WIDTHxHEIGHT"
  std::vector<TopProcess> top_processes;
  std::optional<std::uint64_t> network_connect_ms;
  bool protection_on = false;
  std::vector<std::string> unavailable;
  bool cancelled = false;
  bool operator==(const SystemSnapshot&) const = default;
};

inline constexpr std::chrono::seconds kConnectProbeTimeout{3};
inline constexpr std::uint16_t kConnectProbeDefaultPort = 443;

inline constexpr std::string_view kUnavailableGpuText =
    "GPU temperature / VRAM use / clock speeds: not available in Phase 1";
inline constexpr std::string_view kUnavailableCpuTempText = "CPU temperature: not available in Phase 1";
inline constexpr std::string_view kUnavailableNetworkText =
    "Network connect time to Tovali server: could not measure (offline or blocked)";

// Every member in declaration order; empty optionals and non-finite floats
// as null.
Json to_json(const TopProcess& p);
Json to_json(const SystemSnapshot& s);
// The snapshot's `cpuCores` value.
Json serialize_snapshot_cpu_cores(const std::optional<std::uint64_t>& cores);

// An inventory number: ASCII digits with at most one leading "+", within
// the unsigned 64-bit range; anything else is none.
std::optional<std::uint64_t> parse_inventory_u64(std::string_view value);
// Fills the inventory members of `s` from the inventory's output text.
void apply_inventory(std::string_view output, SystemSnapshot& s);
// "name|cpu|memory" (further parts ignored); none for fewer than 3 parts.
std::optional<TopProcess> parse_top_process_line(std::string_view line);
// Lines end at "\n"; a "\r" before it is dropped.
std::vector<std::string_view> split_snapshot_lines(std::string_view text);

struct ProbeTarget {
  std::string host;
  std::uint16_t port = kConnectProbeDefaultPort;
  bool operator==(const ProbeTarget&) const = default;
};
// The AI backend's host, and the port its address names (443 when it names
// none, as for every https:// address without one). Empty host when the
// address has none.
ProbeTarget connect_probe_target(std::string_view ai_backend_base_url);

struct SnapshotSources {
  SystemInfo& info;
  ConnectProbe& probe;
  ProbeTarget target;
};

// Collects one snapshot. Reads `cancel` (never clears it). Never fails.
SystemSnapshot collect_system_snapshot(SnapshotSources& sources, const std::atomic<bool>& cancel, bool protection_on,
                                       std::uint64_t collected_at_secs);

// The watcher is switched on in the settings and its thread runs. The two
// field locks are taken one after the other, never nested.
bool protection_state(AppState& state);
// collect_system_snapshot with the application's sources and cancel flag;
// the caller clears the flag first when it starts a job of its own.
SystemSnapshot collect_system_snapshot(App& app, bool protection_on, std::uint64_t collected_at_secs);
// The get_system_snapshot job: clears the cancel flag, then collects.
SystemSnapshot system_snapshot_task(App& app);

}  // namespace tovali
