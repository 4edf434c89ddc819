// The technician's readers of files and system text: the device profile
// file (what it accepts its writer must give back unchanged), the
// snapshot's inventory and process lines, and the Linux readers of
// os-release, cpuinfo, /proc/<pid>/stat and pci.ids.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/technician/device_profile.h"
#include "core/technician/snapshot.h"
#include "fuzz_support.h"
#include "platform/linux/linux_system_info.h"
#include "platform/linux/randr_display.h"

using namespace tovali;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int which = in.ConsumeIntegralInRange(0, 2);
  const std::uint32_t clock = in.ConsumeIntegral<std::uint32_t>();
  const std::uint16_t htotal = in.ConsumeIntegral<std::uint16_t>();
  const std::uint16_t vtotal = in.ConsumeIntegral<std::uint16_t>();
  const std::string text = in.ConsumeRemainingBytesAsString();

  if (which == 0) {
    auto p = parse_device_profile(text);
    if (p.ok()) {
      auto again = parse_device_profile(serialize_device_profile_pretty(*p));
      fuzz::check(again.ok() && *again == *p, "device profile changed across write and read");
      auto compact = parse_device_profile(serialize_device_profile(*p));
      fuzz::check(compact.ok() && *compact == *p, "device profile changed across the compact form");
    }
  } else if (which == 1) {
    SystemSnapshot s;
    apply_inventory(text, s);
    (void)to_json(s);
    for (std::string_view line : split_snapshot_lines(text)) {
      (void)parse_top_process_line(line);
      (void)parse_inventory_u64(line);
    }
    (void)connect_probe_target(text);
  } else {
    (void)os_release_name(text);
    (void)cpuinfo_model(text);
    (void)pci_ids_name(text, clock & 0xffff, clock >> 16);
    std::string name;
    std::uint64_t ticks = 0, rss = 0;
    (void)parse_proc_stat(text, name, ticks, rss);
    (void)randr_refresh_hz(clock, htotal, vtotal, (clock & 1) != 0, (clock & 2) != 0);
  }
  return 0;
}
