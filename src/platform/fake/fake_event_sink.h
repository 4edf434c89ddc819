#pragma once
// An event sink that records every page event it is given, in order.
// Any thread.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_sink.h"

namespace tovali {

class RecordingEvents final : public EventSink {
 public:
  void emit(std::string_view e) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(e);
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

}  // namespace tovali
