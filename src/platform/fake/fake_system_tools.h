#pragma once
#include <mutex>
#include <vector>

#include "platform/system_tools.h"

namespace tovali {

// Tools that print what a test scripts: every tool prints `out` (by default
// it did not start), the plan queries answer from `plan_queries` in turn
// (the last repeats; none starts while it is empty), a plan switch prints
// `plan_set` and every starter answers `launch`. `speaks_for` is the desktop
// whose texts the core uses. A device with its own state derives from this
// and overrides the tools it answers itself. Set the members before use.
class FakeSystemTools : public SystemTools {
 public:
  PlatformForm speaks_for = PlatformForm::Windows;
  ToolOutput out = ToolOutput::not_started();
  std::vector<ToolOutput> plan_queries;
  ToolOutput plan_set = ToolOutput::printed("");
  Result<void> launch = ok();

  PlatformForm form() const override { return speaks_for; }
  ToolOutput audio(AudioMode, std::uint32_t) override { return out; }
  ToolOutput brightness(std::uint32_t) override { return out; }
  ToolOutput theme(bool) override { return out; }
  ToolOutput power_plan_query() override {
    std::lock_guard lock(mu_);
    if (plan_queries.empty()) return ToolOutput::not_started();
    ToolOutput o = plan_queries.front();
    if (plan_queries.size() > 1) plan_queries.erase(plan_queries.begin());
    return o;
  }
  ToolOutput power_plan_set(std::string_view) override { return plan_set; }
  ToolOutput flush_dns() override { return out; }
  ToolOutput ping(std::string_view) override { return out; }
  ToolOutput audio_devices() override { return out; }
  ToolOutput driver_info() override { return out; }
  Result<void> open_settings_page(std::string_view) override { return launch; }
  Result<void> open_task_manager() override { return launch; }
  Result<void> open_app(std::string_view) override { return launch; }
  ToolOutput capture_screen(const std::filesystem::path&) override { return out; }

 private:
  std::mutex mu_;
};

}  // namespace tovali
