#include "host/bridge/loopback_host.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>

#include "util/crypto.h"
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

// One page call waiting for its reply, which may come from any thread, or
// never (a dialog nobody answers): a stop ends the wait.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> answer;
  bool stopping = false;
};

using SteadyClock = std::chrono::steady_clock;
constexpr std::size_t kKeepAliveMaxRequests = 1000;  // a page makes a call every few seconds for hours
constexpr auto kLinger = std::chrono::seconds(1);
constexpr auto kStopGrace = std::chrono::milliseconds(300);

// Set by a refusal on the connection's own thread: the unread rest of the
// request must not be taken for the next one.
thread_local bool t_close_connection = false;

int remaining_ms(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

// True when `fd` is ready for `events` (or hung up) before `deadline`.
bool wait_fd(int fd, short events, SteadyClock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// A connection's socket as httplib reads and writes it: each read of a
// request comes before the request's deadline, each write makes progress
// within the stall limit.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int fd, std::chrono::milliseconds write_stall) : fd_(fd), write_stall_(write_stall) {}
  void begin_request(SteadyClock::time_point deadline) { read_deadline_ = deadline; }
  bool buffered() const { return have_ < got_; }

  bool is_readable() const override { return have_ < got_ || wait_fd(fd_, POLLIN, read_deadline_); }
  bool is_writable() const override { return wait_fd(fd_, POLLOUT, SteadyClock::now() + write_stall_); }
  // httplib reads request lines a byte at a time: serve those from a
  // buffer, not from a system call each.
  ssize_t read(char* ptr, size_t size) override {
    if (have_ == got_) {
      if (!wait_fd(fd_, POLLIN, read_deadline_)) return -1;
      ssize_t n;
      do n = ::recv(fd_, buffer_, sizeof buffer_, 0);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      have_ = 0;
      got_ = static_cast<std::size_t>(n);
    }
    std::size_t n = std::min(size, got_ - have_);
    std::memcpy(ptr, buffer_ + have_, n);
    have_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    for (;;) {
      ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0 || errno != EINTR) return n;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  void address(bool peer, std::string& ip, int& port) const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    auto* sa = reinterpret_cast<sockaddr*>(&a);
    if ((peer ? ::getpeername(fd_, sa, &len) : ::getsockname(fd_, sa, &len)) != 0 || a.sin_family != AF_INET) return;
    char buf[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf)) ip = buf;
    port = ntohs(a.sin_port);
  }

  int fd_;
  std::chrono::milliseconds write_stall_;
  SteadyClock::time_point read_deadline_ = SteadyClock::now();
  char buffer_[4096];
  std::size_t have_ = 0, got_ = 0;  // buffer_[have_, got_) is read but not yet taken
};

// httplib's request parser and router, fed by connections we accept and
// bound ourselves (its own accept loop has a fixed pool and no deadline).
class RoutingServer final : public httplib::Server {
 public:
  bool serve_one(httplib::Stream& stream, bool close_after, bool& closed) {
    return process_request(stream, close_after, closed, nullptr);
  }
  // Streamed answers (the event stream) run while this holds a socket.
  void set_serving(int fd) { svr_sock_ = fd; }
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
  std::string bytes(32, '\0');
  if (!crypto::random_bytes(bytes.data(), bytes.size()))
    throw std::runtime_error("no random bytes for the session secret");
  return hex_lower(bytes);
}

Refusal check_request(const GuardPolicy& p, const RequestFacts& r) {
  if (r.host_headers != 1 || !r.host || *r.host != p.host) return Refusal::BadHost;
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
  LoopbackLimits limits;
  RoutingServer server;
  std::unique_ptr<Router> router;
  std::unique_ptr<AssetServer> assets;
  GuardPolicy policy;
  std::string token;
  EventHub* events = nullptr;
  std::atomic<bool> stopping{false};
  std::atomic<bool> token_spent{false};
  int listen_fd = -1;
  std::thread acceptor;
  // Guards the three lists; a connection's descriptor is closed under it,
  // so stop() never shuts down a number the system has handed out again.
  std::mutex mu;
  std::condition_variable idle;
  std::set<int> connections;
  std::size_t serving = 0;  // connections not yet closing: the ones the cap counts
  std::vector<std::weak_ptr<Waiter>> waiters;
  std::vector<std::weak_ptr<Stream>> streams;
};

