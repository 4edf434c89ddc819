#pragma once
#include "platform/connect_probe.h"

namespace tovali {

// getaddrinfo, then one non-blocking connect to the first address, timed on
// the monotonic clock.
class TcpConnectProbe final : public ConnectProbe {
 public:
  std::optional<std::uint64_t> connect_ms(const std::string& host, std::uint16_t port,
                                          std::chrono::seconds timeout) override;
};

}  // namespace tovali
