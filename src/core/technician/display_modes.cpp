/*
 * Lists the attached displays with their modes and changes refresh rate or resolution through a
 * DisplayApi. A change picks one display, reads its current mode and is refused unless the wanted
 * mode was reported for that display. Only then does apply_display_mode test it, apply it, read it
 * back twice and save it, with the old mode kept at hand for a rollback. The listing half turns
 * the same mode lists into display profiles and readable text. Nothing is remembered between
 * calls; each one asks the DisplayApi afresh.
 */
#include "core/technician/display_modes.h"

#include <algorithm>

namespace tovali {
namespace {

// The 64-bit signed parameter holds both the unsigned sizes and rates and the signed change codes
// without loss.
std::string num(std::int64_t v) { return std::to_string(v); }

// Rates 60 and 144 give "60, 144". An empty list gives empty text, which or_none relies on.
std::string join_rates(const std::vector<std::uint32_t>& rates) {
  std::string out;
  for (std::size_t i = 0; i < rates.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(rates[i]);
  }
  return out;
}

std::string join_texts(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// A list as a sentence: "none reported" rather than nothing at all.
std::string or_none(std::string joined, std::string_view unit) {
  // The unit is dropped as well, so an empty list does not read "none reportedHz".
  if (joined.empty()) return "none reported";
  return joined + std::string(unit);
}

// Who reported or refused a mode: Windows, or the X display on Linux.
std::string reporter(const DisplayApi& api, bool sentence_start) {
  // The flag matters for the Linux wording only; "Windows" is the same anywhere in a sentence.
  if (api.form() == PlatformForm::Linux) return sentence_start ? "The X display" : "the X display";
  return "Windows";
}

// "name, code n".
std::string code_words(std::int32_t code) { return std::string(display_change_name(code)) + ", code " + num(code); }

}  // namespace

// Takes failure codes only: success has no case and would read as an unknown error. The returned
// views point at string literals, so they stay valid.
std::string_view display_change_name(std::int32_t code) {
  switch (code) {
    case kDisplayChangeBadDualView: return "dual-view limitation";
    case kDisplayChangeBadParam: return "invalid parameter";
    case kDisplayChangeBadFlags: return "invalid flags";
    case kDisplayChangeNotUpdated: return "could not write settings to registry";
    case kDisplayChangeBadMode: return "mode not supported by this display/driver";
    case kDisplayChangeFailed: return "driver failed the change";
    case kDisplayChangeRestart: return "restart required";
    default: return "unknown display error";
  }
}

std::string describe_mode(const DisplayMode& m) {
  return num(m.width) + "x" + num(m.height) + " at " + num(m.refresh_hz) + "Hz";
}

std::vector<DisplayDevice> list_display_devices(DisplayApi& api) {
  // The limit applies to the raw list, so detached devices count towards it too. The survivors are
  // then moved out of this local list in the order the display layer gave them.
  auto all = api.devices();
  if (all.size() > kMaxDisplayDevices) all.resize(kMaxDisplayDevices);
  std::vector<DisplayDevice> out;
  for (auto& d : all)
    if (d.attached) out.push_back(std::move(d));
  return out;
}

Result<DisplayDevice> pick_target_display(DisplayApi& api) {
  auto devices = list_display_devices(api);
  if (devices.empty()) return fail(reporter(api, true) + " reported no active display. Nothing was changed.");
  // The first display marked primary wins; if none is marked, the first attached one is used,
  // which exists because the empty list was refused above.
  for (auto& d : devices)
    if (d.primary) return d;
  return devices.front();
}

Result<DisplayMode> read_current_display_mode(DisplayApi& api, const std::string& device) {
  auto m = api.current_mode(device);
  if (!m) return fail("Could not read current display mode for " + device + ". Nothing was changed.");
  return *m;
}

std::vector<DisplayMode> list_display_modes(DisplayApi& api, const std::string& device) {
  auto all = api.modes(device);
  if (all.size() > kMaxDisplayModes) all.resize(kMaxDisplayModes);
  std::vector<DisplayMode> out;
  for (const auto& m : all) {
    // A mode with a zero in it cannot be offered or compared, so it is left out before anything is
    // matched against the list.
    if (m.width == 0 || m.height == 0 || m.refresh_hz == 0) continue;
    // Keeps the first of equal modes and the reported order. The search is linear for each mode,
    // which kMaxDisplayModes keeps bounded.
    if (std::find(out.begin(), out.end(), m) != out.end()) continue;
    out.push_back(m);
  }
  return out;
}

std::vector<std::uint32_t> refresh_rates_at_resolution(const std::vector<DisplayMode>& modes, std::uint32_t width,
                                                       std::uint32_t height) {
  std::vector<std::uint32_t> rates;
  for (const auto& m : modes)
    if (m.width == width && m.height == height) rates.push_back(m.refresh_hz);
  // unique drops only neighbours that are equal, so the sort must come first: 144, 60, 60 becomes
  // 60, 60, 144 and then 60, 144.
  std::sort(rates.begin(), rates.end());
  rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
  return rates;
}

// Does not look the mode up in the reported list; callers do that before they call. An error means
// the new mode was not kept, while success text also covers a mode that is active but could not be
// saved.
Result<std::string> apply_display_mode(DisplayApi& api, const std::string& device, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t rate) {
  // Read before any change, because every rollback below needs it; if it cannot be read, the
  // function ends here with the display untouched.
  TOVALI_TRY_ASSIGN(const DisplayMode old, read_current_display_mode(api, device));
  const DisplayMode wanted{width, height, rate};
  const std::string was = describe_mode(old);
  const std::string want = describe_mode(wanted);

  // Returns early, so a display that is already right is not switched again.
  if (wanted == old) return "Already " + want + " — verified by reading the current mode. Nothing changed.";

  // A refusal at this stage needs no rollback, since only the test was asked for.
  if (auto t = api.change_mode(device, wanted, DisplayChange::Test); t != kDisplayChangeSuccessful)
    return fail(reporter(api, true) + " rejected " + want + " in its pre-test (" + code_words(t) +
                "). Nothing was changed; still " + was + ".");

  // Applied without saving, so the mode becomes permanent only after the readings below have
  // confirmed it.
  if (auto r = api.change_mode(device, wanted, DisplayChange::Apply); r != kDisplayChangeSuccessful) {
    (void)api.change_mode(device, old, DisplayChange::Apply);
    return fail("Display change failed (" + code_words(r) + "). Tovali re-applied your original " + was + ".");
  }

  // Two readings after the display settled, both the new mode; the first
  // that fails or differs decides the rollback.
  for (int reading = 0; reading < 2; ++reading) {
    // The wait comes before each reading, so a mode that drops back shortly after the first one is
    // still caught by the second.
    api.settle(kDisplaySettleWait);
    auto now = read_current_display_mode(api, device);
    if (!now.ok()) {
      (void)api.change_mode(device, old, DisplayChange::ApplyAndSave);
      return fail("Could not verify the new mode (" + now.error().message +
                  "), so Tovali rolled back to your original " + was + ".");
    }
    // Any difference in size or rate counts: asking for 144Hz and reading 60Hz at the same size
    // rolls back.
    if (*now != wanted) {
      // The rollback's code goes into the message as a bare number because it may be the success
      // code, for which display_change_name has no words.
      auto b = api.change_mode(device, old, DisplayChange::ApplyAndSave);
      return fail(reporter(api, true) + " reported " + describe_mode(*now) + " after the change, not " + want +
                  ", so Tovali rolled back to your original " + was + " (rollback code " + num(b) + ").");
    }
  }

  // The mode is active and confirmed by now, so a failure to save is reported as a warning inside
  // a success text and not rolled back.
  auto s = api.change_mode(device, wanted, DisplayChange::ApplyAndSave);
  if (s == kDisplayChangeSuccessful) {
    // The X server keeps a mode for its session only: nothing is saved beyond it.
    if (api.form() == PlatformForm::Linux)
      return "Changed from " + was + " to " + want +
             ". Verified by reading the mode back from the X display; it lasts for this session. Original was " + was +
             " — ask Tovali to set it back anytime.";
    return "Changed from " + was + " to " + want +
           ". Verified by reading the mode back from Windows, and saved. Original was " + was +
           " — ask Tovali to set it back anytime.";
  }
  return "Changed from " + was + " to " + want + " and verified by readback, but " + reporter(api, false) +
         " would not save it permanently (" + code_words(s) + "); it may revert at sign-out. Original was " + was + ".";
}

// Keeps the size and changes only the rate of the one target display.
Result<std::string> change_refresh_rate(DisplayApi& api, std::uint32_t rate) {
  TOVALI_TRY_ASSIGN(const auto target, pick_target_display(api));
  TOVALI_TRY_ASSIGN(const DisplayMode current, read_current_display_mode(api, target.name));
  // Only rates at the current size count. If 120Hz is reported at 1920x1080 but the display runs
  // at 2560x1440 with 60 and 144, a request for 120 is refused and the message lists 60 and 144.
  auto rates = refresh_rates_at_resolution(list_display_modes(api, target.name), current.width, current.height);
  if (std::find(rates.begin(), rates.end(), rate) == rates.end()) {
    std::string reason =
        rates.empty()
            ? std::string(
                  "Tovali could not read your display's supported refresh rates, so it will not change anything "
                  "blind. Open display settings to check.")
            : num(rate) + "Hz was not reported by your display (reported: " + join_rates(rates) +
                  "Hz). Refusing — forcing an unsupported rate can blank the screen. Check cable/port limits.";
    return fail(reason + " Current: " + describe_mode(current) + " on " + target.adapter + ".");
  }
  // The count serves only the closing remark about other monitors and has no part in the change
  // itself.
  const auto attached = list_display_devices(api).size();
  TOVALI_TRY_ASSIGN(std::string changed, apply_display_mode(api, target.name, current.width, current.height, rate));
  if (attached >= 2) changed += " (primary display; other monitors unchanged)";
  return changed;
}

Result<std::string> change_display_resolution(DisplayApi& api, std::uint32_t width, std::uint32_t height) {
  TOVALI_TRY_ASSIGN(const auto target, pick_target_display(api));
  TOVALI_TRY_ASSIGN(const DisplayMode current, read_current_display_mode(api, target.name));
  const auto modes = list_display_modes(api, target.name);
  // The current rate is carried over, so the new size must be reported at exactly that rate. At
  // 144Hz, a size listed only at 60Hz is refused.
  const DisplayMode at_current_rate{width, height, current.refresh_hz};
  if (std::find(modes.begin(), modes.end(), at_current_rate) != modes.end())
    return apply_display_mode(api, target.name, width, height, current.refresh_hz);
  const std::string size = num(width) + "x" + num(height);
  // Separates the two refusals: a size known at other rates gets those rates listed, and a size
  // not reported at all gets the message at the end.
  auto rates = refresh_rates_at_resolution(modes, width, height);
  if (!rates.empty())
    return fail(size + " is reported only at " + join_rates(rates) + "Hz, not your current " + num(current.refresh_hz) +
                "Hz. Tovali will not change resolution and refresh rate together silently — ask for the refresh rate "
                "first, or pick a resolution that supports " +
                num(current.refresh_hz) + "Hz. Nothing changed.");
  return fail(size + " was not reported by " + target.adapter +
              " at any refresh rate. Refusing — forcing it can blank the screen. Current: " + describe_mode(current) +
              ".");
}

std::vector<DisplayProfile> list_display_profiles(DisplayApi& api) {
  std::vector<DisplayProfile> out;
  for (const auto& d : list_display_devices(api)) {
    // A display whose mode cannot be read is still listed, with a default mode in place of the
    // reading.
    const DisplayMode current = api.current_mode(d.name).value_or(DisplayMode{});
    const auto modes = list_display_modes(api, d.name);
    std::vector<std::string> sizes;
    sizes.reserve(modes.size());
    // A size comes up once for every rate it supports, so this list is full of repeats until the
    // sort and unique below.
    for (const auto& m : modes) sizes.push_back(num(m.width) + "x" + num(m.height));
    std::sort(sizes.begin(), sizes.end());  // as text: "1024x768" before "800x600"
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    // Cut only after the repeats are gone, so they use up no places; what stays is the first part
    // in text order, not the largest sizes.
    if (sizes.size() > kMaxProfileResolutions) sizes.resize(kMaxProfileResolutions);
    out.push_back(
        DisplayProfile{.name = d.adapter,
                       .device = d.name,
                       .primary = d.primary,
                       .width = current.width,
                       .height = current.height,
                       .refresh_hz = current.refresh_hz,
                       .supported_refresh_hz = refresh_rates_at_resolution(modes, current.width, current.height),
                       .supported_resolutions = std::move(sizes)});
  }
  return out;
}

// One line per profile, in the same order, such as "Display: 1920x1080 at 60Hz. Supported at this
// resolution: 60, 144Hz." followed by the sizes. An adapter without a name is called "Display".
std::vector<std::string> describe_display_modes(const std::vector<DisplayProfile>& profiles) {
  std::vector<std::string> lines;
  lines.reserve(profiles.size());
  for (const auto& p : profiles) {
    const std::string label = p.name.empty() ? std::string("Display") : p.name;
    lines.push_back(label + ": " + describe_mode({p.width, p.height, p.refresh_hz}) +
                    ". Supported at this resolution: " + or_none(join_rates(p.supported_refresh_hz), "Hz") +
                    ". Resolutions reported: " + or_none(join_texts(p.supported_resolutions, ", "), "") + ".");
  }
  return lines;
}

Result<std::string> display_modes_query(DisplayApi& api) {
  auto profiles = list_display_profiles(api);
  // Having no display is an error here, so the caller does not get an empty text as an answer.
  if (profiles.empty()) return fail(reporter(api, true) + " reported no active display.");
  return join_texts(describe_display_modes(profiles), "\n");
}

}  // namespace tovali
