#pragma once
// The development host's HTTP side: the page, its policy and the bridge on
// 127.0.0.1 for browser tests. It is reachable from every local process,
// so each request must prove it comes from the browser the tool started:
//  - the Host header must be exactly 127.0.0.1:<port> (no DNS rebinding);
//  - a random token, printed once, is exchanged at /__auth for an HttpOnly
//    SameSite=Strict session cookie that every other request must carry;
//  - POST /__ipc also needs Origin equal to our own origin, an
//    application/json body and a body under the cap;
//  - no CORS header is ever sent, so other sites cannot read answers.
// Any local process can also just connect, so the server itself is bounded:
// a capped number of connections, a deadline for each request to arrive
// (headers and body), a cap on the body however it is framed, and a stop
// that ends every connection and every waiting call at once.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/app/dispatcher.h"
#include "host/bridge/assets.h"
#include "host/bridge/context.h"
#include "host/bridge/event_hub.h"
#include "host/bridge/router.h"
#include "util/result.h"

namespace tovali::bridge {

// Cookies are kept per host, not per port, so the name carries the port:
// two dev hosts in one browser must not overwrite each other's session.
inline constexpr const char* kSessionCookiePrefix = "tovali_session_";

struct RequestFacts {
  std::string method;
  std::string path;  // without the query
  std::optional<std::string> host, origin, cookie, content_type;
  std::size_t host_headers = 1;  // a second Host header is a different request to someone
  std::size_t body_size = 0;
};

enum class Refusal { None, BadHost, NoSession, BadOrigin, BadContentType, TooLarge, BadMethod };

struct GuardPolicy {
  std::string host;     // "127.0.0.1:<port>"
  std::string origin;   // "http://127.0.0.1:<port>"
  std::string cookie;   // the session cookie's name
  std::string session;  // its value
  std::size_t max_body = kMaxMessageBytes;
};

// The checks every request but the token exchange passes, in order.
Refusal check_request(const GuardPolicy& policy, const RequestFacts& request);
// The value of cookie `name` in a Cookie header, if present.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);
// Comparison whose time does not depend on where the texts differ.
bool same_secret(std::string_view a, std::string_view b);
// 32 random bytes as lower-case hex.
std::string random_hex_secret();

struct LoopbackLimits {
  // A browser opens about six connections per host and keeps one open per
  // event stream; beyond this a new connection is closed at once.
  std::size_t max_connections = 32;
  // From a request's first byte to its last (headers and body): a peer
  // that trickles bytes is cut off here.
  std::chrono::milliseconds request_deadline{10000};
  // How long a kept-alive connection may sit between requests.
  std::chrono::milliseconds keep_alive_idle{5000};
  // A write that makes no progress for this long ends the connection.
  std::chrono::milliseconds write_stall{10000};
  std::size_t max_body = kMaxMessageBytes;
};

class LoopbackHost {
 public:
  // `dispatcher` null means preview: the page is served without the bridge
  // and /__ipc and /__events do not exist. `dialogs` may be null.
  LoopbackHost(const Context& context, Dispatcher* dispatcher, EventHub* events, DialogProvider* dialogs,
               LoopbackLimits limits = {});
  ~LoopbackHost();
  LoopbackHost(const LoopbackHost&) = delete;
  LoopbackHost& operator=(const LoopbackHost&) = delete;

  // Binds 127.0.0.1 on a free port and starts serving on a thread of its own.
  [[nodiscard]] Result<void> start();
  // Ends every connection and answers every waiting call (an open dialog
  // included) with "The development host is stopping."; returns within
  // about a second.
  void stop();

  int port() const { return port_; }
  std::string origin() const;
  // The address that exchanges the token for the session cookie, once: the
  // token is spent by its first use.
  std::string ui_url() const;
  const std::string& token() const { return token_; }

  struct Impl;  // opaque: the server and its connections

 private:
  const Context& ctx_;
  Dispatcher* dispatcher_;
  EventHub* events_;
  DialogProvider* dialogs_;
  LoopbackLimits limits_;
  std::string token_ = random_hex_secret();
  std::string session_ = random_hex_secret();
  int port_ = 0;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tovali::bridge
