// The technician's readers of tool output and of page parameters. A fake
// system-tools layer prints the input as every tool's output, so each
// marker parser and judgement sees it; whatever they accept must stay
// within the ranges the actions promise.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/technician/actions.h"
#include "core/technician/tools.h"
#include "fuzz_support.h"
#include "platform/system_tools.h"

using namespace tovali;

namespace {

// Stands in for the system's tools with one fixed result: the fuzz entry builds it from the
// input's text, exit code and way of ending, and the technician's actions then read that text as
// if a real tool had printed it. The input also goes straight to the parameter parsers, where
// accepted values are checked against their ranges. The actions' own results are dropped, so those
// calls test that no input makes them crash.
class PrintingTools final : public SystemTools {
 public:
  PrintingTools(std::string text, int code, ToolEnd end) : text_(std::move(text)), code_(code), end_(end) {}
  ToolOutput audio(AudioMode, std::uint32_t) override { return out(); }
  ToolOutput brightness(std::uint32_t) override { return out(); }
  ToolOutput theme(bool) override { return out(); }
  ToolOutput power_plan_query() override { return out(); }
  ToolOutput power_plan_set(std::string_view) override { return out(); }
  ToolOutput flush_dns() override { return out(); }
  ToolOutput ping(std::string_view) override { return out(); }
  ToolOutput audio_devices() override { return out(); }
  ToolOutput driver_info() override { return out(); }
  Result<void> open_settings_page(std::string_view) override { return {}; }
  Result<void> open_task_manager() override { return {}; }
  Result<void> open_app(std::string_view) override { return {}; }
  // Reports a tool that did not start and leaves the path untouched, so a run writes no image.
  ToolOutput capture_screen(const std::filesystem::path&) override { return ToolOutput::not_started(); }

 private:
  ToolOutput out() const {
    ToolOutput o = ToolOutput::printed(text_, code_);
    o.end = end_;
    // A tool that timed out or did not start has no text at all, which readers must tell apart
    // from an empty printout.
    if (end_ != ToolEnd::Exited) o.text.reset();
    return o;
  }
  std::string text_;
  int code_;
  ToolEnd end_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Exited is listed twice, so two of the four picks let the text through to the parsers and two
  // try the paths without it.
  const auto end = in.PickValueInArray({ToolEnd::Exited, ToolEnd::Exited, ToolEnd::TimedOut, ToolEnd::NotStarted});
  const int code = in.ConsumeIntegralInRange(-2, 2);
  const std::uint32_t percent = in.ConsumeIntegralInRange<std::uint32_t>(0, 100);
  const std::string param = in.ConsumeRandomLengthString(256);
  // Takes every byte left, so it has to be the last read from the provider.
  const std::string text = in.ConsumeRemainingBytesAsString();

  PrintingTools tools(text, code, end);
  (void)run_audio_script(tools, AudioMode::Get, percent);
  (void)read_output_volume(tools);
  (void)set_output_volume(tools, percent);
  (void)set_output_mute(tools, percent % 2 == 0);
  (void)set_screen_brightness(tools, percent);
  (void)set_windows_theme(tools, percent % 2 == 0);
  (void)query_power_plan(tools);
  for (const PowerPlan& plan : POWER_PLANS) (void)switch_power_plan(tools, plan.key);
  (void)flush_dns_cache(tools);
  (void)run_ping_test(tools, "127.0.0.1");
  (void)list_audio_devices(tools);
  (void)query_driver_updates(tools);
  (void)summarize_ping(text, "127.0.0.1");
  fuzz::check(split_output_lines(text, 8).size() <= 8, "split_output_lines passed its limit");

  for (const AllowedAction& a : ACTION_ALLOWLIST) (void)validate_action_param(a.id, param);
  // A refusal is a valid outcome; only an accepted value is checked. Both ends are included: 24
  // and 540 pass, an accepted 23 or 541 aborts the run.
  if (auto hz = parse_refresh_rate(param); hz.ok())
    fuzz::check(hz->hz >= 24 && hz->hz <= 540, "refresh rate out of range");
  if (auto wh = parse_resolution(param); wh.ok())
    fuzz::check(wh->width >= 640 && wh->width <= 7680 && wh->height >= 480 && wh->height <= 4320,
                "resolution out of range");
  if (auto p = parse_percent_param(param, "Volume"); p.ok()) fuzz::check(*p <= 100, "percent over 100");
  return 0;
}
