#include "host/bridge/loopback_host.h"

#include <httplib.h>
#include <openssl/rand.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "util/text.h"

namespace tovali::bridge {

namespace {

// An idle event stream sends a comment this often, so a dead browser is
// noticed and the thread serving it comes free.
constexpr auto kStreamHeartbeat = std::chrono::seconds(10);

bool json_content_type(std::string_view value) {
  std::string v = ascii_lower(value);
  std::string_view type = v, params;
  if (auto semi = v.find(';'); semi != std::string::npos) {
    type = std::string_view(v).substr(0, semi);
    params = std::string_view(v).substr(semi + 1);
  }
  if (trim_ascii(type) != "application/json") return false;
  params = trim_ascii(params);
  return params.empty() || params == "charset=utf-8";
}

// One event-stream connection: the hub's deliver function queues here and
// the connection's thread writes the frames out.
struct Stream {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool closed = false;
};

}  // namespace

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view part = trim_ascii(header.substr(pos, end - pos));
    std::size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
    pos = end + 1;
  }
  return std::nullopt;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string random_hex_secret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the session secret");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

Refusal check_request(const GuardPolicy& p, const RequestFacts& r) {
  if (!r.host || *r.host != p.host) return Refusal::BadHost;
  auto session = r.cookie ? cookie_value(*r.cookie, p.cookie) : std::nullopt;
  if (!session || !same_secret(*session, p.session)) return Refusal::NoSession;
  if (r.method == "POST") {
    if (r.path != "/__ipc") return Refusal::BadMethod;
    if (!r.origin || *r.origin != p.origin) return Refusal::BadOrigin;
    if (!r.content_type || !json_content_type(*r.content_type)) return Refusal::BadContentType;
    if (r.body_size > p.max_body) return Refusal::TooLarge;
    return Refusal::None;
  }
  if (r.method != "GET" && r.method != "HEAD") return Refusal::BadMethod;
  return Refusal::None;
}

struct LoopbackHost::Impl {
  httplib::Server server;
  std::thread thread;
  std::unique_ptr<Router> router;
  std::unique_ptr<AssetServer> assets;
  GuardPolicy policy;
  std::atomic<bool> stopping{false};
  std::mutex streams_mu;
  std::vector<std::weak_ptr<Stream>> streams;
};

LoopbackHost::LoopbackHost(const Context& context, Dispatcher* dispatcher, EventHub* events, DialogProvider* dialogs)
    : ctx_(context), dispatcher_(dispatcher), events_(events), dialogs_(dialogs) {}

LoopbackHost::~LoopbackHost() { stop(); }

std::string LoopbackHost::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LoopbackHost::ui_url() const { return origin() + "/__auth?token=" + token_; }

namespace {

void refuse(httplib::Response& res, int status, const std::string& sentence) {
  res.status = status;
  res.set_content(reply_envelope(false, Json(sentence)), "application/json");
}

RequestFacts facts_of(const httplib::Request& req) {
  RequestFacts f;
  f.method = req.method;
  f.path = req.path;
  auto header = [&](const char* name) -> std::optional<std::string> {
    if (!req.has_header(name)) return std::nullopt;
    return req.get_header_value(name);
  };
  f.host = header("Host");
  f.origin = header("Origin");
  f.cookie = header("Cookie");
  f.content_type = header("Content-Type");
  f.body_size = req.body.size();
  return f;
}

}  // namespace

