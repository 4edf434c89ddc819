// The Linux inventory from a fixture of /proc, /sys, os-release and the PCI
// name list: each key from its own source, in its order, and nothing made up
// for a source that is missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/fake_display.h"
#include "platform/linux/linux_system_info.h"
#include "support/temp_dir.h"

namespace tovali {
namespace {

// A machine made of files in a temporary directory. A source that a test does not write is simply
// missing, which is how the fallback cases are set up.
struct Machine {
  test::TempDir dir;
  // The drive path is one that is never created, which keeps disk figures, different on each host,
  // out of the exact texts compared below.
  LinuxSystemPaths paths() const {
    return LinuxSystemPaths{.proc = dir / "proc",
                            .sys = dir / "sys",
                            .os_release = {dir / "etc/os-release", dir / "usr/os-release"},
                            .system_drive = dir / "no-such-drive",
                            .pci_ids = {dir / "pci.ids"}};
  }
  // Writes one PCI device as sysfs shows it, each value in its own file with a newline. An empty
  // `boot_vga` leaves that file out, which is not the same as writing "0".
  void gpu(std::string_view slot, std::string_view cls, std::string_view vendor, std::string_view device,
           std::string_view boot_vga) const {
    const std::string base = "sys/bus/pci/devices/" + std::string(slot) + "/";
    dir.write(base + "class", std::string(cls) + "\n");
    dir.write(base + "vendor", std::string(vendor) + "\n");
    dir.write(base + "device", std::string(device) + "\n");
    if (!boot_vga.empty()) dir.write(base + "boot_vga", std::string(boot_vga) + "\n");
  }
};

TEST(LinuxInventory, EachKeyFromItsSource) {
  Machine m;
  m.dir.write("usr/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\n");
  m.dir.write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
  m.dir.write("proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU @ 3.00GHz\n");
  // Used memory is total less available: (16384000 - 8192000) / 1024 = 8000 MB. Taking MemFree
  // instead would give 15000.
  m.dir.write("proc/meminfo",
              "MemTotal:       16384000 kB\nMemFree:         1024000 kB\nMemAvailable:    8192000 kB\n");
  // The expected 12346 shows that the fraction is rounded, not cut off.
  m.dir.write("proc/uptime", "12345.67 99999.00\n");
  m.gpu("0000:00:02.0", "0x030000", "0x8086", "0x46a6", "0");
  m.gpu("0000:01:00.0", "0x030200", "0x10de", "0x25a0", "1");  // the one booted on
  m.gpu("0000:00:1f.3", "0x040300", "0x8086", "0x51c8", "");   // audio, not display
  FakeDisplayApi display;
  // The expected size is that of DP-1. HDMI-1 differs from it in the flag before the mode, and
  // DP-2 in the last argument.
  display.add_display("HDMI-1", "card0", false, DisplayMode{1920, 1080, 60}, {});
  display.add_display("DP-1", "card0", true, DisplayMode{2560, 1440, 144}, {});
  display.add_display("DP-2", "card0", true, DisplayMode{800, 600, 60}, {}, false);

  LinuxSystemInfo info(&display, m.paths());
  EXPECT_EQ(info.inventory(),
            "osVersion=Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64\ncpu=Test CPU @ 3.00GHz\nramTotalMB=16000\n"
            "ramUsedMB=8000\nuptimeSecs=12346\ngpu=NVIDIA graphics [10de:25a0]\ndisplay=2560x1440\n");

  // The PCI name list names the controller when it lists it.
  m.dir.write("pci.ids", "# comment\n10de  NVIDIA Corporation\n\t25a0  GA107M [GeForce RTX 3050 Mobile]\n");
  // The list was written after `info` was built and had already answered once, so an inventory
  // that remembered the list as missing would fail here.
  EXPECT_EQ(info.inventory().value_or("").find("gpu=NVIDIA Corporation GA107M [GeForce RTX 3050 Mobile]\n") !=
                std::string::npos,
            true);
}

TEST(LinuxInventory, PartialSourcesAndFallbacks) {
  struct Row {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::string> want;
  };
  // Each row gives only the files it names. A source that is missing or makes no sense drops its
  // own key and leaves the others, and with no key left the result is nullopt, not an empty
  // string. With 4096 kB available of 2048 kB the used figure would be negative, so only the total
  // is reported.
  const std::vector<Row> rows = {
      {"nothing readable", {}, std::nullopt},
      {"kernel only", {{"proc/sys/kernel/osrelease", "6.8.0\n"}}, "osVersion=Linux 6.8.0\n"},
      {"os-release only", {{"etc/os-release", "PRETTY_NAME=\"Fedora Linux 40\"\n"}}, "osVersion=Fedora Linux 40\n"},
      {"free memory when none is said available",
       {{"proc/meminfo", "MemTotal: 2048 kB\nMemFree: 1024 kB\n"}},
       "ramTotalMB=2\nramUsedMB=1\n"},
      {"more available than total is no reading",
       {{"proc/meminfo", "MemTotal: 2048 kB\nMemAvailable: 4096 kB\n"}},
       "ramTotalMB=2\n"},
      {"an unreadable uptime is left out", {{"proc/uptime", "soon 1\n"}}, std::nullopt},
      {"an unknown vendor's controller",
       {{"sys/bus/pci/devices/0000:03:00.0/class", "0x030000\n"},
        {"sys/bus/pci/devices/0000:03:00.0/vendor", "0x1234\n"},
        {"sys/bus/pci/devices/0000:03:00.0/device", "0x1111\n"}},
       "gpu=Display controller [1234:1111]\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Machine m;
    for (const auto& [path, text] : r.files) m.dir.write(path, text);
    // There is no display API here, so no `display` line is expected in any row.
    LinuxSystemInfo info(nullptr, m.paths());
    EXPECT_EQ(info.inventory(), r.want);
  }
}

TEST(LinuxInventory, DiskFromTheSystemDrive) {
  Machine m;
  LinuxSystemPaths paths = m.paths();
  // The temporary directory lies on a real file system whose size is not known beforehand, so only
  // the keys are checked. The total comes first because no other source exists in this machine.
  paths.system_drive = m.dir.path();
  LinuxSystemInfo info(nullptr, paths);
  const std::string text = info.inventory().value_or("");
  EXPECT_TRUE(text.starts_with("diskTotalMB=")) << text;
  EXPECT_NE(text.find("\ndiskFreeMB="), std::string::npos) << text;
}

}  // namespace
}  // namespace tovali
