#pragma once
// The technician's system tools, one method per tool. Each tool answers in
// the marker form its judgement reads ("TOVALI_AUDIO before=40 after=55
// muteBefore=False muteAfter=False", "TOVALI_THEME before=1 after=0", ...),
// so parsing, read-back and the repair log are written once above this
// seam. The Windows form sends its PowerShell scripts and console commands
// through ProcessRunner; the Linux form asks the Linux desktop and prints
// the same lines. A facility missing on the machine answers NotStarted or
// with no output, and changes nothing.
//
// Every method blocks its caller (a blocking-pool thread) for at most the
// tool's time limit. Any thread; implementations keep no shared state.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_form.h"
#include "platform/process.h"
#include "util/result.h"

namespace tovali {

enum class ToolEnd { NotStarted, TimedOut, Exited };

// How one run ended, as a tool reports it: the status is the shell's (the
// exit code, or 128 plus the signal), zero unless it exited.
struct ToolEnding {
  ToolEnd end = ToolEnd::NotStarted;
  int status = 0;
};
inline ToolEnding tool_ending(const Result<ProcessOutcome>& r) {
  if (!r.ok()) return {};
  if (r->end == ProcessEnd::TimedOut) return {ToolEnd::TimedOut, 0};
  return {ToolEnd::Exited, r->end == ProcessEnd::Exited ? r->exit_code : 128 + r->signal};
}

// What one tool run gave. `text` is the whole standard output, strict
// UTF-8, trimmed; none when it was empty or not UTF-8, or the run did not
// end by itself.
struct ToolOutput {
  ToolEnd end = ToolEnd::NotStarted;
  int exit_code = 0;  // when Exited
  std::optional<std::string> text;

  static ToolOutput not_started() { return {}; }
  static ToolOutput printed(std::string t, int code = 0) {
    ToolOutput o;
    o.end = ToolEnd::Exited;
    o.exit_code = code;
    if (!t.empty()) o.text = std::move(t);
    return o;
  }
};

enum class AudioMode { Get, Set, Mute, Unmute };

// The settings pages the technician opens, by the Windows page name they
// stand for ("display", "network", "startupapps", "powersleep", "sound",
// "windowsupdate").
class SystemTools {
 public:
  virtual ~SystemTools() = default;

  // The desktop these tools act on; the judgement above words its texts by it.
  virtual PlatformForm form() const { return PlatformForm::Windows; }

  // TOVALI_AUDIO before= after= muteBefore= muteAfter= (volume in whole
  // percent, mute as True/False), or TOVALI_AUDIO_ERROR and a message.
  virtual ToolOutput audio(AudioMode mode, std::uint32_t percent) = 0;
  // TOVALI_BRIGHTNESS before= after=, TOVALI_BRIGHTNESS_NONE, or
  // TOVALI_BRIGHTNESS_ERROR and a message.
  virtual ToolOutput brightness(std::uint32_t percent) = 0;
  // TOVALI_THEME before= after= (0 dark, 1 light).
  virtual ToolOutput theme(bool dark) = 0;
  // The active plan as text that holds its scheme GUID.
  virtual ToolOutput power_plan_query() = 0;
  // Switches to the plan with this GUID; success is judged by a later query.
  virtual ToolOutput power_plan_set(std::string_view guid) = 0;
  // Any output means the cache was flushed.
  virtual ToolOutput flush_dns() = 0;
  // Four echo requests to `target`; the ping program's own summary.
  virtual ToolOutput ping(std::string_view target) = 0;
  // One sound device name per line.
  virtual ToolOutput audio_devices() = 0;
  // gpu=, driverVersion=, driverDate= and up to three update= lines.
  virtual ToolOutput driver_info() = 0;

  // Starters: return once the program has started (not waited for); the
  // error is the system's text for a start that failed.
  virtual Result<void> open_settings_page(std::string_view page) = 0;
  virtual Result<void> open_task_manager() = 0;
  // One of notepad, calculator, file_explorer, paint, settings.
  virtual Result<void> open_app(std::string_view app_id) = 0;
  // True when open_app would find the program of `app_id` on this computer.
  // The Windows form checks its fixed file paths itself and answers false.
  virtual bool app_present(std::string_view /*app_id*/) { return false; }

  // Saves one screenshot of the whole desktop, at most 1280 pixels wide, as
  // a JPEG file at `jpeg_path`, and prints TOVALI_CAPTURE_OK, or
  // "TOVALI_CAPTURE_ERROR: " and the reason. At most 20 s.
  virtual ToolOutput capture_screen(const std::filesystem::path& jpeg_path) = 0;
};

// The App's own default until the host picks its desktop's tools: every tool
// answers NotStarted and every starter fails with this sentence.
inline constexpr std::string_view kNoSystemToolsText =
    "The technician's system tools are not available on this system.";
class UnavailableSystemTools final : public SystemTools {
 public:
  ToolOutput audio(AudioMode, std::uint32_t) override { return ToolOutput::not_started(); }
  ToolOutput brightness(std::uint32_t) override { return ToolOutput::not_started(); }
  ToolOutput theme(bool) override { return ToolOutput::not_started(); }
  ToolOutput power_plan_query() override { return ToolOutput::not_started(); }
  ToolOutput power_plan_set(std::string_view) override { return ToolOutput::not_started(); }
  ToolOutput flush_dns() override { return ToolOutput::not_started(); }
  ToolOutput ping(std::string_view) override { return ToolOutput::not_started(); }
  ToolOutput audio_devices() override { return ToolOutput::not_started(); }
  ToolOutput driver_info() override { return ToolOutput::not_started(); }
  Result<void> open_settings_page(std::string_view) override { return fail(std::string(kNoSystemToolsText)); }
  Result<void> open_task_manager() override { return fail(std::string(kNoSystemToolsText)); }
  Result<void> open_app(std::string_view) override { return fail(std::string(kNoSystemToolsText)); }
  ToolOutput capture_screen(const std::filesystem::path&) override { return ToolOutput::not_started(); }
};

}  // namespace tovali
