#pragma once
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "platform/system_info.h"

namespace tovali {

// Readings a test sets: by default a computer of unknown make that reports
// nothing. Counts the calls of each reading. Thread-safe.
class FakeSystemInfo final : public SystemInfo {
 public:
  std::string os = "windows";
  std::uint64_t cores = 0;
  std::optional<std::string> inventory_text;
  std::optional<std::string> processes_text;

  std::string os_name() override { return os; }
  std::uint64_t processor_count() override { return cores; }
  std::optional<std::string> inventory() override {
    ++inventory_calls;
    std::lock_guard lock(mu_);
    return inventory_text;
  }
  std::optional<std::string> top_processes() override {
    ++process_calls;
    std::lock_guard lock(mu_);
    return processes_text;
  }

  std::atomic<int> inventory_calls{0};
  std::atomic<int> process_calls{0};

 private:
  std::mutex mu_;
};

}  // namespace tovali
