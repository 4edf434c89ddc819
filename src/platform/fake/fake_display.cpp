/*
 * Models displays as maps keyed by device name, with one mutex over all calls. A change takes a
 * scripted result, then updates current if it lands; later reads and settle() depend on what
 * earlier changes left in applied_ and before_change_.
 */
#include "platform/fake/fake_display.h"

namespace tovali {

void FakeDisplayApi::add_display(std::string name, std::string adapter, bool primary, std::optional<DisplayMode> now,
                                 std::vector<DisplayMode> modes, bool attached) {
  std::lock_guard lock(mu_);
  // The name is copied as a key here and below, before the device entry moves it away.
  if (now) current[name] = *now;
  mode_lists[name] = std::move(modes);
  device_list.push_back(
      {.name = std::move(name), .adapter = std::move(adapter), .primary = primary, .attached = attached});
}

std::vector<DisplayDevice> FakeDisplayApi::devices() {
  std::lock_guard lock(mu_);
  return device_list;
}

std::optional<DisplayMode> FakeDisplayApi::current_mode(const std::string& device) {
  std::lock_guard lock(mu_);
  if (applied_ && unreadable_after_apply) return std::nullopt;
  auto it = current.find(device);
  if (it == current.end()) return std::nullopt;
  return it->second;
}

std::vector<DisplayMode> FakeDisplayApi::modes(const std::string& device) {
  std::lock_guard lock(mu_);
  auto it = mode_lists.find(device);
  return it == mode_lists.end() ? std::vector<DisplayMode>{} : it->second;
}

std::int32_t FakeDisplayApi::change_mode(const std::string& device, const DisplayMode& mode, DisplayChange how) {
  std::lock_guard lock(mu_);
  calls_.push_back({device, mode, how});
  std::int32_t r = kDisplayChangeSuccessful;
  // Test calls use up results too: with 0 and -1 queued, a Test gets 0 and the following Apply
  // gets -1, leaving the mode alone.
  if (!results.empty()) {
    r = results.front();
    results.pop_front();
  }
  if (r == kDisplayChangeSuccessful && how != DisplayChange::Test) {
    // Keeps the oldest mode: going from 1920x1080 to 1280x720 to 800x600 still remembers
    // 1920x1080.
    if (auto it = current.find(device); it != current.end() && !before_change_.count(device))
      before_change_[device] = it->second;
    // The first change that lands may drift; a rollback afterwards lands as asked.
    current[device] = (drift_to && !applied_) ? *drift_to : mode;
    applied_ = true;
  }
  return r;
}

void FakeDisplayApi::settle(std::chrono::milliseconds wait) {
  std::lock_guard lock(mu_);
  settles_.push_back(wait);
  // The wait was just added, so counting starts at 1, and equality makes the revert happen once.
  if (revert_at_settle && static_cast<int>(settles_.size()) == *revert_at_settle)
    for (const auto& [device, mode] : before_change_) current[device] = mode;
}

std::vector<std::chrono::milliseconds> FakeDisplayApi::settles() const {
  std::lock_guard lock(mu_);
  return settles_;
}

std::vector<FakeDisplayApi::Call> FakeDisplayApi::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace tovali
