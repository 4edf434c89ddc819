#pragma once
// The technician's tools on the Linux desktop: PulseAudio/PipeWire through
// pactl (or wpctl), the backlight class in /sys (brightnessctl when it is
// there), gsettings for light and dark, powerprofilesctl, resolvectl, ping,
// /sys and the package log for driver and update facts, and the desktop's
// own settings panels and apps. Each answers in the marker lines the Windows
// scripts print. Programs are found only in fixed system folders and run by
// absolute path; a tool whose program is missing answers NotStarted and
// changes nothing.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/system_tools.h"

namespace tovali {

class LinuxSystemTools final : public SystemTools {
 public:
  struct Options {
    std::vector<std::filesystem::path> bin_dirs{"/usr/bin", "/bin", "/usr/sbin", "/sbin"};
    std::filesystem::path sys_root = "/sys";
    std::filesystem::path proc_root = "/proc";
    std::filesystem::path dpkg_log = "/var/log/dpkg.log";
    std::vector<std::filesystem::path> pci_ids{"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
    // One program run; a tool of several runs stays within its Windows
    // script's limit in total.
    std::chrono::milliseconds step_limit{4000};
    // NAME=value pairs added to each program's environment (a test's own
    // sound server or settings backend).
    std::vector<std::string> extra_env;
    // The X display the screen capture reads; none: $DISPLAY.
    std::optional<std::string> x_display;
  };

  LinuxSystemTools(ProcessRunner& runner, Launcher& launcher) : LinuxSystemTools(runner, launcher, Options{}) {}
  LinuxSystemTools(ProcessRunner& runner, Launcher& launcher, Options options)
      : runner_(runner), launcher_(launcher), opt_(std::move(options)) {}

  PlatformForm form() const override { return PlatformForm::Linux; }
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
  bool app_present(std::string_view app_id) override;
  ToolOutput capture_screen(const std::filesystem::path& jpeg_path) override;

  // The first of `names` that is an executable file in a system folder.
  std::optional<std::filesystem::path> find_program(std::initializer_list<std::string_view> names) const;

 private:
  struct Step;
  Step run(const std::filesystem::path& program, std::vector<std::string> args,
           std::optional<std::chrono::milliseconds> limit = std::nullopt);
  struct AudioReading {
    std::uint32_t volume = 0;
    bool muted = false;
  };
  struct AudioClient;
  // Read, change, read again through one sound-server client; a reader that
  // cannot read sets `stop` to what the tool reports instead.
  ToolOutput audio_with(const AudioClient& client, const std::filesystem::path& program, AudioMode mode,
                        std::uint32_t percent);
  std::optional<AudioReading> read_pactl(const std::filesystem::path& pactl, ToolOutput& stop);
  std::optional<AudioReading> read_wpctl(const std::filesystem::path& wpctl, ToolOutput& stop);
  Result<void> launch_first(std::initializer_list<std::string_view> names, std::vector<std::string> args);

  ProcessRunner& runner_;
  Launcher& launcher_;
  Options opt_;
};

}  // namespace tovali
