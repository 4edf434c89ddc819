#pragma once
// The technician's closed catalogue of actions, the mode and approval gate
// in front of it, and the checks of an action's one optional parameter.
// Nothing outside this catalogue ever runs, and the gate re-checks all the
// page sent: the page's own approval dialog is a courtesy, this is the rule.
//
// A row holds all there is to an action: its id and words, its kind, the
// parser that turns the page's text into the typed value its handler takes,
// the handler, and the verification line of a run that succeeded. Each way
// in that starts from an id (the page's run request, the device profile's
// queries) looks it up once, with `find_action`; after that the row is
// passed around.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/technician/tools.h"
#include "platform/platform_form.h"
#include "util/result.h"

namespace tovali {

class App;

// The typed values the parsers hand the handlers.
struct NoParam {};
struct Percent {
  std::uint32_t value;
};
struct RefreshRate {
  std::uint32_t hz;
};
struct Resolution {
  std::uint32_t width;
  std::uint32_t height;
};
struct MuteChoice {
  bool mute;
};
struct ThemeChoice {
  bool dark;
};
struct PowerPlanChoice {
  std::string_view key;  // a key of POWER_PLANS
};
struct AppChoice {
  std::string_view id;  // one of ALLOWED_APPS
};
using ActionParam =
    std::variant<NoParam, Percent, RefreshRate, Resolution, MuteChoice, ThemeChoice, PowerPlanChoice, AppChoice>;

enum class ActionKind { ReadOnly, ChangesValue, ChangesMode, OpensWindow };

// What a handler reaches: the computer through the platform's tools, or
// Tovali's own settings, which only the action runner changes.
enum class ActionReach { Tools, OwnSettings };

struct ActionContext {
  App& app;
  std::optional<std::filesystem::path> data_dir;  // for clear_tovali_cache
};

// What the verification line of a successful run may depend on.
struct VerifyContext {
  bool protection_after = false;
  PlatformForm display_form = PlatformForm::Windows;
};

struct AllowedAction {
  std::string_view id;
  std::string_view title;
  std::string_view linux_title;  // empty: the title names it on Linux too
  std::string_view risk;         // "low" or "medium"; descriptive only
  std::string_view rollback_note;
  ActionKind kind;
  bool changes_computer;  // from the kind
  ActionReach reach;
  // Null for an action that takes no parameter. `form` words the refusal
  // for the desktop the action would run on.
  Result<ActionParam> (*parse)(std::string_view text, PlatformForm form);
  Outcome (*run)(const ActionContext& context, const ActionParam& param);
  std::string (*verify)(const VerifyContext& context);
};

inline constexpr std::size_t kActionCount = 24;
extern const std::array<AllowedAction, kActionCount> ACTION_ALLOWLIST;

// The first row whose id equals `id` byte for byte; null for any other.
const AllowedAction* find_action(std::string_view id);

enum class TechnicianMode { Conversation, Diagnostic, Guided, Automatic, Autopilot };
// Exact, case-sensitive, untrimmed.
std::optional<TechnicianMode> parse_technician_mode(std::string_view mode);

// An action that passed the gate, with its checked parameter.
struct ApprovedAction {
  const AllowedAction* row;
  ActionParam param;
  const AllowedAction* operator->() const { return row; }
};

// The catalogue lookup, then the mode and approval rule, then the parameter
// check. Returns the row with its typed parameter, or the refusal sentence.
// No side effect either way.
Result<ApprovedAction> check_action_request(std::string_view action_id, std::string_view mode, bool approved,
                                            const std::optional<std::string>& param,
                                            PlatformForm form = PlatformForm::Windows);

// The row's title as the user reads it on the desktop of `form`: two rows
// name a Windows facility that the Linux form reaches through its own.
std::string_view action_title(const AllowedAction& row, PlatformForm form);

inline constexpr std::array<std::string_view, 5> ALLOWED_APPS = {"notepad", "calculator", "file_explorer", "paint",
                                                                 "settings"};
// "notepad, calculator, file_explorer, paint, settings"
std::string allowed_apps_text();

// The row's parameter check: the typed value, or the sentence that refuses
// it. An action without a parameter accepts only blank text.
Result<ActionParam> parse_action_param(const AllowedAction& row, const std::optional<std::string>& param,
                                       PlatformForm form = PlatformForm::Windows);
// The typed value written out as the page would send it normalised; none
// for an action without a parameter.
std::optional<std::string> param_text(const ActionParam& param);
// The normalised parameter (none for actions that take none) or the
// sentence that refuses it.
Result<std::optional<std::string>> validate_action_param(std::string_view action_id,
                                                         const std::optional<std::string>& param);

// The row parsers, exposed for the catalogue.
Result<Percent> parse_volume(std::string_view text);
Result<Percent> parse_brightness(std::string_view text);
Result<MuteChoice> parse_mute(std::string_view text);
Result<ThemeChoice> parse_theme(std::string_view text);
Result<PowerPlanChoice> parse_power_plan(std::string_view text);
// The refusal names where the user opens other apps on the desktop of `form`.
Result<AppChoice> parse_app(std::string_view text, PlatformForm form);

// 0..100; `label` ("Volume", "Brightness") opens the error sentences.
Result<std::uint32_t> parse_percent_param(std::string_view text, std::string_view label);
// 24..540 Hz.
Result<RefreshRate> parse_refresh_rate(std::string_view text);
// 640..7680 x 480..4320.
Result<Resolution> parse_resolution(std::string_view text);

}  // namespace tovali
