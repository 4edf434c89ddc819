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

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/app/dispatcher.h"
#include "util/result.h"
#include "host/bridge/assets.h"
#include "host/bridge/context.h"
#include "host/bridge/event_hub.h"
#include "host/bridge/router.h"

namespace tovali::bridge {

// Cookies are kept per host, not per port, so the name carries the port:
// two dev hosts in one browser must not overwrite each other's session.
inline constexpr const char* kSessionCookiePrefix = "tovali_session_";

struct RequestFacts {
  std::string method;
  std::string path;  // without the query
  std::optional<std::string> host, origin, cookie, content_type;
  std::size_t body_size = 0;
};

enum class Refusal { None, BadHost, NoSession, BadOrigin, BadContentType, TooLarge, BadMethod };

struct GuardPolicy {
  std::string host;    // "127.0.0.1:<port>"
  std::string origin;  // "http://127.0.0.1:<port>"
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

class LoopbackHost {
 public:
  // `dispatcher` null means preview: the page is served without the bridge
  // and /__ipc and /__events do not exist. `dialogs` may be null.
  LoopbackHost(const Context& context, Dispatcher* dispatcher, EventHub* events, DialogProvider* dialogs);
  ~LoopbackHost();
  LoopbackHost(const LoopbackHost&) = delete;
  LoopbackHost& operator=(const LoopbackHost&) = delete;

  // Binds 127.0.0.1 on a free port and starts serving on a thread of its own.
  [[nodiscard]] Result<void> start();
  void stop();

  int port() const { return port_; }
  std::string origin() const;
  // The address that exchanges the token for the session cookie.
  std::string ui_url() const;
  const std::string& token() const { return token_; }

 private:
  struct Impl;
  const Context& ctx_;
  Dispatcher* dispatcher_;
  EventHub* events_;
  DialogProvider* dialogs_;
  std::string token_ = random_hex_secret();
  std::string session_ = random_hex_secret();
  int port_ = 0;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovali::bridge