LoopbackHost::LoopbackHost(const Context& context, Dispatcher* dispatcher, EventHub* events, DialogProvider* dialogs,
                           LoopbackLimits limits)
    : ctx_(context), dispatcher_(dispatcher), events_(events), dialogs_(dialogs), limits_(limits) {}

LoopbackHost::~LoopbackHost() { stop(); }

std::string LoopbackHost::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LoopbackHost::ui_url() const { return origin() + "/__auth?token=" + token_; }

namespace {

void refuse(httplib::Response& res, int status, const std::string& sentence) {
  t_close_connection = true;
  res.status = status;
  res.set_header("Connection", "close");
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
  f.host_headers = req.get_header_value_count("Host");
  f.origin = header("Origin");
  f.cookie = header("Cookie");
  f.content_type = header("Content-Type");
  // The routing runs before the body is read: the declared length counts.
  if (auto length = header("Content-Length")) {
    std::size_t n = 0;
    bool digits = !length->empty() && length->size() <= 19;
    for (char c : *length) digits = digits && c >= '0' && c <= '9';
    if (digits) n = std::stoull(*length);
    f.body_size = digits ? n : SIZE_MAX;
  }
  return f;
}

template <class T>
void remember(std::mutex& mu, std::vector<std::weak_ptr<T>>& list, const std::shared_ptr<T>& item) {
  std::lock_guard lock(mu);
  std::erase_if(list, [](const auto& w) { return w.expired(); });
  list.push_back(item);
}

void serve_connection(const std::shared_ptr<LoopbackHost::Impl>& im, int fd);

using Impl = LoopbackHost::Impl;

// A listening socket on a free loopback port; returns the port.
Result<int> listen_on_loopback(Impl& im) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return fail("Could not listen on 127.0.0.1.");
  }
  im.listen_fd = fd;
  im.server.set_serving(fd);
  return static_cast<int>(ntohs(addr.sin_port));
}

