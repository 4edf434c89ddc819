#pragma once
// Times one TCP connect, for the snapshot's connect-time reading.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tovali {

class ConnectProbe {
 public:
  virtual ~ConnectProbe() = default;
  // Resolves `host` with the system resolver, opens one TCP connection to
  // the first address only and closes it at once (nothing is sent). Gives
  // the whole milliseconds the connect took, or none when the lookup fails,
  // gives no address, or the connect is refused or takes longer than
  // `timeout`. Blocks; any thread.
  virtual std::optional<std::uint64_t> connect_ms(const std::string& host, std::uint16_t port,
                                                  std::chrono::seconds timeout) = 0;
};

// A host without network access: every probe fails.
class NoConnectProbe final : public ConnectProbe {
 public:
  std::optional<std::uint64_t> connect_ms(const std::string&, std::uint16_t, std::chrono::seconds) override {
    return std::nullopt;
  }
};

}  // namespace tovali
