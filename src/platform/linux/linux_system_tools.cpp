/*
 * Carries out support tools on a Linux desktop by finding an installed program, running it under a
 * time limit and turning its answer into text a caller can parse. The runs share one function that
 * returns a Step; a step that did not exit normally decides how the tool ends, while a refusal
 * becomes an error marker or an exit code. Audio, brightness and theme changes read the state
 * before and after, so the text reports what the system shows and not what was asked. Hardware
 * facts come straight from the /sys and /proc trees, and desktop windows are started through the
 * launcher.
 */
#include "platform/linux/linux_system_tools.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/linux/x11_capture.h"
#include "util/files.h"
#include "util/text.h"

namespace tovali {
namespace fs = std::filesystem;

struct LinuxSystemTools::Step {
  // The defaults describe a program that did not start. `out` and `err` are filled only after a
  // normal exit.
  ToolEnd end = ToolEnd::NotStarted;
  int code = 0;
  std::string out;  // trimmed; lossy UTF-8
  std::string err;  // first line of standard error, trimmed
  bool ok() const { return end == ToolEnd::Exited && code == 0; }
  // Why a step failed, for an _ERROR marker.
  std::string reason(std::string_view program) const {
    if (!err.empty()) return err;
    return std::string(program) + " exited with code " + std::to_string(code);
  }
  // A step that did not end by itself ends the tool the same way.
  ToolOutput as_output() const {
    // Carries the ending and the code only; the step's output and error text are left behind.
    ToolOutput o;
    o.end = end;
    o.exit_code = code;
    return o;
  }
};

namespace {

constexpr std::string_view kInterface = "org.gnome.desktop.interface";

// The programs that stand for each app the technician opens, first found wins.
const std::initializer_list<std::string_view>* app_programs(std::string_view app_id) {
  // The lists are static because the function returns a pointer to one of them, which has to stay
  // valid after the call.
  static const std::initializer_list<std::string_view> notepad{"gnome-text-editor", "gedit", "kate", "mousepad", "xed"};
  static const std::initializer_list<std::string_view> calculator{"gnome-calculator", "kcalc", "galculator",
                                                                  "mate-calc"};
  static const std::initializer_list<std::string_view> explorer{"nautilus", "dolphin", "thunar", "nemo", "pcmanfm"};
  static const std::initializer_list<std::string_view> paint{"pinta", "kolourpaint", "gimp"};
  static const std::initializer_list<std::string_view> settings{"gnome-control-center", "systemsettings",
                                                                "xfce4-settings-manager"};
  if (app_id == "notepad") return &notepad;
  if (app_id == "calculator") return &calculator;
  if (app_id == "file_explorer") return &explorer;
  if (app_id == "paint") return &paint;
  if (app_id == "settings") return &settings;
  return nullptr;
}

// Nothing means the file could not be read; an empty file gives an empty string.
std::optional<std::string> read_small(const fs::path& p) {
  auto bytes = read_file(p);
  if (!bytes) return std::nullopt;
  return trim_unicode(utf8_lossy(*bytes));
}

std::optional<std::uint64_t> read_number(const fs::path& p) {
  auto t = read_small(p);
  // Eighteen digits stay below 10^18, so the loop cannot overflow 64 bits.
  if (!t || t->empty() || t->size() > 18) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : *t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// The whole percent that ends at the first "%" of `text`.
std::optional<std::uint32_t> percent_before_sign(std::string_view text) {
  auto pct = text.find('%');
  if (pct == std::string_view::npos) return std::nullopt;
  std::size_t b = pct;
  while (b > 0 && text[b - 1] >= '0' && text[b - 1] <= '9') --b;
  // In "26214 /  40% / ..." the walk back from the sign stops at the blank and leaves "40". At
  // most six digits are taken, which keeps the value inside 32 bits.
  if (b == pct || pct - b > 6) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(std::string(text.substr(b, pct - b))));
}

// Lines of `text`, each trimmed, empty ones dropped.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    std::string line = trim_unicode(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (!line.empty()) out.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

std::string bool_word(bool b) { return b ? "True" : "False"; }

std::string audio_line(std::uint32_t before, std::uint32_t after, bool mute_before, bool mute_after) {
  return "TOVALI_AUDIO before=" + std::to_string(before) + " after=" + std::to_string(after) +
         " muteBefore=" + bool_word(mute_before) + " muteAfter=" + bool_word(mute_after);
}

ToolOutput audio_error(const std::string& message) { return ToolOutput::printed("TOVALI_AUDIO_ERROR " + message); }

std::uint32_t scaled_percent(std::uint64_t value, std::uint64_t max) {
  // A zero maximum gives 0 instead of a division by zero. Otherwise the result is rounded: 2 of 3
  // is 67.
  if (max == 0) return 0;
  return static_cast<std::uint32_t>(std::llround(static_cast<double>(value) * 100.0 / static_cast<double>(max)));
}

// powerprofilesctl's profile names for the three standard plans.
struct Profile {
  std::string_view name;
  std::string_view guid;
  std::string_view label;
};
// Used in both directions: the query looks up a plan by name and the change looks up a name by
// GUID. Both compare the exact text, so a GUID in capitals would not match.
constexpr Profile kProfiles[] = {
    {"balanced", "381b4222-f694-41f0-9685-ff5bb260df2e", "Balanced"},
    {"performance", "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c", "High performance"},
    {"power-saver", "a1841308-3541-4fab-bc81-f71556f20b4a", "Power saver"},
};

}  // namespace

// The order of names counts before the order of folders: the first name in the last folder beats
// the second name in the first folder.
std::optional<fs::path> LinuxSystemTools::find_program(std::initializer_list<std::string_view> names) const {
  for (auto name : names)
    for (const auto& dir : opt_.bin_dirs) {
      fs::path p = dir / std::string(name);
      std::error_code ec;
      // A directory can also pass the X_OK test, so the entry has to be a regular file as well.
      if (fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return p;
    }
  return std::nullopt;
}

LinuxSystemTools::Step LinuxSystemTools::run(const fs::path& program, std::vector<std::string> args,
                                             std::optional<std::chrono::milliseconds> limit) {
  // Run under the C locale through env, so yes/no words and numbers are
  // the ones parsed here whatever the user's language.
  ProcessSpec spec;
  // The command becomes `env LC_ALL=C [extra settings] program args...`. The head goes in front of
  // the arguments because env takes its settings first and then the program. Where env is not
  // found, the program is started directly.
  if (auto env = find_program({"env"})) {
    spec.program = env->native();
    std::vector<std::string> head{"LC_ALL=C"};
    head.insert(head.end(), opt_.extra_env.begin(), opt_.extra_env.end());
    head.push_back(program.native());
    args.insert(args.begin(), head.begin(), head.end());
  } else {
    spec.program = program.native();
  }
  spec.args = std::move(args);
  spec.stdin_mode = StdinMode::Null;
  spec.stderr_mode = StderrMode::Capture;
  spec.limit = limit.value_or(opt_.step_limit);
  Step s;
  auto r = runner_.run(spec);
  const ToolEnding ending = tool_ending(r);
  s.end = ending.end;
  s.code = ending.status;
  // The output may be touched only past this check, because in the other cases `r` can hold an
  // error and no finished run.
  if (s.end != ToolEnd::Exited) return s;
  s.out = trim_unicode(utf8_lossy(r->out));
  std::string err = trim_unicode(utf8_lossy(r->err));
  s.err = trim_unicode(std::string_view(err).substr(0, err.find('\n')));
  return s;
}

// ---- audio ---------------------------------------------------------------

// A sound-server client: its reader and the arguments of its changes.
struct LinuxSystemTools::AudioClient {
  std::string_view program;
  std::string_view set_volume;
  std::string_view set_mute;
  std::string_view sink;
  // Lets audio_with treat both clients alike. A reader that returns nothing has filled the
  // ToolOutput with what the tool should answer.
  std::optional<AudioReading> (LinuxSystemTools::*read)(const fs::path&, ToolOutput&);
};

ToolOutput LinuxSystemTools::audio(AudioMode mode, std::uint32_t percent) {
  // The first client found is the one asked.
  static constexpr AudioClient kClients[] = {
      {"pactl", "set-sink-volume", "set-sink-mute", "@DEFAULT_SINK@", &LinuxSystemTools::read_pactl},
      {"wpctl", "set-volume", "set-mute", "@DEFAULT_AUDIO_SINK@", &LinuxSystemTools::read_wpctl},
  };
  for (const auto& client : kClients)
    if (auto program = find_program({client.program})) return audio_with(client, *program, mode, percent);
  return ToolOutput::not_started();
}

ToolOutput LinuxSystemTools::audio_with(const AudioClient& client, const fs::path& program, AudioMode mode,
                                        std::uint32_t percent) {
  ToolOutput stop;
  // This reading comes before any change, so a missing device stops the tool with nothing altered.
  auto before = (this->*client.read)(program, stop);
  if (!before) return stop;
  std::vector<std::string> change;
  const std::string sink(client.sink);
  // A mode that matches none of these lines leaves `change` empty: nothing is altered, and the
  // state is simply read a second time.
  if (mode == AudioMode::Set) change = {std::string(client.set_volume), sink, std::to_string(percent) + "%"};
  if (mode == AudioMode::Mute) change = {std::string(client.set_mute), sink, "1"};
  if (mode == AudioMode::Unmute) change = {std::string(client.set_mute), sink, "0"};
  if (!change.empty()) {
    Step c = run(program, change);
    // A change that timed out or did not start ends the tool that way; one that ran and was
    // refused becomes a printed error marker.
    if (c.end != ToolEnd::Exited) return c.as_output();
    if (!c.ok()) return audio_error("the sound server refused the change (" + c.reason(client.program) + ")");
  }
  auto after = (this->*client.read)(program, stop);
  if (!after) return stop;
  return ToolOutput::printed(audio_line(before->volume, after->volume, before->muted, after->muted));
}

// "Volume: front-left: 26214 /  40% / ..." and "Mute: no".
std::optional<LinuxSystemTools::AudioReading> LinuxSystemTools::read_pactl(const fs::path& pactl, ToolOutput& stop) {
  Step v = run(pactl, {"get-sink-volume", "@DEFAULT_SINK@"});
  // The comma expression fills `stop` and then returns no reading, so the caller can hand `stop`
  // on as it is.
  if (v.end != ToolEnd::Exited) return stop = v.as_output(), std::nullopt;
  auto pct = v.ok() ? percent_before_sign(v.out) : std::nullopt;
  if (!pct) return stop = audio_error("no default audio device (" + v.reason("pactl") + ")"), std::nullopt;
  Step m = run(pactl, {"get-sink-mute", "@DEFAULT_SINK@"});
  if (m.end != ToolEnd::Exited) return stop = m.as_output(), std::nullopt;
  // "Mute: no" has its colon at 4, so the text from 5 on is trimmed to "no". Without a colon, npos
  // + 1 wraps to 0 and the whole text is compared; std::min keeps the start within the string.
  std::string word = ascii_lower(trim_unicode(m.out.substr(std::min(m.out.size(), m.out.find(':') + 1))));
  if (!m.ok() || (word != "yes" && word != "no"))
    return stop = audio_error("could not read the mute state (" + m.reason("pactl") + ")"), std::nullopt;
  return AudioReading{*pct, word == "yes"};
}

// "Volume: 0.40" or "Volume: 0.40 [MUTED]"
std::optional<LinuxSystemTools::AudioReading> LinuxSystemTools::read_wpctl(const fs::path& wpctl, ToolOutput& stop) {
  Step v = run(wpctl, {"get-volume", "@DEFAULT_AUDIO_SINK@"});
  if (v.end != ToolEnd::Exited) return stop = v.as_output(), std::nullopt;
  // A negative level means that none was read: the command failed, the prefix was missing or no
  // number followed it.
  double level = -1;
  if (v.ok() && v.out.starts_with("Volume:")) {
    std::istringstream in(v.out.substr(7));
    in >> level;
    if (!in) level = -1;
  }
  if (level < 0) return stop = audio_error("no default audio device (" + v.reason("wpctl") + ")"), std::nullopt;
  // Rounding matters because 0.29 * 100 comes out just under 29 in floating point and would be cut
  // to 28.
  return AudioReading{static_cast<std::uint32_t>(std::llround(level * 100)),
                      v.out.find("[MUTED]") != std::string::npos};
}

ToolOutput LinuxSystemTools::audio_devices() {
  std::vector<std::string> names;
  if (auto pactl = find_program({"pactl"})) {
    // A failed or empty listing is not reported; the kernel's own card list below is tried
    // instead.
    Step s = run(*pactl, {"list", "sinks"});
    if (s.ok())
      for (const auto& line : lines_of(s.out))
        if (line.starts_with("Description:")) names.push_back(trim_unicode(line.substr(12)));
  }
  if (names.empty()) {
    // " 0 [PCH            ]: HDA-Intel - HDA Intel PCH"
    if (auto cards = read_small(opt_.proc_root / "asound" / "cards"))
      for (const auto& line : lines_of(*cards)) {
        auto dash = line.find(" - ");
        // A card entry spans two lines and only the first starts with the card number. lines_of
        // has already trimmed the leading blank, so the digit is at 0; the example gives "HDA
        // Intel PCH".
        if (!line.empty() && line[0] >= '0' && line[0] <= '9' && dash != std::string::npos)
          names.push_back(trim_unicode(line.substr(dash + 3)));
      }
  }
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : "\n") + n;
  return ToolOutput::printed(out);
}

// ---- brightness ----------------------------------------------------------

ToolOutput LinuxSystemTools::brightness(std::uint32_t percent) {
  const fs::path cls = opt_.sys_root / "class" / "backlight";
  std::vector<fs::path> devices;
  std::error_code ec;
  // The error-code forms do not throw, so a missing backlight folder just gives an empty list.
  for (fs::directory_iterator it(cls, ec), end; !ec && it != end; it.increment(ec)) devices.push_back(it->path());
  // Directory order is not fixed; sorting makes the same device come first on each call.
  std::sort(devices.begin(), devices.end());
  if (devices.empty()) return ToolOutput::printed("TOVALI_BRIGHTNESS_NONE");
  const fs::path dev = devices.front();
  auto max = read_number(dev / "max_brightness");
  auto level = [&]() {
    // actual_brightness is the level the hardware reports, while brightness holds the last one
    // requested, so the latter is only the fallback.
    auto v = read_number(dev / "actual_brightness");
    return v ? v : read_number(dev / "brightness");
  };
  auto before = level();
  if (!max || *max == 0 || !before)
    return ToolOutput::printed("TOVALI_BRIGHTNESS_ERROR could not read " + path_to_text(dev.filename()));

  // Adding 50 rounds to the nearest step: a maximum of 937 at 30 percent gives (28110 + 50) / 100
  // = 281.
  const std::uint64_t raw = (*max * percent + 50) / 100;
  if (auto ctl = find_program({"brightnessctl"})) {
    // The raw step is passed and not the percent, so both branches ask for the same level.
    Step s = run(*ctl, {"--device=" + dev.filename().native(), "set", std::to_string(raw)});
    if (s.end != ToolEnd::Exited) return s.as_output();
    if (!s.ok()) return ToolOutput::printed("TOVALI_BRIGHTNESS_ERROR " + s.reason("brightnessctl"));
  } else {
    std::ofstream f(dev / "brightness");
    f << raw;
    // The number may still sit in the stream's buffer, so it is flushed before the stream is
    // tested; a refused write shows only then.
    f.flush();
    if (!f) return ToolOutput::printed("TOVALI_BRIGHTNESS_ERROR " + os_error_text(errno ? errno : EACCES));
  }
  auto after = level();
  std::string line = "TOVALI_BRIGHTNESS before=" + std::to_string(scaled_percent(*before, *max));
  // If the level cannot be read back, the line carries the old value alone.
  if (after) line += " after=" + std::to_string(scaled_percent(*after, *max));
  return ToolOutput::printed(line);
}

// ---- theme ---------------------------------------------------------------

ToolOutput LinuxSystemTools::theme(bool dark) {
  auto gs = find_program({"gsettings"});
  if (!gs) return ToolOutput::not_started();
  // 0 dark, 1 light, as the Windows registry value reads.
  std::optional<ToolOutput> stop;
  auto read = [&]() -> std::optional<std::string> {
    Step s = run(*gs, {"get", std::string(kInterface), "color-scheme"});
    if (!s.ok()) return stop = s.as_output(), std::nullopt;
    // gsettings prints strings in single quotes, so they are part of the comparison. Any other
    // value, including 'default', counts as light.
    return std::string(s.out == "'prefer-dark'" ? "0" : "1");
  };
  auto before = read();
  if (!before) return *stop;
  Step set = run(*gs, {"set", std::string(kInterface), "color-scheme", dark ? "prefer-dark" : "default"});
  if (!set.ok()) return set.as_output();
  // The stock theme has a dark twin; a theme the user picked is left alone.
  Step gtk = run(*gs, {"get", std::string(kInterface), "gtk-theme"});
  // This second setting is optional: its outcome is ignored and does not change the reported
  // result.
  if (gtk.ok() && (gtk.out == "'Adwaita'" || gtk.out == "'Adwaita-dark'"))
    (void)run(*gs, {"set", std::string(kInterface), "gtk-theme", dark ? "Adwaita-dark" : "Adwaita"});
  auto after = read();
  if (!after) return *stop;
  return ToolOutput::printed("TOVALI_THEME before=" + *before + " after=" + *after);
}

// ---- power, network ------------------------------------------------------

ToolOutput LinuxSystemTools::power_plan_query() {
  auto ppc = find_program({"powerprofilesctl"});
  if (!ppc) return ToolOutput::not_started();
  Step s = run(*ppc, {"get"});
  if (s.end != ToolEnd::Exited) return s.as_output();
  if (!s.ok()) return ToolOutput::printed("", s.code);
  // A known profile is printed in the form of Windows' powercfg, so one parser can read both
  // systems. Any other profile is printed under its own name.
  for (const auto& p : kProfiles)
    if (s.out == p.name)
      return ToolOutput::printed("Power Scheme GUID: " + std::string(p.guid) + "  (" + std::string(p.label) + ")");
  return ToolOutput::printed("Power profile: " + s.out);
}

ToolOutput LinuxSystemTools::power_plan_set(std::string_view guid) {
  auto ppc = find_program({"powerprofilesctl"});
  if (!ppc) return ToolOutput::not_started();
  const Profile* profile = nullptr;
  for (const auto& p : kProfiles)
    if (p.guid == guid) profile = &p;
  // An unknown GUID ends with exit code 1 and runs nothing.
  if (!profile) return ToolOutput::printed("", 1);
  Step s = run(*ppc, {"set", std::string(profile->name)});
  if (s.end != ToolEnd::Exited) return s.as_output();
  return ToolOutput::printed(s.out, s.code);
}

ToolOutput LinuxSystemTools::flush_dns() {
  auto rc = find_program({"resolvectl"});
  if (!rc) return ToolOutput::not_started();
  Step s = run(*rc, {"flush-caches"});
  if (s.end != ToolEnd::Exited) return s.as_output();
  // Silent when it works; a refusal (no resolver running) prints nothing
  // on standard output either, so only the exit code tells them apart.
  if (!s.ok()) return ToolOutput::printed("", s.code);
  return ToolOutput::printed("Flushed the DNS resolver cache (systemd-resolved).");
}

ToolOutput LinuxSystemTools::ping(std::string_view target) {
  // In the command below, "--" ends the options, so a target that begins with "-" is still taken
  // as a host. -n leaves out name lookups and -c 4 sends four requests.
  auto p = find_program({"ping"});
  if (!p) return ToolOutput::not_started();
  // -w: a deadline inside the tool's limit, so the summary is always printed.
  Step s = run(*p, {"-n", "-c", "4", "-w", "9", "--", std::string(target)}, std::chrono::milliseconds(10'000));
  if (s.end != ToolEnd::Exited) return s.as_output();
  // The output goes back along with the exit code, so a host that did not answer still yields its
  // summary.
  return ToolOutput::printed(s.out, s.code);
}

// ---- drivers and updates ---------------------------------------------------

ToolOutput LinuxSystemTools::driver_info() {
  std::vector<std::string> lines;
  // The first graphics card the kernel lists, its driver and that driver's
  // version (a module's own, else the kernel's for in-tree drivers).
  std::vector<fs::path> cards;
  std::error_code ec;
  for (fs::directory_iterator it(opt_.sys_root / "class" / "drm", ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().native();
    // "card0" is a card, while "card0-HDMI-A-1" is one of its connectors; the dash tells them
    // apart.
    if (name.starts_with("card") && name.find('-') == std::string::npos) cards.push_back(it->path());
  }
  std::sort(cards.begin(), cards.end());
  if (!cards.empty()) {
    std::string driver, pci_id;
    if (auto uevent = read_small(cards.front() / "device" / "uevent"))
      for (const auto& l : lines_of(*uevent)) {
        if (l.starts_with("DRIVER=")) driver = l.substr(7);
        if (l.starts_with("PCI_ID=")) pci_id = l.substr(7);
      }
    std::string name;
    // Expects the form "8086:1234": nine characters with the colon at index 4. Both halves are
    // lowered, as are the list's ids, because the two sources may differ in case.
    if (pci_id.size() == 9 && pci_id[4] == ':') {
      const std::string vendor = ascii_lower(pci_id.substr(0, 4)), device = ascii_lower(pci_id.substr(5));
      for (const auto& ids : opt_.pci_ids) {
        std::ifstream in(ids);
        std::string line, vendor_name;
        bool in_vendor = false;
        while (in && std::getline(in, line)) {
          if (line.size() > 6 && line[0] != '\t' && line[0] != '#') {
            // The next line in the first column starts another vendor, so the device is not in our
            // vendor's block.
            if (in_vendor) break;
            in_vendor = ascii_lower(line.substr(0, 4)) == vendor;
            if (in_vendor) vendor_name = trim_unicode(line.substr(4));
          } else if (in_vendor && line.size() > 6 && line[0] == '\t' && line[1] != '\t' &&
                     ascii_lower(line.substr(1, 4)) == device) {
            // A device line is a tab, four hex digits and the name, which therefore starts at 5.
            name = vendor_name + " " + trim_unicode(line.substr(5));
            break;
          }
        }
        // A list that does not know the device leaves the name empty, and the next list is tried.
        if (!name.empty()) break;
      }
      if (name.empty()) name = "PCI device " + pci_id;
    }
    // The last resort when there was no usable PCI id: the kernel's own name, such as "card0".
    if (name.empty()) name = path_to_text(cards.front().filename());
    lines.push_back("gpu=" + name);
    auto version = driver.empty() ? std::nullopt : read_small(opt_.sys_root / "module" / driver / "version");
    if (!version) version = read_small(opt_.proc_root / "sys" / "kernel" / "osrelease");
    if (!driver.empty() || version)
      lines.push_back("driverVersion=" + driver + (driver.empty() || !version ? "" : " ") + version.value_or(""));
  }
  // The three newest package installs or upgrades from the package log.
  if (auto log = read_file(opt_.dpkg_log)) {
    // Only the last 1,048,576 bytes are parsed. The log grows at its end, so the newest entries
    // are there.
    constexpr std::size_t kTail = 1 << 20;
    std::string text = utf8_lossy(log->size() > kTail ? std::string_view(*log).substr(log->size() - kTail) : *log);
    std::vector<std::string> updates;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      // "2026-12-19 05:03:40 upgrade pkg:amd64 1.0 1.1"
      std::istringstream f(line);
      std::string date, time, action, pkg, from, to;
      // An entry needs six words. Lines with fewer drop out here, and status lines drop out by
      // their action word.
      if (!(f >> date >> time >> action >> pkg >> from >> to) || (action != "upgrade" && action != "install")) continue;
      // The example line gives "update=pkg 1.1 2026-12-19": the architecture after the colon is
      // cut off and the new version is kept.
      updates.push_back("update=" + pkg.substr(0, pkg.find(':')) + " " + to + " " + date);
    }
    // Walks back from the end, so of A, B, C and D the lines are D, C and B.
    for (std::size_t i = 0; i < 3 && i < updates.size(); ++i) lines.push_back(updates[updates.size() - 1 - i]);
  }
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
  return ToolOutput::printed(out);
}

// ---- windows of the desktop ------------------------------------------------

Result<void> LinuxSystemTools::launch_first(std::initializer_list<std::string_view> names,
                                            std::vector<std::string> args) {
  auto p = find_program(names);
  // The message names the first program, so the list must not be empty and its first entry should
  // be the one worth reporting.
  if (!p) return fail(std::string(*names.begin()) + " is not installed: " + os_error_text(ENOENT));
  return launcher_.launch(p->native(), std::move(args));
}

Result<void> LinuxSystemTools::open_settings_page(std::string_view page) {
  if (page == "startupapps") return launch_first({"gnome-session-properties", "gnome-tweaks"}, {});
  if (page == "windowsupdate") return launch_first({"gnome-software", "update-manager"}, {});
  // Only "powersleep" needs translating; other page names go to the GNOME settings program as they
  // are.
  std::string panel = page == "powersleep" ? "power" : std::string(page);
  if (find_program({"gnome-control-center"})) return launch_first({"gnome-control-center"}, {panel});
  // Reached when gnome-control-center was not found. It still leads the list so that a failure
  // names it, and the other programs open without a panel.
  return launch_first({"gnome-control-center", "systemsettings", "xfce4-settings-manager"}, {});
}

Result<void> LinuxSystemTools::open_task_manager() {
  return launch_first({"gnome-system-monitor", "plasma-systemmonitor", "ksysguard", "xfce4-taskmanager"}, {});
}

ToolOutput LinuxSystemTools::capture_screen(const fs::path& jpeg_path) {
  return capture_x11_to_jpeg(opt_.x_display, jpeg_path);
}

Result<void> LinuxSystemTools::open_app(std::string_view app_id) {
  // The id only selects a list and is not used as a program name, so an unknown id starts nothing.
  if (const auto* programs = app_programs(app_id)) return launch_first(*programs, {});
  return fail("App not allowlisted.");
}

bool LinuxSystemTools::app_present(std::string_view app_id) {
  const auto* programs = app_programs(app_id);
  // Uses the same table and search as open_app, so the two agree on what is installed.
  return programs && find_program(*programs).has_value();
}

}  // namespace tovali
