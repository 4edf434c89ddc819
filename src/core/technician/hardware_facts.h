#pragma once
// What the technician knows of the machine itself: each snapshot reads it,
// and a device profile keeps the facts of the snapshot it was built from.

#include <cstdint>
#include <optional>
#include <string>

namespace tovali {

struct HardwareFacts {
  std::string os;
  std::optional<std::string> os_version;
  std::optional<std::string> cpu_model;
  std::optional<std::uint64_t> cpu_cores;
  std::optional<std::uint64_t> ram_total_mb;
  std::optional<std::uint64_t> disk_total_mb;
  std::optional<std::uint64_t> disk_free_mb;
  std::optional<std::string> gpu_model;

  bool operator==(const HardwareFacts&) const = default;
};

}  // namespace tovali
