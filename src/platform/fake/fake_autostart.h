#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"

namespace tovali {

// Autostart that keeps its state in memory, can be told to fail, and records calls.
class FakeAutostart final : public Autostart {
 public:
  bool enabled = false;
  std::optional<std::string> enable_error, disable_error, query_error;
  std::vector<std::string> calls;

  Result<void> enable() override;
  Result<void> disable() override;
  Result<bool> is_enabled() override;

 private:
  // Records `call`, then fails with `error` when one is set, else turns to `on`.
  Result<void> turn(const char* call, const std::optional<std::string>& error, bool on);
  std::mutex mu_;
};

}  // namespace tovali