Result<void> LoopbackHost::start() {
  if (impl_) return fail("The development host is already running.");
  impl_ = std::make_unique<Impl>();
  Impl& im = *impl_;
  im.assets = std::make_unique<AssetServer>(ctx_);
  im.server.set_payload_max_length(kMaxMessageBytes);
  im.server.set_tcp_nodelay(true);  // small replies must not wait for a delayed ACK
  im.server.set_keep_alive_max_count(1000);  // a page makes a call every few seconds for hours
  im.server.set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});

  int port = im.server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    impl_.reset();
    return fail("Could not listen on 127.0.0.1.");
  }
  port_ = port;
  im.policy.host = "127.0.0.1:" + std::to_string(port_);
  im.policy.origin = origin();
  im.policy.cookie = kSessionCookiePrefix + std::to_string(port_);
  im.policy.session = session_;
  if (dispatcher_ && events_) im.router = std::make_unique<Router>(*dispatcher_, *events_, dialogs_, origin());

  // Every request passes the guard first; only the token exchange comes
  // without the cookie.
  im.server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    Impl& im = *impl_;
    if (req.path == "/__auth" && req.method == "GET") {
      if (!req.has_header("Host") || req.get_header_value("Host") != im.policy.host) {
        refuse(res, 421, "Wrong host.");
        return httplib::Server::HandlerResponse::Handled;
      }
      std::string token = req.has_param("token") ? req.get_param_value("token") : "";
      if (!same_secret(token, token_)) {
        refuse(res, 403, "Wrong or missing token.");
        return httplib::Server::HandlerResponse::Handled;
      }
      res.status = 303;
      res.set_header("Set-Cookie", im.policy.cookie + "=" + session_ + "; Path=/; HttpOnly; SameSite=Strict");
      res.set_header("Location", "/");
      res.set_header("Referrer-Policy", "no-referrer");
      return httplib::Server::HandlerResponse::Handled;
    }
    switch (check_request(im.policy, facts_of(req))) {
      case Refusal::None:
        return httplib::Server::HandlerResponse::Unhandled;
      case Refusal::BadHost:
        refuse(res, 421, "Wrong host.");
        break;
      case Refusal::NoSession:
        refuse(res, 403, "Missing or wrong session.");
        break;
      case Refusal::BadOrigin:
        refuse(res, 403, "Wrong origin.");
        break;
      case Refusal::BadContentType:
        refuse(res, 415, "Only application/json is accepted.");
        break;
      case Refusal::TooLarge:
        refuse(res, 413, "The request is too large.");
        break;
      case Refusal::BadMethod:
        refuse(res, 405, "Method not allowed.");
        break;
    }
    return httplib::Server::HandlerResponse::Handled;
  });

  if (im.router) {
    im.server.Post("/__ipc", [this](const httplib::Request& req, httplib::Response& res) {
      auto msg = parse_page_message(req.body);
      if (!msg) return refuse(res, 400, msg.error().message);
      auto promise = std::make_shared<std::promise<std::string>>();
      auto answer = promise->get_future();
      Caller caller{"main", req.get_header_value("Origin")};
      impl_->router->call(caller, "page:" + msg->page, msg->cmd, msg->args,
                          Reply([promise](bool ok, const Json& v) { promise->set_value(reply_envelope(ok, v)); }));
      res.set_content(answer.get(), "application/json");
    });
    im.server.Get("/__events", [this](const httplib::Request& req, httplib::Response& res) {
      std::string page = req.has_param("page") ? req.get_param_value("page") : "";
      if (!parse_page_message(to_compact_json(Json{{"cmd", ""}, {"page", page}}))) return refuse(res, 400, "Bad page id.");
      std::string client = "page:" + page;
      auto stream = std::make_shared<Stream>();
      {
        std::lock_guard lock(impl_->streams_mu);
        std::erase_if(impl_->streams, [](const auto& w) { return w.expired(); });
        impl_->streams.push_back(stream);
      }
      events_->attach(client, [stream](const std::string& m) {
        std::lock_guard lock(stream->mu);
        if (stream->queue.size() >= kMaxQueuedEvents) stream->queue.pop_front();
        stream->queue.push_back(m);
        stream->cv.notify_one();
      });
      res.set_header("Content-Type", "text/event-stream");
      res.set_chunked_content_provider(
          "text/event-stream",
          [this, stream](std::size_t, httplib::DataSink& sink) {
            std::unique_lock lock(stream->mu);
            stream->cv.wait_for(lock, kStreamHeartbeat, [&] { return !stream->queue.empty() || impl_->stopping.load(); });
            if (impl_->stopping.load()) return false;
            std::string out;
            while (!stream->queue.empty()) {
              out += "data: " + stream->queue.front() + "\n\n";
              stream->queue.pop_front();
            }
            lock.unlock();
            if (out.empty()) out = ": idle\n\n";
            return sink.write(out.data(), out.size());
          },
          [this, client](bool) {
            // The page may reconnect with the same id; keep its handlers and
            // queue its events meanwhile.
            events_->attach(client, nullptr);
          });
    });
  }
  im.server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    auto served = impl_->assets->serve(req.target);
    if (!served) return refuse(res, 404, served.error().message);
    if (!served->csp.empty()) res.set_header("Content-Security-Policy", served->csp);
    res.set_content(served->body, served->mime + "; charset=utf-8");
  });

  im.thread = std::thread([this] { impl_->server.listen_after_bind(); });
  return ok();
}

void LoopbackHost::stop() {
  if (!impl_) return;
  impl_->stopping = true;
  {
    std::lock_guard lock(impl_->streams_mu);
    for (auto& w : impl_->streams) {
      if (auto s = w.lock()) {
        std::lock_guard l(s->mu);
        s->cv.notify_all();
      }
    }
  }
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_.reset();
}

}  // namespace tovali::bridge
