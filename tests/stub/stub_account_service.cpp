/*
 * Runs an HTTP server on a loopback port in a thread of its own and plays the account service for
 * tests. One route lambda takes the requests: it records each, asks answer() for a reply and sends
 * that, delayed or stalled if the reply says so. answer() tries an exact script, then the
 * handlers, then the built-in sign-in and table replies. Requests, scripts, handlers and issued
 * codes are shared between the server's threads and the test under mu_, which is not held while a
 * handler runs. The destructor must wake stalled replies before it stops the server.
 */
#include "stub/stub_account_service.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>

namespace tovali::stub {
namespace {

using nlohmann::json;

std::string b64url(const unsigned char* data, std::size_t n) {
  // Base64 gives 4 characters per 3 bytes begun, and EVP_EncodeBlock adds a NUL, hence the + 1. A
  // 32-byte digest needs 4 * 11 + 1 = 45; the resize to 44 drops the NUL, and stripping one '='
  // leaves 43.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

// The S256 form of PKCE: the raw digest bytes are encoded, not their hex text.
std::string pkce_challenge(const std::string& verifier) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(verifier.data(), verifier.size(), md, &len, EVP_sha256(), nullptr);
  return b64url(md, len);
}

StubReply json_reply(int status, const json& body) { return StubReply{status, body.dump()}; }

// Splits at '&' before decoding, so an encoded %26 stays inside its value. The first match wins,
// and "?state=a%20b" gives "a b" for "state". A missing key and an empty value both give an empty
// string.
std::string query_value(const std::string& target, const std::string& key) {
  auto q = target.find('?');
  if (q == std::string::npos) return {};
  std::string rest = target.substr(q + 1);
  std::size_t pos = 0;
  // pos equals the size after a trailing '&'; substr still accepts that and yields an empty pair.
  while (pos <= rest.size()) {
    auto amp = rest.find('&', pos);
    std::string pair = rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    auto eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == key)
      return httplib::detail::decode_url(pair.substr(eq + 1), true);
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return {};
}

}  // namespace

struct StubAccountService::Impl {
  httplib::Server server;
  std::mutex stall_mu;
  std::condition_variable stall_cv;
  bool stopping = false;
  // Atomic because the destructor polls it without a lock while the server thread sets it.
  std::atomic<bool> listen_ended{false};
};

// The route stores names in lower case and the lookup is exact, so the caller must pass lower
// case.
std::string RecordedRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

std::string StubAccountService::jwt_with_subject(const std::string& sub) {
  std::string head = R"({"alg":"none","typ":"JWT"})";
  std::string payload = json{{"sub", sub}, {"role", "authenticated"}}.dump();
  return b64url(reinterpret_cast<const unsigned char*>(head.data()), head.size()) + "." +
         b64url(reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) + ".stub-signature";
}

std::string StubAccountService::session_json(const std::string& user_id, const std::string& email,
                                             const std::string& access_token, const std::string& refresh_token) {
  return json{{"access_token", access_token},
              {"token_type", "bearer"},
              {"expires_in", 3600},
              {"refresh_token", refresh_token},
              {"user", {{"id", user_id}, {"email", email}, {"user_metadata", {{"full_name", "Ann Example"}}}}}}
      .dump();
}

StubAccountService::StubAccountService() : impl_(std::make_unique<Impl>()) {
  auto& srv = impl_->server;
  auto route = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rq;
    rq.method = req.method;
    rq.target = req.target;
    for (const auto& [k, v] : req.headers) {
      std::string lower = k;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // httplib adds these entries itself to describe the socket; the client did not send them.
      if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port") continue;
      rq.headers.emplace(lower, v);
    }
    rq.body = req.body;
    {
      // Recorded before the reply is made, so a request is already visible while its handler runs.
      // The lock ends here because answer() takes mu_ again.
      std::lock_guard lock(mu_);
      requests_.push_back(rq);
    }
    StubReply reply = answer(rq);
    if (reply.delay.count() > 0) {
      std::unique_lock lock(impl_->stall_mu);
      // Ends early once stopping is set, so a long delay does not hold up the destructor.
      impl_->stall_cv.wait_for(lock, reply.delay, [&] { return impl_->stopping; });
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.stall_after_headers) {
      // Announces one byte more than the body and sends none, so the client has the headers and
      // waits for content, even when the body is empty. Returning false at shutdown ends the
      // transfer.
      res.set_content_provider(reply.body.size() + 1, reply.content_type,
                               [this](std::size_t, std::size_t, httplib::DataSink&) {
                                 std::unique_lock lock(impl_->stall_mu);
                                 impl_->stall_cv.wait(lock, [&] { return impl_->stopping; });
                                 return false;
                               });
      return;
    }
    if (!reply.body.empty() || reply.status != 204) res.set_content(reply.body, reply.content_type);
  };
  srv.Get(".*", route);
  srv.Post(".*", route);
  srv.Patch(".*", route);
  srv.Put(".*", route);
  srv.Delete(".*", route);
  // Bound before the thread starts, so base_url() has its port once the constructor returns.
  port_ = srv.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] {
    impl_->server.listen_after_bind();
    impl_->listen_ended = true;
  });
}

StubAccountService::~StubAccountService() {
  {
    // Set under the lock the waiters use; otherwise one that had just checked the flag could miss
    // the notify and sleep on.
    std::lock_guard lock(impl_->stall_mu);
    impl_->stopping = true;
  }
  impl_->stall_cv.notify_all();
  // stop() does nothing before the listen loop has started, and the loop
  // would then wait for a connection forever: wait for it (or its end).
  while (!impl_->server.is_running() && !impl_->listen_ended) std::this_thread::yield();
  impl_->server.stop();
  if (thread_.joinable()) thread_.join();
}

