#pragma once
// The technician's closed catalogue of actions, the mode and approval gate
// in front of it, and the checks of an action's one optional parameter.
// Nothing outside this catalogue ever runs, and the gate re-checks all the
// page sent: the page's own approval dialog is a courtesy, this is the rule.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"
#include "platform/platform_form.h"

namespace tovali {

struct AllowedAction {
  std::string_view id;
  std::string_view title;
  std::string_view risk;  // "low" or "medium"; descriptive only
  std::string_view rollback_note;
  bool changes_computer;
};

inline constexpr std::size_t kActionCount = 24;
extern const std::array<AllowedAction, kActionCount> ACTION_ALLOWLIST;

// The first row whose id equals `id` byte for byte; null for any other.
const AllowedAction* find_action(std::string_view id);

enum class TechnicianMode { Conversation, Diagnostic, Guided, Automatic, Autopilot };
// Exact, case-sensitive, untrimmed.
std::optional<TechnicianMode> parse_technician_mode(std::string_view mode);

// The catalogue lookup, then the mode and approval rule, then the parameter
// check. Returns the catalogue row of an action that may run, or the
// refusal sentence. No side effect either way.
Result<const AllowedAction*> check_action_request(std::string_view action_id, std::string_view mode, bool approved,
                                                  const std::optional<std::string>& param,
                                                  PlatformForm form = PlatformForm::Windows);

// The row's title as the user reads it on the desktop of `form`: two rows
// name a Windows facility that the Linux form reaches through its own.
std::string_view action_title(const AllowedAction& row, PlatformForm form);

inline constexpr std::array<std::string_view, 5> ALLOWED_APPS = {"notepad", "calculator", "file_explorer", "paint",
                                                                 "settings"};
// "notepad, calculator, file_explorer, paint, settings"
std::string allowed_apps_text();

// The normalised parameter (none for actions that take none) or the
// sentence that refuses it.
Result<std::optional<std::string>> validate_action_param(std::string_view action_id,
                                                         const std::optional<std::string>& param);

// 0..100; `label` ("Volume", "Brightness") opens the error sentences.
Result<std::uint32_t> parse_percent_param(std::string_view text, std::string_view label);
// 24..540 Hz.
Result<std::uint32_t> parse_refresh_rate(std::string_view text);
// (width, height), 640..7680 x 480..4320.
Result<std::pair<std::uint32_t, std::uint32_t>> parse_resolution(std::string_view text);

}  // namespace tovali
