#pragma once
// Read-only readings of this computer for the technician's snapshot. An
// implementation answers in the inventory's own text form, so one parser
// serves every platform:
//   inventory():     "key=value" lines with the keys osVersion, cpu,
//                    ramTotalMB, ramUsedMB, diskTotalMB, diskFreeMB,
//                    uptimeSecs, gpu, display (megabytes of 1,048,576 bytes;
//                    display as WIDTHxHEIGHT); a reading it cannot take is
//                    left out, never estimated;
//   top_processes(): up to five "name|cpuSeconds|workingSetMB" lines, most
//                    processor time first.
// Every call blocks (it may run a child process with its own time limit)
// and may be made from any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace tovali {

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // The snapshot's `os` member: "windows", "linux".
  virtual std::string os_name() = 0;
  // Logical processors; 0 when unknown.
  virtual std::uint64_t processor_count() = 0;
  // None when nothing could be read at all.
  virtual std::optional<std::string> inventory() = 0;
  virtual std::optional<std::string> top_processes() = 0;
};

// The App's own default until the host picks its desktop's readings: nothing
// can be read. The os is the one this build runs on.
class UnavailableSystemInfo final : public SystemInfo {
 public:
  std::string os_name() override { return "linux"; }
  std::uint64_t processor_count() override { return 0; }
  std::optional<std::string> inventory() override { return std::nullopt; }
  std::optional<std::string> top_processes() override { return std::nullopt; }
};

}  // namespace tovali
