#pragma once
// The Windows form of the technician's tools: the PowerShell scripts and
// console commands, sent through ProcessRunner and answered in their own
// marker lines. On a machine without them every start fails, which the
// tools above the seam report as "did not respond".

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "platform/system_tools.h"

namespace tovali {

// Time limits of each run, in milliseconds.
inline constexpr std::uint64_t kAudioScriptLimitMs = 15'000;
inline constexpr std::uint64_t kBrightnessScriptLimitMs = 15'000;
inline constexpr std::uint64_t kThemeScriptLimitMs = 10'000;
inline constexpr std::uint64_t kPowerQueryLimitMs = 4'000;
inline constexpr std::uint64_t kPowerSetLimitMs = 6'000;
inline constexpr std::uint64_t kDnsFlushLimitMs = 6'000;
inline constexpr std::uint64_t kPingLimitMs = 10'000;
inline constexpr std::uint64_t kAudioDevicesLimitMs = 8'000;
inline constexpr std::uint64_t kDriverQueryLimitMs = 10'000;
inline constexpr std::uint64_t kCaptureScriptLimitMs = 20'000;

inline constexpr std::string_view kAudioDevicesScript =
    "Get-CimInstance Win32_SoundDevice | ForEach-Object { $_.Name }";

// percent / 100 in single precision with exactly three decimals ("0.450").
std::string audio_level_text(std::uint32_t percent);
// "get", "set", "mute" or "unmute".
std::string_view audio_mode_word(AudioMode mode);
std::string audio_script(AudioMode mode, std::uint32_t percent);
std::string brightness_script(std::uint32_t percent);
std::string theme_script(bool dark);
std::string driver_script();
// `text` as a PowerShell single-quoted string: each of the five characters
// PowerShell reads as a single quote is doubled, so no path can end it.
std::string powershell_quoted(std::string_view text);
// One line, statements joined by "; ".
std::string capture_script(std::string_view jpeg_path);

class WindowsSystemTools final : public SystemTools {
 public:
  WindowsSystemTools(ProcessRunner& runner, Launcher& launcher) : runner_(runner), launcher_(launcher) {}

  ToolOutput audio(AudioMode mode, std::uint32_t percent) override;
  ToolOutput brightness(std::uint32_t percent) override;
  ToolOutput theme(bool dark) override;
  ToolOutput power_plan_query() override;
  ToolOutput power_plan_set(std::string_view guid) override;
  ToolOutput flush_dns() override;
  ToolOutput ping(std::string_view target) override;
  ToolOutput audio_devices() override;
  ToolOutput driver_info() override;
  Result<void> open_settings_page(std::string_view page) override;
  Result<void> open_task_manager() override;
  Result<void> open_app(std::string_view app_id) override;
  ToolOutput capture_screen(const std::filesystem::path& jpeg_path) override;

 private:
  ToolOutput powershell(std::string script, std::uint64_t limit_ms);
  ProcessRunner& runner_;
  Launcher& launcher_;
};

}  // namespace tovali