// Every request passes the guard first; only the token exchange comes
// without the cookie.
httplib::Server::HandlerResponse guard_request(Impl& im, const httplib::Request& req, httplib::Response& res) {
  if (req.path == "/__auth" && req.method == "GET") {
    if (req.get_header_value_count("Host") != 1 || req.get_header_value("Host") != im.policy.host) {
      refuse(res, 421, "Wrong host.");
      return httplib::Server::HandlerResponse::Handled;
    }
    std::string token = req.has_param("token") ? req.get_param_value("token") : "";
    if (!same_secret(token, im.token)) {
      refuse(res, 403, "Wrong or missing token.");
      return httplib::Server::HandlerResponse::Handled;
    }
    // One browser, once: a copied address is worth nothing afterwards.
    if (im.token_spent.exchange(true)) {
      refuse(res, 403, "This address was already used; start the development host again for a new one.");
      return httplib::Server::HandlerResponse::Handled;
    }
    res.status = 303;
    res.set_header("Set-Cookie", im.policy.cookie + "=" + im.policy.session + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_header("Location", "/");
    res.set_header("Referrer-Policy", "no-referrer");
    return httplib::Server::HandlerResponse::Handled;
  }
  switch (check_request(im.policy, facts_of(req))) {
    case Refusal::None: return httplib::Server::HandlerResponse::Unhandled;
    case Refusal::BadHost: refuse(res, 421, "Wrong host."); break;
    case Refusal::NoSession: refuse(res, 403, "Missing or wrong session."); break;
    case Refusal::BadOrigin: refuse(res, 403, "Wrong origin."); break;
    case Refusal::BadContentType: refuse(res, 415, "Only application/json is accepted."); break;
    case Refusal::TooLarge: refuse(res, 413, "The request is too large."); break;
    case Refusal::BadMethod: refuse(res, 405, "Method not allowed."); break;
  }
  return httplib::Server::HandlerResponse::Handled;
}

// The body is read here, under the cap, whatever its framing: a chunked
// body declares no length for the guard to refuse.
void serve_ipc(Impl& im, const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
  std::string body;
  bool too_large = false;
  bool whole = reader([&](const char* data, std::size_t n) {
    if (body.size() + n > im.limits.max_body) {
      too_large = true;
      return false;
    }
    body.append(data, n);
    return true;
  });
  if (too_large || res.status == 413) return refuse(res, 413, "The request is too large.");
  if (!whole) return refuse(res, 400, "The request body could not be read.");
  auto msg = parse_page_message(body);
  if (!msg) return refuse(res, 400, msg.error().message);
  auto waiter = std::make_shared<Waiter>();
  remember(im.mu, im.waiters, waiter);
  if (im.stopping) return refuse(res, 503, "The development host is stopping.");
  Caller caller{"main", req.get_header_value("Origin")};
  im.router->call(caller, "page:" + msg->page, msg->cmd, msg->args, Reply([waiter](bool ok, const Json& v) {
                    std::lock_guard lock(waiter->mu);
                    waiter->answer = reply_envelope(ok, v);
                    waiter->cv.notify_all();
                  }));
  std::unique_lock lock(waiter->mu);
  waiter->cv.wait(lock, [&] { return waiter->answer || waiter->stopping; });
  if (!waiter->answer) return refuse(res, 503, "The development host is stopping.");
  res.set_content(*waiter->answer, "application/json");
}

void serve_events(Impl& im, const httplib::Request& req, httplib::Response& res) {
  std::string page = req.has_param("page") ? req.get_param_value("page") : "";
  if (!parse_page_message(to_compact_json(Json{{"cmd", ""}, {"page", page}}))) return refuse(res, 400, "Bad page id.");
  std::string client = "page:" + page;
  auto stream = std::make_shared<Stream>();
  remember(im.mu, im.streams, stream);
  im.events->attach(client, [stream](const std::string& m) {
    std::lock_guard lock(stream->mu);
    if (stream->queue.size() >= kMaxQueuedEvents) stream->queue.pop_front();
    stream->queue.push_back(m);
    stream->cv.notify_one();
  });
  res.set_header("Content-Type", "text/event-stream");
  res.set_chunked_content_provider(
      "text/event-stream",
      [self = &im, stream](std::size_t, httplib::DataSink& sink) {
        std::unique_lock lock(stream->mu);
        stream->cv.wait_for(lock, kStreamHeartbeat, [&] { return !stream->queue.empty() || self->stopping.load(); });
        if (self->stopping.load()) return false;
        std::string out;
        while (!stream->queue.empty()) {
          out += "data: " + stream->queue.front() + "\n\n";
          stream->queue.pop_front();
        }
        lock.unlock();
        if (out.empty()) out = ": idle\n\n";
        return sink.write(out.data(), out.size());
      },
      [self = &im, client](bool) {
        // The page may reconnect with the same id; keep its handlers and
        // queue its events meanwhile.
        self->events->attach(client, nullptr);
      });
}

// Accepts until the host stops, one detached thread per connection.
void accept_connections(const std::shared_ptr<Impl>& im_owner) {
  Impl& im = *im_owner;
  for (;;) {
    int c = ::accept4(im.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (im.stopping) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return;
    }
    {
      std::lock_guard lock(im.mu);
      if (im.stopping || im.serving >= im.limits.max_connections) {
        ::close(c);
        continue;
      }
      im.connections.insert(c);
      ++im.serving;
    }
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // small replies must not wait for a delayed ACK
    try {
      std::thread([im_owner, c] { serve_connection(im_owner, c); }).detach();
    } catch (const std::system_error&) {
      std::lock_guard lock(im.mu);
      im.connections.erase(c);
      --im.serving;
      ::close(c);
    }
  }
}

}  // namespace

