/*
 * Reads facts about the machine from /proc, /sys, statvfs and the display layer and turns them
 * into two texts: key=value lines for the inventory and "name|seconds|megabytes" lines for the
 * processes with the most processor time. The inventory parts append to one shared text in a fixed
 * order, and a part whose source cannot be read leaves its line out while the rest goes on. The
 * parsers take plain text and the paths come from one struct, so both work on fixture data. No
 * reading is kept between calls.
 */
#include "platform/linux/linux_system_info.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "util/files.h"

namespace tovali {
namespace {

constexpr std::size_t kTopProcessCount = 5;

// Returns a view into the caller's text, so the result must not outlive that text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// One inventory line per value: a value never carries a line break or
// leading blanks into the key=value form.
std::string one_line(std::string_view s) {
  std::string out(trim(s));
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

// Blank lines are kept but a closing line break adds none: "a\n\nb\n" gives "a", "" and "b". The
// entries are views into `text`.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The whole text has to be the number: "12 kB", "-1", an empty text and a value beyond 64 bits all
// give nothing.
std::optional<std::uint64_t> to_u64(std::string_view s, int base = 10) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// os-release values may be quoted, with \ escaping ", \, $ and `.
std::string unquote(std::string_view v) {
  v = trim(v);
  // The size check keeps a lone quote character from being taken as both the opening and the
  // closing one.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    const char q = v.front();
    v = v.substr(1, v.size() - 2);
    if (q == '\'') return std::string(v);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Skips the backslash and keeps the character after it; a backslash at the very end stays as
      // it is.
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

// Kilobyte figure of one /proc/meminfo key.
std::optional<std::uint64_t> meminfo_kb(std::string_view text, std::string_view key) {
  for (auto line : lines_of(text)) {
    // The colon must follow the key directly, so a longer key with the same beginning does not
    // match. "MemTotal:   8388608 kB" gives 8388608.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    auto rest = trim(line.substr(key.size() + 1));
    auto sp = rest.find(' ');
    return to_u64(rest.substr(0, sp));
  }
  return std::nullopt;
}

// A missing file and an empty one look the same to callers, who test the text or what they parse
// from it.
std::string read_text(const std::filesystem::path& p) { return read_file(p).value_or(std::string()); }

std::string vendor_word(std::uint32_t vendor) {
  switch (vendor) {
    case 0x8086: return "Intel";
    case 0x10de: return "NVIDIA";
    case 0x1002: return "AMD";
    default: return {};
  }
}

std::string fixed1(double v) {
  char buf[64];
  // std::to_chars ignores the locale, so the decimal mark is a point. A number too long for the
  // buffer gives an empty text.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

}  // namespace

std::string os_release_name(std::string_view text) {
  std::string pretty, name, version;
  for (auto line : lines_of(text)) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = trim(line.substr(0, eq));
    if (key == "PRETTY_NAME") pretty = unquote(line.substr(eq + 1));
    else if (key == "NAME") name = unquote(line.substr(eq + 1));
    else if (key == "VERSION") version = unquote(line.substr(eq + 1));
  }
  // VERSION alone is not enough: without PRETTY_NAME and NAME the result is empty. When a key
  // occurs twice, the later line counts.
  if (!pretty.empty()) return pretty;
  if (!name.empty() && !version.empty()) return name + " " + version;
  return name;
}

std::string cpuinfo_model(std::string_view text) {
  // x86 names the model; some ARM kernels only name the hardware.
  for (std::string_view key : {"model name", "Hardware", "cpu model", "Processor"}) {
    // The whole text is searched for one key before the next is tried, so a "model name" far down
    // beats a "Processor" line above it.
    for (auto line : lines_of(text)) {
      auto colon = line.find(':');
      if (colon == std::string_view::npos || trim(line.substr(0, colon)) != key) continue;
      auto v = trim(line.substr(colon + 1));
      if (!v.empty()) return std::string(v);
    }
  }
  return {};
}

std::uint64_t bytes_to_mb(unsigned __int128 bytes) {
  constexpr unsigned __int128 kMb = 1024 * 1024;
  // Adding half a megabyte first rounds to the nearest: 1,572,864 bytes (1.5 MB) become 2. The
  // 128-bit type lets callers multiply block counts by block sizes without overflow, and the next
  // line caps what does not fit.
  const unsigned __int128 mb = (bytes + kMb / 2) / kMb;
  return mb > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(mb);
}

std::string pci_ids_name(std::string_view ids, std::uint32_t vendor, std::uint32_t device) {
  std::string vendor_name;
  bool in_vendor = false;
  for (auto line : lines_of(ids)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != '\t') {
      if (in_vendor) break;  // past our vendor's block: the device is not listed
      // A vendor line starts in the first column with four hex digits, two blanks and a name,
      // hence more than six characters. Device ids repeat between vendors, so they are compared
      // only inside the matching block.
      if (line.size() > 6 && to_u64(line.substr(0, 4), 16) == vendor) {
        in_vendor = true;
        vendor_name = std::string(trim(line.substr(4)));
      }
      continue;
    }
    // Two tabs mark a subsystem entry below a device, which is not a device of its own.
    if (!in_vendor || line.size() < 2 || line[1] == '\t') continue;
    auto body = line.substr(1);
    if (body.size() > 6 && to_u64(body.substr(0, 4), 16) == device)
      return vendor_name + " " + std::string(trim(body.substr(4)));
  }
  return {};
}

bool parse_proc_stat(std::string_view line, std::string& name, std::uint64_t& ticks, std::uint64_t& rss_pages) {
  // "pid (comm) state f4 f5 ..."; comm may hold blanks and parentheses, so
  // it ends at the last ")".
  auto open = line.find('(');
  auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  // For "42 (a) b) S 1 ..." this gives "a) b". The name is written before the numbers are checked,
  // so use it only when the function returns true.
  name = std::string(line.substr(open + 1, close - open - 1));
  std::vector<std::string_view> fields;
  std::string_view rest = line.substr(close + 1);
  while (!rest.empty()) {
    auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    auto end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  // fields[0] is the state (field 3): utime is field 14, stime 15, rss 24.
  if (fields.size() < 22) return false;
  auto utime = to_u64(trim(fields[11]));
  auto stime = to_u64(trim(fields[12]));
  auto rss = to_u64(trim(fields[21]));
  // Without the times a process cannot be ranked, so the line is refused; an unreadable rss just
  // counts as 0 pages.
  if (!utime || !stime) return false;
  ticks = *utime + *stime;
  rss_pages = rss.value_or(0);
  return true;
}

std::uint64_t LinuxSystemInfo::processor_count() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

namespace {

// The key=value lines of the inventory, in the order they are put.
struct InventoryText {
  std::string out;
  void put(std::string_view key, std::string_view value) {
    out += key;
    out += '=';
    // Without one_line, a line break inside a value would start a line that reads as another key.
    out += one_line(value);
    out += '\n';
  }
};

void put_os(InventoryText& t, const LinuxSystemPaths& paths) {
  std::string os;
  for (const auto& p : paths.os_release) {
    if (auto text = read_file(p)) {
      // The first readable file decides, even when no name is found in it.
      os = os_release_name(*text);
      break;
    }
  }
  const std::string kernel(trim(read_text(paths.proc / "sys/kernel/osrelease")));
  if (!os.empty() || !kernel.empty())
    t.put("osVersion", os.empty() ? "Linux " + kernel : kernel.empty() ? os : os + " " + kernel);
}

void put_memory(InventoryText& t, const LinuxSystemPaths& paths) {
  const std::string meminfo = read_text(paths.proc / "meminfo");
  auto total = meminfo_kb(meminfo, "MemTotal");
  if (!total) return;
  t.put("ramTotalMB", std::to_string(bytes_to_mb(static_cast<unsigned __int128>(*total) * 1024)));
  auto avail = meminfo_kb(meminfo, "MemAvailable");
  if (!avail) avail = meminfo_kb(meminfo, "MemFree");
  // The comparison prevents unsigned wrap-around when the two figures disagree. With 8,388,608 kB
  // in total and 2,097,152 kB available, 6144 MB are in use.
  if (avail && *avail <= *total)
    t.put("ramUsedMB", std::to_string(bytes_to_mb(static_cast<unsigned __int128>(*total - *avail) * 1024)));
}

void put_disk(InventoryText& t, const LinuxSystemPaths& paths) {
  struct statvfs vfs {};
  if (::statvfs(paths.system_drive.c_str(), &vfs) != 0) return;
  // statvfs counts blocks in f_frsize units; f_bsize stands in when that is zero. The cast comes
  // before the multiplication so the product is formed in 128 bits.
  const auto frag = static_cast<unsigned __int128>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
  t.put("diskTotalMB", std::to_string(bytes_to_mb(frag * vfs.f_blocks)));
  // What the user can still write, as a drive's free space means to them.
  t.put("diskFreeMB", std::to_string(bytes_to_mb(frag * vfs.f_bavail)));
}

void put_uptime(InventoryText& t, const LinuxSystemPaths& paths) {
  const std::string up = read_text(paths.proc / "uptime");
  double secs = 0;
  auto first = up.substr(0, up.find(' '));
  auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), secs);
  // from_chars also accepts "nan", "inf" and negative numbers, so these are dropped before
  // rounding. "12345.67 54321.00" gives 12346.
  if (!first.empty() && ec == std::errc() && std::isfinite(secs) && secs >= 0)
    t.put("uptimeSecs", std::to_string(static_cast<std::uint64_t>(std::llround(secs))));
}

// The first display controller on the PCI bus; the one the firmware booted
// on when several are present.
std::optional<std::filesystem::path> boot_display_controller(const LinuxSystemPaths& paths) {
  std::error_code ec;
  std::vector<std::filesystem::path> gpus;
  for (const auto& e : std::filesystem::directory_iterator(paths.sys / "bus/pci/devices", ec)) {
    const std::string c(trim(read_text(e.path() / "class")));
    auto value = c.starts_with("0x") ? to_u64(std::string_view(c).substr(2), 16) : std::nullopt;
    // The class code holds the base class in its top byte: 0x030000 and 0x030200 both shift down
    // to 0x03.
    if (value && (*value >> 16) == 0x03) gpus.push_back(e.path());
  }
  // Directory order is not fixed, so sorting makes the choice repeatable. The stable partition
  // then moves controllers with boot_vga "1" to the front without disturbing that order.
  std::sort(gpus.begin(), gpus.end());
  std::stable_partition(gpus.begin(), gpus.end(),
                        [](const auto& p) { return std::string(trim(read_text(p / "boot_vga"))) == "1"; });
  if (gpus.empty()) return std::nullopt;
  return gpus[0];
}

std::uint32_t hex_id(const std::string& s) {
  std::string_view v = trim(s);
  if (v.starts_with("0x")) v.remove_prefix(2);
  // An id that cannot be read becomes 0.
  return static_cast<std::uint32_t>(to_u64(v, 16).value_or(0));
}

// The controller's name from the PCI name list, else its vendor and ids.
std::string display_controller_name(const LinuxSystemPaths& paths, const std::filesystem::path& gpu) {
  const std::uint32_t vendor = hex_id(read_text(gpu / "vendor"));
  const std::uint32_t device = hex_id(read_text(gpu / "device"));
  for (const auto& p : paths.pci_ids)
    if (auto ids = read_file(p)) {
      std::string name = pci_ids_name(*ids, vendor, device);
      if (!name.empty()) return name;
      // Only the first readable list is asked; if the device is not in it, the numeric form below
      // is used.
      break;
    }
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", vendor, device);
  const std::string word = vendor_word(vendor);
  // Vendor 0x8086 with device 0x1234 gives "Intel graphics [8086:1234]"; a vendor without a known
  // word gives "Display controller [...]".
  return (word.empty() ? std::string("Display controller") : word + " graphics") + " [" + ids + "]";
}

// The current mode of the primary attached display, else the first attached.
void put_display(InventoryText& t, DisplayApi* display) {
  if (!display) return;
  std::optional<DisplayDevice> target;
  for (auto& d : display->devices()) {
    if (!d.attached) continue;
    // The first attached display is held until a primary one turns up; after that nothing replaces
    // it.
    if (!target || (d.primary && !target->primary)) target = d;
  }
  if (!target) return;
  if (auto m = display->current_mode(target->name))
    t.put("display", std::to_string(m->width) + "x" + std::to_string(m->height));
}

}  // namespace

std::optional<std::string> LinuxSystemInfo::inventory() {
  InventoryText t;
  put_os(t, paths_);
  if (auto cpu = cpuinfo_model(read_text(paths_.proc / "cpuinfo")); !cpu.empty()) t.put("cpu", cpu);
  put_memory(t, paths_);
  put_disk(t, paths_);
  put_uptime(t, paths_);
  if (auto gpu = boot_display_controller(paths_)) t.put("gpu", display_controller_name(paths_, *gpu));
  put_display(t, display_);
  if (t.out.empty()) return std::nullopt;
  // A member of a local object is not moved on return by itself, so std::move saves a copy.
  return std::move(t.out);
}

std::optional<std::string> LinuxSystemInfo::top_processes() {
  struct Proc {
    std::string name;
    std::uint64_t ticks;
    std::uint64_t rss_pages;
  };
  std::vector<Proc> procs;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(paths_.proc, ec)) {
    const std::string pid = e.path().filename().string();
    // Process folders have names made of digits; entries such as "self" or "meminfo" are passed
    // over.
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    auto stat = read_file(e.path() / "stat");  // gone already: skipped
    if (!stat) continue;
    Proc p;
    if (parse_proc_stat(*stat, p.name, p.ticks, p.rss_pages)) procs.push_back(std::move(p));
  }
  if (procs.empty()) return std::nullopt;
  const auto take = std::min(kTopProcessCount, procs.size());
  // Only the entries to be printed are put in order. The ticks add up over a process's whole life,
  // so this ranks total processor time, not present load.
  std::partial_sort(procs.begin(), procs.begin() + static_cast<std::ptrdiff_t>(take), procs.end(),
                    [](const Proc& a, const Proc& b) { return a.ticks > b.ticks; });
  const long hz = ::sysconf(_SC_CLK_TCK);
  const long page = ::sysconf(_SC_PAGESIZE);
  std::string out;
  for (std::size_t i = 0; i < take; ++i) {
    std::string name = procs[i].name;
    // The line form separates with "|" and ends at a line break.
    for (char& c : name)
      if (c == '|' || c == '\n' || c == '\r') c = '_';
    // Ticks divided by ticks per second are seconds: 250 ticks at 100 per second print as "2.5".
    // In the same way, 2560 pages of 4096 bytes print as 10 megabytes.
    const double cpu = static_cast<double>(procs[i].ticks) / static_cast<double>(hz > 0 ? hz : 100);
    const auto mem =
        bytes_to_mb(static_cast<unsigned __int128>(procs[i].rss_pages) * static_cast<unsigned>(page > 0 ? page : 4096));
    out += name + "|" + fixed1(cpu) + "|" + std::to_string(mem) + "\n";
  }
  return out;
}

}  // namespace tovali
