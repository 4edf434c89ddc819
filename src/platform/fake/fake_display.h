#pragma once
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/display_api.h"

namespace tovali {

// A scriptable desktop for the display logic's fault cases. Records every
// change call (device, mode, kind) in order. A change answers with the next
// queued result (0 once the queue is empty); a successful Apply or
// ApplyAndSave makes the mode current, or `drift_to` when that is set, and
// `unreadable_after_apply` makes every later read of the current mode fail.
// `settle` only records the wait; with `revert_at_settle` N, another program
// puts back the mode from before the first change during the N-th wait.
// Thread-safe.
class FakeDisplayApi final : public DisplayApi {
 public:
  struct Call {
    std::string device;
    DisplayMode mode;
    DisplayChange how;
    bool operator==(const Call&) const = default;
  };

  // Set these before use (or under no concurrent call).
  std::vector<DisplayDevice> device_list;
  std::map<std::string, std::vector<DisplayMode>> mode_lists;
  std::map<std::string, DisplayMode> current;  // a device missing here cannot be read
  std::deque<std::int32_t> results;
  std::optional<DisplayMode> drift_to;
  bool unreadable_after_apply = false;
  // Which desktop's texts the core should use for this display system.
  PlatformForm speaks_for = PlatformForm::Windows;

  PlatformForm form() const override { return speaks_for; }
  std::optional<int> revert_at_settle;

  // Adds one device showing `now` (none: unreadable) and offering `modes`.
  void add_display(std::string name, std::string adapter, bool primary, std::optional<DisplayMode> now,
                   std::vector<DisplayMode> modes, bool attached = true);

  std::vector<DisplayDevice> devices() override;
  std::optional<DisplayMode> current_mode(const std::string& device) override;
  std::vector<DisplayMode> modes(const std::string& device) override;
  std::int32_t change_mode(const std::string& device, const DisplayMode& mode, DisplayChange how) override;
  void settle(std::chrono::milliseconds wait) override;

  std::vector<Call> calls() const;
  std::vector<std::chrono::milliseconds> settles() const;

 private:
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::vector<std::chrono::milliseconds> settles_;
  std::map<std::string, DisplayMode> before_change_;
  bool applied_ = false;
};

}  // namespace tovali
