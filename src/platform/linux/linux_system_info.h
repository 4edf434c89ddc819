#pragma once
// The snapshot's readings from Linux itself: /proc, /sys, statvfs of the
// root file system, os-release and the display layer. Nothing is started.

#include <filesystem>
#include <vector>

#include "platform/display_api.h"
#include "platform/system_info.h"

namespace tovali {

struct LinuxSystemPaths {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
  std::vector<std::filesystem::path> os_release = {"/etc/os-release", "/usr/lib/os-release"};
  std::filesystem::path system_drive = "/";
  // The PCI name list, where a package installed it.
  std::vector<std::filesystem::path> pci_ids = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
};

class LinuxSystemInfo final : public SystemInfo {
 public:
  // `display` may be null: then no display is reported.
  explicit LinuxSystemInfo(DisplayApi* display, LinuxSystemPaths paths = {})
      : display_(display), paths_(std::move(paths)) {}

  std::string os_name() override { return "linux"; }
  std::uint64_t processor_count() override;
  std::optional<std::string> inventory() override;
  std::optional<std::string> top_processes() override;

 private:
  DisplayApi* display_;
  LinuxSystemPaths paths_;
};

// Pieces of the readers, exposed for tests on fixture text.
// PRETTY_NAME (else NAME and VERSION) of an os-release file; empty when none.
std::string os_release_name(std::string_view text);
// The processor name of /proc/cpuinfo; empty when none.
std::string cpuinfo_model(std::string_view text);
// Bytes to whole megabytes (1,048,576 bytes), rounded to the nearest.
std::uint64_t bytes_to_mb(unsigned __int128 bytes);
// "Vendor Device" for a PCI id pair from pci.ids text; empty when not listed.
std::string pci_ids_name(std::string_view ids, std::uint32_t vendor, std::uint32_t device);
// utime + stime (clock ticks) and resident pages of a /proc/PID/stat line,
// and its command name; false when the line does not read.
bool parse_proc_stat(std::string_view line, std::string& name, std::uint64_t& ticks, std::uint64_t& rss_pages);

}  // namespace tovali
