#pragma once
#include "platform/callback_listener.h"

namespace tovali {

// POSIX sockets. SO_REUSEADDR lets a second sign-in bind the port while the
// first one's closed connections are still in TIME_WAIT; it does not let two
// listeners share the port.
class LoopbackListenerFactory final : public CallbackListenerFactory {
 public:
  Result<std::unique_ptr<CallbackListener>> listen(std::uint16_t port) override;
};

}  // namespace tovali
