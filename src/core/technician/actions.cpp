/*
 * Decides whether a requested action may run and turns its text parameter into a typed value,
 * running nothing itself. `check_action_request` takes a request through a fixed order: known id,
 * known mode, the mode and approval rule, then the row's own parser. A refusal returns its
 * sentence at once, so the parameter is looked at last. The parsers tidy the text first (spaces,
 * case, units), then test its digits or compare it with a fixed list, then check the range where
 * there is one. No state is kept between calls; rows and keys are handed out as references into
 * program-wide tables.
 */
#include "core/technician/actions.h"

#include "core/technician/marker_text.h"
#include "util/text.h"

namespace tovali {
namespace {

// Guards `digits_u32`, which subtracts '0' from each character untested. Empty text, signs,
// decimal points and inner spaces all fail here, so "-5" and "50.5" are refused and not misread.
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
    // Checking after each digit keeps the 64-bit sum from wrapping however long the text is: `v`
    // is at most 4294967295 before the multiplication. "4294967295" fits; "4294967296" gives none.
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Strips the suffix as often as it repeats, so "50%%" becomes "50". The suffix must not be empty:
// an empty one matches without shortening the text, and the loop would not end.
std::string trim_suffixes(std::string s, std::string_view suffix) {
  while (s.size() >= suffix.size() && std::string_view(s).substr(s.size() - suffix.size()) == suffix)
    s.resize(s.size() - suffix.size());
  return s;
}

std::string trimmed_lower(std::string_view text) { return unicode_lower(trim_unicode(text)); }

// Blank text only, for an action that takes no parameter.
Result<ActionParam> no_param(std::string_view action_id, std::string_view text) {
  if (!trim_unicode(text).empty())
    return fail("Action '" + std::string(action_id) + "' takes no parameter; refusing unexpected input.");
  return ActionParam(NoParam{});
}

}  // namespace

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

Result<ApprovedAction> check_action_request(std::string_view action_id, std::string_view mode, bool approved,
                                            const std::optional<std::string>& param, PlatformForm form) {
  // The pointer leads into the static catalogue, so the `ApprovedAction` built from it stays
  // usable after this call.
  const AllowedAction* row = find_action(action_id);
  if (!row) return fail("Action '" + std::string(action_id) + "' is not on Tovali's allowlist and was refused.");

  auto m = parse_technician_mode(mode);
  if (!m) return fail("Unknown mode '" + std::string(mode) + "'.");
  const std::string title(action_title(*row, form));
  const std::string needs_automatic =
      "'" + title + "' changes your computer, so it needs Automatic Repair mode and your approval.";
  // `approved` counts in the last two modes alone. In Diagnostic or Guided a changing action is
  // refused even with approval given, and Conversation refuses read-only actions too, with a
  // different sentence.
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

  TOVALI_TRY_ASSIGN(ActionParam checked, parse_action_param(*row, param, form));
  return ApprovedAction{row, std::move(checked)};
}

std::string_view action_title(const AllowedAction& row, PlatformForm form) {
  if (form == PlatformForm::Linux && !row.linux_title.empty()) return row.linux_title;
  return row.title;
}

std::string allowed_apps_text() {
  std::string out;
  for (auto app : ALLOWED_APPS) {
    if (!out.empty()) out += ", ";
    out += app;
  }
  return out;
}

Result<ActionParam> parse_action_param(const AllowedAction& row, const std::optional<std::string>& param,
                                       PlatformForm form) {
  // A missing parameter and an empty one are the same from here on. A row without a parser accepts
  // both; the parsers in this file refuse both.
  const std::string_view text = param ? std::string_view(*param) : std::string_view();
  if (!row.parse) return no_param(row.id, text);
  return row.parse(text, form);
}

std::optional<std::string> param_text(const ActionParam& param) {
  struct Text {
    std::optional<std::string> operator()(NoParam) const { return std::nullopt; }
    std::optional<std::string> operator()(Percent p) const { return std::to_string(p.value); }
    std::optional<std::string> operator()(RefreshRate r) const { return std::to_string(r.hz); }
    std::optional<std::string> operator()(Resolution r) const {
      return std::to_string(r.width) + "x" + std::to_string(r.height);
    }
    std::optional<std::string> operator()(MuteChoice m) const { return m.mute ? "mute" : "unmute"; }
    std::optional<std::string> operator()(ThemeChoice t) const { return t.dark ? "dark" : "light"; }
    std::optional<std::string> operator()(PowerPlanChoice p) const { return std::string(p.key); }
    std::optional<std::string> operator()(AppChoice a) const { return std::string(a.id); }
  };
  // The visitor needs an overload for each type in `ActionParam`; a type added to the variant
  // without one stops the build.
  return std::visit(Text{}, param);
}

Result<std::optional<std::string>> validate_action_param(std::string_view action_id,
                                                         const std::optional<std::string>& param) {
  const AllowedAction* row = find_action(action_id);
  // An unknown id is treated as an action without a parameter: blank text gives none, other text
  // is refused. The allowlist refusal belongs to `check_action_request`.
  TOVALI_TRY_ASSIGN(const ActionParam checked,
                    row ? parse_action_param(*row, param) : no_param(action_id, param.value_or(std::string())));
  return param_text(checked);
}

Result<std::uint32_t> parse_percent_param(std::string_view text, std::string_view label) {
  // The second trim removes the space left before the sign: " 50 % " goes to "50 %", "50 " and
  // then "50".
  std::string t = trim_unicode(trim_suffixes(trim_unicode(text), "%"));
  auto v = all_ascii_digits(t) ? digits_u32(t) : std::nullopt;
  if (!v) return fail(std::string(label) + " must be a whole number from 0 to 100.");
  if (*v > 100) return fail(std::string(label) + " must be between 0 and 100.");
  return *v;
}

Result<Percent> parse_volume(std::string_view text) {
  TOVALI_TRY_ASSIGN(const std::uint32_t v, parse_percent_param(text, "Volume"));
  return Percent{v};
}

Result<Percent> parse_brightness(std::string_view text) {
  TOVALI_TRY_ASSIGN(const std::uint32_t v, parse_percent_param(text, "Brightness"));
  return Percent{v};
}

Result<MuteChoice> parse_mute(std::string_view text) {
  auto v = trimmed_lower(text);
  if (v == "mute" || v == "unmute") return MuteChoice{v == "mute"};
  return fail("Mute setting must be 'mute' or 'unmute'.");
}

Result<ThemeChoice> parse_theme(std::string_view text) {
  auto v = trimmed_lower(text);
  if (v == "dark" || v == "light") return ThemeChoice{v == "dark"};
  return fail("Theme must be 'dark' or 'light'.");
}

Result<PowerPlanChoice> parse_power_plan(std::string_view text) {
  std::string v = trimmed_lower(text);
  for (char& c : v)
    if (c == ' ' || c == '-') c = '_';
  if (v == "high_performance") v = "performance";
  // The loop above lets "Power-Saver" match `power_saver`, and "High Performance" arrives by way
  // of `high_performance`. The choice keeps the table's key, since a view of the local `v` would
  // dangle after the return.
  for (const auto& p : POWER_PLANS)
    if (p.key == v) return PowerPlanChoice{p.key};
  return fail("Power plan must be one of: balanced, performance, power_saver.");
}

Result<AppChoice> parse_app(std::string_view text, PlatformForm form) {
  auto v = trimmed_lower(text);
  for (auto app : ALLOWED_APPS)
    if (v == app) return AppChoice{app};
  const std::string_view where = form == PlatformForm::Linux ? "your desktop's app menu" : "Start/Launchpad";
  return fail("Tovali can only open these apps directly: " + allowed_apps_text() + ". Other apps: open them from " +
              std::string(where) + ", or ask Tovali to guide you.");
}

Result<RefreshRate> parse_refresh_rate(std::string_view text) {
  // The unit is matched as "Hz" or "hz" only, so "144 Hz" gives 144 while "144HZ" fails the digit
  // test.
  std::string t = trim_unicode(trim_suffixes(trim_suffixes(trim_unicode(text), "Hz"), "hz"));
  auto v = all_ascii_digits(t) ? digits_u32(t) : std::nullopt;
  if (!v) return fail("Refresh rate must be a whole number like 144 or 240.");
  if (*v < 24 || *v > 540)
    return fail(std::to_string(*v) + "Hz is outside the sane range Tovali will attempt (24-540Hz).");
  return RefreshRate{*v};
}

Result<Resolution> parse_resolution(std::string_view text) {
  const std::string t = strip_char(unicode_lower(trim_unicode(text)), ' ');
  const auto x = t.find('x');
  if (x == std::string::npos) return fail("Resolution must look like 1920x1080.");
  // The split is at the first 'x', so "1920x1080x60" leaves "1080x60" as the height, which fails
  // the digit test. Both views point into `t`, which has to stay unchanged while they are used.
  std::string_view w = std::string_view(t).substr(0, x);
  std::string_view h = std::string_view(t).substr(x + 1);
  if (!all_ascii_digits(w) || !all_ascii_digits(h)) return fail("Resolution must look like 1920x1080.");
  auto wv = digits_u32(w);
  auto hv = digits_u32(h);
  if (!wv || !hv) return fail("Bad resolution.");
  // Width and height are checked apart from each other, with the limits included: 640x480 and
  // 7680x4320 both pass. Whether the display offers the pair is not decided here.
  if (*wv < 640 || *wv > 7680 || *hv < 480 || *hv > 4320)
    return fail(std::to_string(*wv) + "x" + std::to_string(*hv) + " is outside the range Tovali will attempt.");
  return Resolution{*wv, *hv};
}

}  // namespace tovali
