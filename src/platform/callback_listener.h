#pragma once
// A TCP listener on the IPv4 loopback address that receives one browser
// redirect (the Google sign-in callback). Blocking calls, one thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tovali {

class CallbackConnection {
 public:
  virtual ~CallbackConnection() = default;  // closes the connection
  // Reads until the end of the request head (an empty line), `max_bytes`,
  // the peer closing, or `limit`; returns what arrived. A failed read ends
  // the reading; it is not an error.
  virtual std::string read_head(std::size_t max_bytes, std::chrono::milliseconds limit) = 0;
  // Writes all bytes; a failure is ignored.
  virtual void write_all(std::string_view bytes) = 0;
};

class CallbackListener {
 public:
  virtual ~CallbackListener() = default;  // closes the listener
  // Waits at most `limit` for one connection; null when none came. An error
  // is the system's text for a failed listener.
  [[nodiscard]] virtual Result<std::unique_ptr<CallbackConnection>> accept(std::chrono::milliseconds limit) = 0;
  // The bound port (useful after listening on port 0).
  virtual std::uint16_t port() const = 0;
};

class CallbackListenerFactory {
 public:
  virtual ~CallbackListenerFactory() = default;
  // Listens on 127.0.0.1:`port` (backlog 128). An error is the system's text.
  [[nodiscard]] virtual Result<std::unique_ptr<CallbackListener>> listen(std::uint16_t port) = 0;
};

}  // namespace tovali
