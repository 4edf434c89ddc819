#pragma once
// A stand-in for the account service, for tests only: an HTTP server on
// 127.0.0.1 (ephemeral port) that records every request and answers it
// either from a script (per method and exact target, one reply after the
// other, the last one repeating) or as a small working service would:
//
//   POST /auth/v1/token?grant_type=password  password "right-password" signs in
//   POST /auth/v1/token?grant_type=refresh_token, ...=pkce (checks the PKCE pair)
//   POST /auth/v1/otp, POST /auth/v1/verify (code "123456"), POST /auth/v1/logout
//   GET  /auth/v1/authorize  remembers the challenge and redirects to redirect_to
//   POST /rest/v1/devices, PATCH /rest/v1/devices?id=eq.*, POST /rest/v1/<table>,
//   GET  /rest/v1/profiles?id=eq.*&select=plan
//
// The same server runs as the `tovali-stub-account` executable for browser
// tests, with control routes under /__stub (see stub_main.cpp).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovali::stub {

struct StubReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // before the status line
  // Send the status line and headers (Content-Length of `body`), then stop
  // sending until the server shuts down.
  bool stall_after_headers = false;
};

struct RecordedRequest {
  std::string method;
  std::string target;                               // path and query as sent
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string header(const std::string& lower_name) const;
};

class StubAccountService {
 public:
  StubAccountService();
  ~StubAccountService();
  StubAccountService(const StubAccountService&) = delete;
  StubAccountService& operator=(const StubAccountService&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>"
  int port() const { return port_; }

  // Replies for requests whose method and target match exactly, in turn;
  // the last one repeats.
  void script(const std::string& method, const std::string& target, std::vector<StubReply> replies);
  // A computed reply for every request whose method matches and whose target
  // starts with `prefix`; scripts win over handlers, newer handlers over older.
  void handle(const std::string& method, const std::string& prefix,
              std::function<StubReply(const RecordedRequest&)> fn);

  std::vector<RecordedRequest> requests() const;
  // Requests whose "METHOD target" starts with `prefix`.
  std::vector<RecordedRequest> requests_to(const std::string& prefix) const;
  void clear_requests();

  // The reply a small working service gives (used when nothing is scripted).
  StubReply default_reply(const RecordedRequest& rq);

  // The working service's session reply for `user_id`.
  static std::string session_json(const std::string& user_id, const std::string& email, const std::string& access_token,
                                  const std::string& refresh_token);
  static std::string jwt_with_subject(const std::string& sub);

 private:
  struct Impl;
  StubReply answer(const RecordedRequest& rq);
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;
  struct Script {
    std::vector<StubReply> replies;
    std::size_t next = 0;
  };
  std::map<std::string, Script> scripts_;
  std::vector<std::tuple<std::string, std::string, std::function<StubReply(const RecordedRequest&)>>> handlers_;
  std::map<std::string, std::string> pkce_challenges_;  // code -> challenge
  int issued_ = 0;
};

}  // namespace tovali::stub
