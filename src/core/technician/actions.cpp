#include "core/technician/actions.h"

#include "core/technician/process_runner.h"
#include "util/text.h"

namespace tovali {
namespace {

constexpr std::string_view kSettingsClosed = "Close the settings window; nothing changed.";
constexpr std::string_view kReadOnly = "Read-only check; nothing changed.";

bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Decimal digits to a 32-bit value; none when it does not fit.
std::optional<std::uint32_t> digits_u32(std::string_view s) {
  std::uint64_t v = 0;
  for (char c : s) {
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::string trim_suffixes(std::string s, std::string_view suffix) {
  while (s.size() >= suffix.size() && std::string_view(s).substr(s.size() - suffix.size()) == suffix)
    s.resize(s.size() - suffix.size());
  return s;
}

std::string trimmed_lower(const std::optional<std::string>& param) {
  return unicode_lower(trim_unicode(param.value_or(std::string())));
}

}  // namespace

const std::array<AllowedAction, kActionCount> ACTION_ALLOWLIST = {{
    {"open_display_settings", "Open display settings", "low", kSettingsClosed, false},
    {"open_network_settings", "Open network settings", "low", kSettingsClosed, false},
    {"open_startup_settings", "Open startup apps settings", "low", kSettingsClosed, false},
    {"open_power_settings", "Open power settings", "low", kSettingsClosed, false},
    {"open_task_manager", "Open Task Manager / Activity Monitor", "low", "Close the window; nothing changed.", false},
    {"power_plan_query", "Check current power plan", "low", kReadOnly, false},
    {"restart_watcher", "Turn Tovali watcher back on", "low", "Turn the watcher off again in Settings.", true},
    {"clear_tovali_cache", "Clear Tovali cache", "low", "Cache rebuilds automatically; settings and history are kept.",
     true},
    {"flush_dns", "Flush DNS cache", "medium", "DNS cache rebuilds automatically as you browse.", true},
    {"network_ping", "Test internet ping and packet loss", "low", "Read-only test; nothing changed.", false},
    {"display_modes_query", "Check display resolution and refresh rate", "low", kReadOnly, false},
    {"audio_devices_query", "List audio devices", "low", kReadOnly, false},
    {"volume_query", "Check system volume", "low", kReadOnly, false},
    {"driver_update_query", "Check graphics driver and recent updates", "low", kReadOnly, false},
    {"open_sound_settings", "Open sound settings", "low", kSettingsClosed, false},
    {"open_update_settings", "Open Windows Update / Software Update settings", "low", kSettingsClosed, false},
    {"open_app", "Open an allowlisted app", "low", "Close the app window; nothing changed.", false},
    {"set_refresh_rate", "Change monitor refresh rate", "medium",
     "Ask Tovali to set the refresh rate back to the original Hz recorded in the repair log outcome.", true},
    {"set_display_resolution", "Change display resolution", "medium",
     "Ask Tovali to set the resolution back to the original recorded in the repair log outcome.", true},
    {"set_power_plan", "Change power plan", "low",
     "Ask Tovali to switch the power plan back to the original recorded in the outcome.", true},
    {"set_volume", "Set system volume", "low",
     "Ask Tovali to set volume back to the original percentage in the outcome.", true},
    {"set_mute", "Mute / unmute system audio", "low", "Ask Tovali to restore the original mute state in the outcome.",
     true},
    {"set_brightness", "Set screen brightness", "low",
     "Ask Tovali to set brightness back to the original percentage in the outcome.", true},
    {"set_theme", "Switch Windows light/dark theme", "low",
     "Ask Tovali to switch the theme back to the original in the outcome.", true},
}};

const AllowedAction* find_action(std::string_view id) {
  for (const auto& a : ACTION_ALLOWLIST)
    if (a.id == id) return &a;
  return nullptr;
}

std::optional<TechnicianMode> parse_technician_mode(std::string_view mode) {
  if (mode == "conversation") return TechnicianMode::Conversation;
  if (mode == "diagnostic") return TechnicianMode::Diagnostic;
  if (mode == "guided") return TechnicianMode::Guided;
  if (mode == "automatic") return TechnicianMode::Automatic;
  if (mode == "autopilot") return TechnicianMode::Autopilot;
  return std::nullopt;
}

std::string_view action_title(const AllowedAction& row, PlatformForm form) {
  if (form == PlatformForm::Linux) {
    if (row.id == "set_theme") return "Switch desktop light/dark theme";
    if (row.id == "open_update_settings") return "Open Software Update settings";
  }
  return row.title;
}

Result<const AllowedAction*> check_action_request(std::string_view action_id, std::string_view mode, bool approved,
                                                  const std::optional<std::string>& param, PlatformForm form) {
  const AllowedAction* row = find_action(action_id);
  if (!row) return fail("Action '" + std::string(action_id) + "' is not on Tovali's allowlist and was refused.");

  auto m = parse_technician_mode(mode);
  if (!m) return fail("Unknown mode '" + std::string(mode) + "'.");
  const std::string title(action_title(*row, form));
  const std::string needs_automatic = "'" + title + "' changes your computer, so it needs Automatic Repair mode and your approval.";
  switch (*m) {
    case TechnicianMode::Conversation:
      if (row->changes_computer) return fail(needs_automatic);
      return fail("Conversation mode never runs actions. Switch to Diagnostic or Guided Repair.");
    case TechnicianMode::Diagnostic:
    case TechnicianMode::Guided:
      if (row->changes_computer) return fail(needs_automatic);
      break;
    case TechnicianMode::Automatic:
    case TechnicianMode::Autopilot:
      if (row->changes_computer && !approved)
        return fail("'" + title + "' needs your explicit approval before Tovali runs it.");
      break;
  }

  // The normalised value is dropped: the runner gets the parameter as sent
  // and the dispatcher checks it again.
  auto checked = validate_action_param(action_id, param);
  if (!checked.ok()) return std::move(checked).error();
  return row;
}

std::string allowed_apps_text() {
  std::string out;
  for (auto app : ALLOWED_APPS) {
    if (!out.empty()) out += ", ";
    out += app;
  }
  return out;
}

Result<std::uint32_t> parse_percent_param(std::string_view text, std::string_view label) {
  std::string t = trim_unicode(trim_suffixes(trim_unicode(text), "%"));
  auto v = all_ascii_digits(t) ? digits_u32(t) : std::nullopt;
  if (!v) return fail(std::string(label) + " must be a whole number from 0 to 100.");
  if (*v > 100) return fail(std::string(label) + " must be between 0 and 100.");
  return *v;
}

Result<std::uint32_t> parse_refresh_rate(std::string_view text) {
  std::string t = trim_unicode(trim_suffixes(trim_suffixes(trim_unicode(text), "Hz"), "hz"));
  auto v = all_ascii_digits(t) ? digits_u32(t) : std::nullopt;
  if (!v) return fail("Refresh rate must be a whole number like 144 or 240.");
  if (*v < 24 || *v > 540)
    return fail(std::to_string(*v) + "Hz is outside the sane range Tovali will attempt (24-540Hz).");
  return *v;
}

Result<std::pair<std::uint32_t, std::uint32_t>> parse_resolution(std::string_view text) {
  const std::string t = strip_char(unicode_lower(trim_unicode(text)), ' ');
  const auto x = t.find('x');
  if (x == std::string::npos) return fail("Resolution must look like 1920x1080.");
  std::string_view w = std::string_view(t).substr(0, x);
  std::string_view h = std::string_view(t).substr(x + 1);
  if (!all_ascii_digits(w) || !all_ascii_digits(h)) return fail("Resolution must look like 1920x1080.");
  auto wv = digits_u32(w);
  auto hv = digits_u32(h);
  if (!wv || !hv) return fail("Bad resolution.");
  if (*wv < 640 || *wv > 7680 || *hv < 480 || *hv > 4320)
    return fail(std::to_string(*wv) + "x" + std::to_string(*hv) + " is outside the range Tovali will attempt.");
  return std::pair{*wv, *hv};
}

Result<std::optional<std::string>> validate_action_param(std::string_view id, const std::optional<std::string>& param) {
  using Opt = std::optional<std::string>;
  const std::string raw = param.value_or(std::string());
  if (id == "set_mute") {
    auto v = trimmed_lower(param);
    if (v == "mute" || v == "unmute") return Opt(v);
    return fail("Mute setting must be 'mute' or 'unmute'.");
  }
  if (id == "open_app") {
    auto v = trimmed_lower(param);
    for (auto app : ALLOWED_APPS)
      if (v == app) return Opt(v);
    return fail("Tovali can only open these apps directly: " + allowed_apps_text() +
                ". Other apps: open them from Start/Launchpad, or ask Tovali to guide you.");
  }
  if (id == "set_theme") {
    auto v = trimmed_lower(param);
    if (v == "dark" || v == "light") return Opt(v);
    return fail("Theme must be 'dark' or 'light'.");
  }
  if (id == "set_volume" || id == "set_brightness") {
    auto v = parse_percent_param(raw, id == "set_volume" ? "Volume" : "Brightness");
    if (!v.ok()) return std::move(v).error();
    return Opt(std::to_string(*v));
  }
  if (id == "set_power_plan") {
    std::string v = trimmed_lower(param);
    for (char& c : v)
      if (c == ' ' || c == '-') c = '_';
    if (v == "high_performance") v = "performance";
    if (v == "balanced" || v == "performance" || v == "power_saver") return Opt(v);
    return fail("Power plan must be one of: balanced, performance, power_saver.");
  }
  if (id == "set_refresh_rate") {
    auto v = parse_refresh_rate(raw);
    if (!v.ok()) return std::move(v).error();
    return Opt(std::to_string(*v));
  }
  if (id == "set_display_resolution") {
    auto v = parse_resolution(raw);
    if (!v.ok()) return std::move(v).error();
    return Opt(std::to_string(v->first) + "x" + std::to_string(v->second));
  }
  if (!trim_unicode(raw).empty())
    return fail("Action '" + std::string(id) + "' takes no parameter; refusing unexpected input.");
  return Opt();
}

}  // namespace tovali
