#pragma once
#include <string_view>

namespace tovali {

// Sends a page event ("tovali-alert", ...) with a JSON null payload to every
// window. Any thread; never blocks on the page; a failure is ignored.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event) = 0;
};

class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view) override {}
};

}  // namespace tovali
