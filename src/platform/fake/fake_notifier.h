/*
 * Stands in for desktop notifications by keeping the title and body of each request, in order, for
 * a test to read back as a copy.
 */
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifier.h"

namespace tovali {

// Records every notification; can be told to fail.
class FakeNotifier final : public Notifier {
 public:
  struct Shown {
    std::string title, body;
    bool operator==(const Shown&) const = default;
  };
  std::optional<std::string> error;

  Result<void> notify(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mu_);
    // Recorded before the failure check, so a notification that fails still appears in `shown()`.
    shown_.push_back({title, body});
    if (error) return fail(*error);
    return ok();
  }
  std::vector<Shown> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  std::mutex mu_;
  std::vector<Shown> shown_;
};

}  // namespace tovali