Result<void> LoopbackHost::start() {
  if (impl_) return fail("The development host is already running.");
  auto im_owner = std::make_shared<Impl>();
  Impl& im = *im_owner;
  im.limits = limits_;
  im.token = token_;
  im.events = events_;
  im.assets = std::make_unique<AssetServer>(ctx_);
  im.server.set_payload_max_length(limits_.max_body);
  im.server.set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
  TOVALI_TRY_ASSIGN(port_, listen_on_loopback(im));
  im.policy.host = "127.0.0.1:" + std::to_string(port_);
  im.policy.origin = origin();
  im.policy.cookie = kSessionCookiePrefix + std::to_string(port_);
  im.policy.session = session_;
  im.policy.max_body = limits_.max_body;
  if (dispatcher_ && events_) im.router = std::make_unique<Router>(*dispatcher_, *events_, dialogs_, origin());

  // The handlers run on connection threads, each of which holds the Impl;
  // they touch nothing of the LoopbackHost itself.
  Impl* self = &im;
  im.server.set_pre_routing_handler(
      [self](const httplib::Request& req, httplib::Response& res) { return guard_request(*self, req, res); });
  if (im.router) {
    im.server.Post("/__ipc", [self](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) { serve_ipc(*self, req, res, reader); });
    im.server.Get("/__events",
                  [self](const httplib::Request& req, httplib::Response& res) { serve_events(*self, req, res); });
  }
  im.server.Get(".*", [self](const httplib::Request& req, httplib::Response& res) {
    auto served = self->assets->serve(req.target);
    if (!served) return refuse(res, 404, served.error().message);
    if (!served->csp.empty()) res.set_header("Content-Security-Policy", served->csp);
    res.set_content(served->body, served->mime + "; charset=utf-8");
  });

  impl_ = im_owner;
  im.acceptor = std::thread([im_owner] { accept_connections(im_owner); });
  return ok();
}

namespace {

void serve_connection(const std::shared_ptr<LoopbackHost::Impl>& im_owner, int fd) {
  LoopbackHost::Impl& im = *im_owner;
  DeadlineStream stream(fd, im.limits.write_stall);
  for (std::size_t n = 0; n < kKeepAliveMaxRequests && !im.stopping; ++n) {
    auto wait = n == 0 ? im.limits.request_deadline : im.limits.keep_alive_idle;
    if (!stream.buffered() && !wait_fd(fd, POLLIN, SteadyClock::now() + wait)) break;
    stream.begin_request(SteadyClock::now() + im.limits.request_deadline);
    t_close_connection = false;
    bool closed = false;
    bool last = n + 1 == kKeepAliveMaxRequests;
    bool served = false;
    try {
      served = im.server.serve_one(stream, last, closed);
    } catch (...) {
      served = false;
    }
    if (!served || closed || t_close_connection) break;
  }
  {
    std::lock_guard lock(im.mu);
    --im.serving;
  }
  // A refused request may leave its body unread; closing on unread bytes
  // would reset the connection and lose our answer. Send what we have, then
  // take in what is still arriving for a moment.
  ::shutdown(fd, SHUT_WR);
  auto linger_end = SteadyClock::now() + kLinger;
  char sink[16 * 1024];
  for (std::size_t drained = 0; drained <= im.limits.max_body + sizeof sink && wait_fd(fd, POLLIN, linger_end);) {
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  std::lock_guard lock(im.mu);
  im.connections.erase(fd);
  ::close(fd);
  im.idle.notify_all();
}

}  // namespace

void LoopbackHost::stop() {
  if (!impl_) return;
  std::shared_ptr<Impl> im = std::move(impl_);
  im->stopping = true;
  im->server.set_serving(-1);
  ::shutdown(im->listen_fd, SHUT_RDWR);  // wakes accept()
  if (im->acceptor.joinable()) im->acceptor.join();
  ::close(im->listen_fd);
  std::unique_lock lock(im->mu);
  for (auto& w : im->waiters) {
    if (auto waiter = w.lock()) {
      std::lock_guard l(waiter->mu);
      waiter->stopping = true;
      waiter->cv.notify_all();
    }
  }
  for (auto& w : im->streams) {
    if (auto s = w.lock()) {
      std::lock_guard l(s->mu);
      s->cv.notify_all();
    }
  }
  // Woken calls write their answer first; then every connection still open
  // (an idle one, a slow peer) is ended. A thread stuck elsewhere keeps its
  // own hold on the Impl and cannot hold up the stop.
  im->idle.wait_for(lock, kStopGrace, [&] { return im->connections.empty(); });
  for (int fd : im->connections) ::shutdown(fd, SHUT_RDWR);
  im->idle.wait_for(lock, std::chrono::seconds(2), [&] { return im->connections.empty(); });
}

}  // namespace tovali::bridge
