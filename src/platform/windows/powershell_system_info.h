#pragma once
// The snapshot's readings on Windows: two PowerShell scripts under the
// timed runner, answered in the inventory's own text form; the processor
// count is the machine's logical processors.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "platform/system_info.h"

namespace tovali {

inline constexpr std::uint64_t kSnapshotScriptTimeoutMs = 8000;

// The two scripts, byte for byte.
extern const std::string_view kSnapshotInventoryScript;
extern const std::string_view kTopProcessesScript;

class PowerShellSystemInfo final : public SystemInfo {
 public:
  explicit PowerShellSystemInfo(ProcessRunner& runner) : runner_(runner) {}
  std::string os_name() override { return "windows"; }
  std::uint64_t processor_count() override;
  std::optional<std::string> inventory() override;
  std::optional<std::string> top_processes() override;

 private:
  ProcessRunner& runner_;
};

}  // namespace tovali