std::string StubAccountService::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// The target must match in full, query included. Scripting the same one again replaces its replies
// and starts from the first; an empty list lets the request fall through to the handlers.
void StubAccountService::script(const std::string& method, const std::string& target, std::vector<StubReply> replies) {
  std::lock_guard lock(mu_);
  scripts_[method + " " + target] = Script{std::move(replies), 0};
}

// fn runs on server threads, possibly several at once, so it must guard the state it shares.
void StubAccountService::handle(const std::string& method, const std::string& prefix,
                                std::function<StubReply(const RecordedRequest&)> fn) {
  std::lock_guard lock(mu_);
  handlers_.emplace_back(method, prefix, std::move(fn));
}

std::vector<RecordedRequest> StubAccountService::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// The prefix covers method and target together, as in "POST /rest/v1/".
std::vector<RecordedRequest> StubAccountService::requests_to(const std::string& prefix) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests())
    if ((r.method + " " + r.target).starts_with(prefix)) out.push_back(r);
  return out;
}

void StubAccountService::clear_requests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

StubReply StubAccountService::answer(const RecordedRequest& rq) {
  std::function<StubReply(const RecordedRequest&)> fn;
  {
    std::lock_guard lock(mu_);
    auto it = scripts_.find(rq.method + " " + rq.target);
    if (it != scripts_.end() && !it->second.replies.empty()) {
      Script& s = it->second;
      // The last reply repeats: two replies are served as indexes 0, 1, 1 and so on.
      StubReply r = s.replies[std::min(s.next, s.replies.size() - 1)];
      ++s.next;
      return r;
    }
    // Searched from the newest, so a later handler overrides an earlier one with an overlapping
    // prefix.
    for (auto h = handlers_.rbegin(); h != handlers_.rend(); ++h)
      if (std::get<0>(*h) == rq.method && rq.target.starts_with(std::get<1>(*h))) {
        // Copied out so the call happens after mu_ is released; a slow handler then blocks no
        // other request and may call requests() itself.
        fn = std::get<2>(*h);
        break;
      }
  }
  if (fn) return fn(rq);
  return default_reply(rq);
}

StubReply StubAccountService::default_reply(const RecordedRequest& rq) {
  // Parsing without exceptions: a malformed body is not an object, so text() returns "" for every
  // key.
  json body = json::parse(rq.body.empty() ? "null" : rq.body, nullptr, false);
  auto text = [&](const char* key) {
    return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : "";
  };
  auto fresh_session = [&](const std::string& email) {
    int n;
    {
      std::lock_guard lock(mu_);
      // The number makes each session's tokens distinct: the third ends in "-3" and has
      // "refresh-3".
      n = ++issued_;
    }
    return StubReply{200, session_json("user-1", email, jwt_with_subject("user-1") + "-" + std::to_string(n),
                                       "refresh-" + std::to_string(n))};
  };
  const std::string& t = rq.target;
  if (rq.method == "POST" && t == "/auth/v1/token?grant_type=password") {
    if (text("password") == "right-password") return fresh_session(text("email"));
    return json_reply(400, {{"error", "invalid_grant"}, {"error_description", "Invalid login credentials"}});
  }
  if (rq.method == "POST" && t == "/auth/v1/token?grant_type=refresh_token") {
    if (text("refresh_token").starts_with("refresh-")) return fresh_session("ann@example.com");
    return json_reply(400, {{"error_description", "Invalid Refresh Token"}});
  }
  if (rq.method == "POST" && t == "/auth/v1/token?grant_type=pkce") {
    std::string challenge;
    {
      std::lock_guard lock(mu_);
      auto it = pkce_challenges_.find(text("auth_code"));
      if (it != pkce_challenges_.end()) {
        challenge = it->second;
        // Erased before the verifier is checked, so a failed attempt uses up the code too.
        pkce_challenges_.erase(it);  // a code works once
      }
    }
    if (challenge.empty() || pkce_challenge(text("code_verifier")) != challenge)
      return json_reply(400, {{"error_description", "code challenge does not match previously saved code verifier"}});
    return fresh_session("ann@gmail.example");
  }
  if (rq.method == "GET" && t.starts_with("/auth/v1/authorize?")) {
    // The current request is already in the list. requests() locks mu_, so it has to be called
    // before the block below.
    std::string code = "code-" + std::to_string(requests().size()) + "-abcdefgh";
    {
      std::lock_guard lock(mu_);
      pkce_challenges_[code] = query_value(t, "code_challenge");
    }
    StubReply r{302, ""};
    r.content_type = "text/plain";
    r.headers.emplace_back("Location",
                           query_value(t, "redirect_to") + "?code=" + code + "&state=" + query_value(t, "state"));
    return r;
  }
  if (rq.method == "POST" && t == "/auth/v1/otp") return json_reply(200, json::object());
  if (rq.method == "POST" && t == "/auth/v1/verify") {
    if (text("token") == "123456") return fresh_session(text("email"));
    return json_reply(403, {{"msg", "Token has expired or is invalid"}});
  }
  if (rq.method == "POST" && t == "/auth/v1/logout") return StubReply{204, ""};
  if (rq.method == "POST" && t == "/rest/v1/devices") return json_reply(201, json::array({{{"id", "device-1"}}}));
  if (rq.method == "PATCH" && t.starts_with("/rest/v1/devices?id=eq.")) return StubReply{204, ""};
  if (rq.method == "POST" && (t == "/rest/v1/scan_events" || t == "/rest/v1/quarantine_events"))
    return StubReply{201, ""};
  if (rq.method == "GET" && t.starts_with("/rest/v1/profiles?id=eq."))
    return json_reply(200, json::array({{{"plan", "free"}}}));
  return json_reply(404, {{"message", "no such route in the stub"}});
}

}  // namespace tovali::stub
