// The catalogue's rows: each action's words, kind, parser, handler and
// verification line in one place.
#include <type_traits>

#include "core/app/app.h"
#include "core/app/settings.h"
#include "core/technician/actions.h"
#include "core/technician/dispatch.h"
#include "core/technician/display_modes.h"

namespace tovali {
namespace {

// Rollback notes shared by several rows. The rows keep views, not copies, so such text has to live
// as long as the program.
constexpr std::string_view kSettingsClosed = "Close the settings window; nothing changed.";
constexpr std::string_view kReadOnly = "Read-only check; nothing changed.";
constexpr std::string_view kWatcherOnText =
    "Tovali watcher turned back on. It resumes scanning new files in watched folders.";

// A typed parser and handler pair behind the row's untyped pointers: the
// handler gets the value of the type its own parser made. A parser whose
// refusal depends on the desktop takes the form too.
template <class P, auto Parse, Outcome (*Run)(const ActionContext&, const P&)>
struct Typed {
  // The test has to be `if constexpr`: a parser that takes the text alone would not compile in the
  // two-argument call, and the branch not chosen is dropped for that parser. `parse_app` is the
  // one used here that takes the form.
  static Result<P> parsed(std::string_view text, PlatformForm form) {
    if constexpr (std::is_invocable_v<decltype(Parse), std::string_view, PlatformForm>) return Parse(text, form);
    else return Parse(text);
  }
  static Result<ActionParam> parse(std::string_view text, PlatformForm form) {
    // A refusal leaves through the macro with the parser's own sentence; a good value is wrapped
    // in the variant under its exact type `P`, which is what `run` later asks for.
    TOVALI_TRY_ASSIGN(P v, parsed(text, form));
    return ActionParam(std::move(v));
  }
  // `std::get` throws when the variant holds another type, so a row's `run` must be given the
  // value its own `parse` made. A `RefreshRate` handed to the volume row would throw, although
  // both types hold one 32-bit number.
  static Outcome run(const ActionContext& c, const ActionParam& p) { return Run(c, std::get<P>(p)); }
};

template <Outcome (*Run)(const ActionContext&)>
Outcome untyped(const ActionContext& c, const ActionParam&) {
  // Drops the parameter, so a handler without one can stand behind the same pointer type as the
  // others. The handler is a template argument, which leaves a plain function with nothing to
  // store.
  return Run(c);
}

// This and `display` dereference the platform's pointers without a test, so both services must be
// in place before a handler that uses them runs.
SystemTools& tools(const ActionContext& c) { return *c.app.platform.system_tools; }
DisplayApi& display(const ActionContext& c) { return *c.app.platform.display; }

// ---- handlers ------------------------------------------------------------

Outcome opened(Result<void> r, std::string_view label) {
  // Shared ending of the window openers: the platform's error message passes through unchanged,
  // and success is worded from `label`. Nothing is read back, which is why these rows verify with
  // `window_opened`.
  if (!r.ok()) return fail(r.error().message);
  return "Opened " + std::string(label) + ".";
}
Outcome open_display(const ActionContext& c) {
  return opened(tools(c).open_settings_page("display"), "display settings");
}
Outcome open_network(const ActionContext& c) {
  return opened(tools(c).open_settings_page("network"), "network settings");
}
Outcome open_startup(const ActionContext& c) {
  return opened(tools(c).open_settings_page("startupapps"), "startup settings");
}
Outcome open_power(const ActionContext& c) {
  return opened(tools(c).open_settings_page("powersleep"), "power settings");
}
Outcome open_sound(const ActionContext& c) { return opened(tools(c).open_settings_page("sound"), "sound settings"); }
Outcome open_update(const ActionContext& c) {
  return opened(tools(c).open_settings_page("windowsupdate"), "update settings");
}
Outcome open_task_manager(const ActionContext& c) {
  return opened(tools(c).open_task_manager(), "Task Manager / Activity Monitor");
}
// The id needs no second check: `parse_app` took it from `ALLOWED_APPS`, and `Typed` hands over
// that very value.
Outcome open_app(const ActionContext& c, const AppChoice& a) { return open_allowed_app(tools(c), a.id); }

Outcome power_plan_query(const ActionContext& c) { return query_power_plan(tools(c)); }
// The target comes from the configuration and the row takes no parameter, so a run request cannot
// choose the address.
Outcome network_ping(const ActionContext& c) { return run_ping_test(tools(c), c.app.config.ping_target_address); }
Outcome display_query(const ActionContext& c) { return display_modes_query(display(c)); }
Outcome audio_devices(const ActionContext& c) { return list_audio_devices(tools(c)); }
Outcome volume_query(const ActionContext& c) { return read_output_volume(tools(c)); }
Outcome driver_query(const ActionContext& c) { return query_driver_updates(tools(c)); }

// A setting that did not reach the disk would be off again after a restart,
// so it is undone and the run reports the failure.
Outcome restart_watcher(const ActionContext& c) {
  // The handler changes the saved setting and does not touch the watcher thread. Whether
  // protection is on afterwards is told apart from this, by `protection_now`.
  auto saved = change_and_save_settings(c.app, [](Settings& s) { s.watcher_enabled = true; });
  if (saved.ok()) return std::string(kWatcherOnText);
  return fail("Tovali could not save the watcher setting (" + saved.error().message + "). Nothing was changed.");
}
// `data_dir` may be empty and is passed on as it is, so the case of no folder is left to
// `clear_tovali_cache`.
Outcome clear_cache(const ActionContext& c) { return clear_tovali_cache(c.data_dir); }
Outcome flush_dns(const ActionContext& c) { return flush_dns_cache(tools(c)); }

// Refresh rate and resolution go through the display service, unlike the other setters, which use
// the system tools. The numbers arrive within the parser's limits, but that does not mean the
// monitor supports them.
Outcome set_refresh(const ActionContext& c, const RefreshRate& r) { return change_refresh_rate(display(c), r.hz); }
Outcome set_resolution(const ActionContext& c, const Resolution& r) {
  return change_display_resolution(display(c), r.width, r.height);
}
Outcome set_plan(const ActionContext& c, const PowerPlanChoice& p) { return switch_power_plan(tools(c), p.key); }
Outcome set_volume(const ActionContext& c, const Percent& p) { return set_output_volume(tools(c), p.value); }
Outcome set_mute(const ActionContext& c, const MuteChoice& m) { return set_output_mute(tools(c), m.mute); }
Outcome set_brightness(const ActionContext& c, const Percent& p) { return set_screen_brightness(tools(c), p.value); }
Outcome set_theme(const ActionContext& c, const ThemeChoice& t) { return set_windows_theme(tools(c), t.dark); }

// ---- verification lines of a run that succeeded --------------------------

std::string window_opened(const VerifyContext&) { return "Window opened; no settings were changed."; }
std::string measured(const VerifyContext&) { return "Read-only check; result above is the measured value."; }
// Takes the state from the context, not from the run's success: a setting can be saved while
// protection is still off, and the line then says so. The context starts at false, so a caller
// that leaves it unset gets the "still off" wording.
std::string protection_now(const VerifyContext& v) {
  return std::string("Tovali protection is now ") + (v.protection_after ? "on" : "still off — check Settings") + ".";
}
std::string cache_removed(const VerifyContext&) { return "Only Tovali cache files were removed."; }
std::string dns_cleared(const VerifyContext&) { return "DNS cache cleared; it rebuilds automatically."; }
// Worded by `display_form`, the kind of display the mode was read back from. A context left at its
// default names Windows.
std::string mode_read_back(const VerifyContext& v) {
  return v.display_form == PlatformForm::Linux
             ? "Mode read back from the X display after applying; original recorded in outcome for rollback."
             : "Mode read back from Windows after applying; original recorded in outcome for rollback.";
}
std::string value_read_back(const VerifyContext&) {
  return "Value read back after applying; original recorded in outcome for rollback.";
}

// ---- rows ----------------------------------------------------------------

using Verify = std::string (*)(const VerifyContext&);

// All five fields have the same type and are filled by position, so two strings in the wrong order
// still compile. An empty `linux_title` must be written out as "" to keep `risk` and `rollback` in
// their places.
struct Words {
  std::string_view id, title, linux_title, risk, rollback;
};

// The mode and approval gate depends on this answer. `open_app` is `OpensWindow`, so it is false
// and the action runs in Diagnostic mode without approval; `set_volume` is `ChangesValue`, so it
// needs Automatic or Autopilot and a yes. A new kind that alters the computer has to be added
// here, or its rows would pass as harmless.
constexpr bool changes(ActionKind k) { return k == ActionKind::ChangesValue || k == ActionKind::ChangesMode; }

// A row without a parameter.
template <Outcome (*Run)(const ActionContext&)>
constexpr AllowedAction plain(Words w, ActionKind kind, Verify verify, ActionReach reach = ActionReach::Tools) {
  // Filled by position in the field order of `AllowedAction`. The null parser is what makes
  // `parse_action_param` refuse any text that is not blank. `reach` can be set here because
  // `restart_watcher` works on Tovali's own settings.
  return {w.id, w.title, w.linux_title, w.risk, w.rollback, kind, changes(kind), reach, nullptr, &untyped<Run>, verify};
}

// A row whose parser makes a P for its handler.
template <class P, auto Parse, Outcome (*Run)(const ActionContext&, const P&)>
constexpr AllowedAction typed(Words w, ActionKind kind, Verify verify) {
  using T = Typed<P, Parse, Run>;
  // Parser and handler come from the same `T`, so a handler that expects another type than `P`
  // does not compile. Volume and brightness share `Percent`, though, so the compiler would not
  // notice their parsers being exchanged; the refusals would then name the wrong setting.
  return {w.id,      w.title, w.linux_title, w.risk, w.rollback, kind, changes(kind), ActionReach::Tools,
          &T::parse, &T::run, verify};
}

constexpr auto kWindow = ActionKind::OpensWindow;
constexpr auto kRead = ActionKind::ReadOnly;
// The gate treats `kValue` and `kMode` alike, since `changes` is true for both.
constexpr auto kValue = ActionKind::ChangesValue;
constexpr auto kMode = ActionKind::ChangesMode;

}  // namespace

// The number of rows has to equal `kActionCount`. One row too many stops the build, but one too
// few leaves an empty last row with null pointers, which `find_action` would return for an empty
// id. Ids must differ, because the lookup stops at the first match and a second row of the same id
// could not be reached. The `extern` declaration in `actions.h` gives this constant external
// linkage; without it, the array would be private to this file.
const std::array<AllowedAction, kActionCount> ACTION_ALLOWLIST = {{
    plain<open_display>({"open_display_settings", "Open display settings", "", "low", kSettingsClosed}, kWindow,
                        window_opened),
    plain<open_network>({"open_network_settings", "Open network settings", "", "low", kSettingsClosed}, kWindow,
                        window_opened),
    plain<open_startup>({"open_startup_settings", "Open startup apps settings", "", "low", kSettingsClosed}, kWindow,
                        window_opened),
    plain<open_power>({"open_power_settings", "Open power settings", "", "low", kSettingsClosed}, kWindow,
                      window_opened),
    plain<open_task_manager>(
        {"open_task_manager", "Open Task Manager / Activity Monitor", "", "low", "Close the window; nothing changed."},
        kWindow, window_opened),
    plain<power_plan_query>({"power_plan_query", "Check current power plan", "", "low", kReadOnly}, kRead, measured),
    plain<restart_watcher>(
        {"restart_watcher", "Turn Tovali watcher back on", "", "low", "Turn the watcher off again in Settings."}, kMode,
        protection_now, ActionReach::OwnSettings),
    plain<clear_cache>({"clear_tovali_cache", "Clear Tovali cache", "", "low",
                        "Cache rebuilds automatically; settings and history are kept."},
                       kValue, cache_removed),
    plain<flush_dns>({"flush_dns", "Flush DNS cache", "", "medium", "DNS cache rebuilds automatically as you browse."},
                     kValue, dns_cleared),
    plain<network_ping>(
        {"network_ping", "Test internet ping and packet loss", "", "low", "Read-only test; nothing changed."}, kRead,
        measured),
    plain<display_query>({"display_modes_query", "Check display resolution and refresh rate", "", "low", kReadOnly},
                         kRead, measured),
    plain<audio_devices>({"audio_devices_query", "List audio devices", "", "low", kReadOnly}, kRead, measured),
    plain<volume_query>({"volume_query", "Check system volume", "", "low", kReadOnly}, kRead, measured),
    plain<driver_query>({"driver_update_query", "Check graphics driver and recent updates", "", "low", kReadOnly},
                        kRead, measured),
    plain<open_sound>({"open_sound_settings", "Open sound settings", "", "low", kSettingsClosed}, kWindow,
                      window_opened),
    plain<open_update>({"open_update_settings", "Open Windows Update / Software Update settings",
                        "Open Software Update settings", "low", kSettingsClosed},
                       kWindow, window_opened),
    typed<AppChoice, parse_app, open_app>(
        {"open_app", "Open an allowlisted app", "", "low", "Close the app window; nothing changed."}, kWindow,
        window_opened),
    typed<RefreshRate, parse_refresh_rate, set_refresh>(
        {"set_refresh_rate", "Change monitor refresh rate", "", "medium",
         "Ask Tovali to set the refresh rate back to the original Hz recorded in the repair log outcome."},
        kMode, mode_read_back),
    typed<Resolution, parse_resolution, set_resolution>(
        {"set_display_resolution", "Change display resolution", "", "medium",
         "Ask Tovali to set the resolution back to the original recorded in the repair log outcome."},
        kMode, mode_read_back),
    typed<PowerPlanChoice, parse_power_plan, set_plan>(
        {"set_power_plan", "Change power plan", "", "low",
         "Ask Tovali to switch the power plan back to the original recorded in the outcome."},
        kMode, value_read_back),
    typed<Percent, parse_volume, set_volume>(
        {"set_volume", "Set system volume", "", "low",
         "Ask Tovali to set volume back to the original percentage in the outcome."},
        kValue, value_read_back),
    typed<MuteChoice, parse_mute, set_mute>({"set_mute", "Mute / unmute system audio", "", "low",
                                             "Ask Tovali to restore the original mute state in the outcome."},
                                            kValue, value_read_back),
    typed<Percent, parse_brightness, set_brightness>(
        {"set_brightness", "Set screen brightness", "", "low",
         "Ask Tovali to set brightness back to the original percentage in the outcome."},
        kValue, value_read_back),
    typed<ThemeChoice, parse_theme, set_theme>(
        {"set_theme", "Switch Windows light/dark theme", "Switch desktop light/dark theme", "low",
         "Ask Tovali to switch the theme back to the original in the outcome."},
        kMode, value_read_back),
}};

}  // namespace tovali
