/*
 * Checks the loopback HTTP host that links the page to the app, from the guard function alone up
 * to real sockets. A client first trades a one-time token at /__auth for a session cookie, then
 * sends that cookie to fetch page files, post commands to /__ipc and hold an event stream on
 * /__events. The fixtures make this exchange while starting, so a test begins with a valid
 * session. The later tests set small limits and use raw sockets for peers that send slowly, send
 * too much, repeat a header or are still connected at shutdown.
 */
#include "host/bridge/loopback_host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/app/app.h"
#include "core/wiring/make_app.h"
#include "platform/fake/fake_autostart.h"
#include "platform/fake/fake_dialog_provider.h"
#include "util/text.h"

namespace tovali::bridge {
namespace {

TEST(LoopbackGuard, RefusalTable) {
  // In order: the one accepted host, the one accepted origin, the cookie's name, its secret and
  // the largest body in bytes. The port is part of the first three.
  GuardPolicy p{"127.0.0.1:4000", "http://127.0.0.1:4000", "tovali_session_4000", "s3cret", 100};
  // A request that passes each check. Every row changes a fresh copy, so a refusal comes from that
  // row's change alone.
  auto good = [] {
    RequestFacts f;
    f.method = "POST";
    f.path = "/__ipc";
    f.host = "127.0.0.1:4000";
    f.origin = "http://127.0.0.1:4000";
    f.cookie = "a=b; tovali_session_4000=s3cret";
    f.content_type = "application/json";
    f.body_size = 10;
    return f;
  };
  struct Row {
    const char* name;
    std::function<void(RequestFacts&)> change;
    Refusal want;
  };
  std::vector<Row> rows = {
      {"accepted", [](RequestFacts&) {}, Refusal::None},
      {"json with charset", [](RequestFacts& f) { f.content_type = "Application/JSON; charset=UTF-8"; }, Refusal::None},
      {"asset GET needs no origin",
       [](RequestFacts& f) {
         // Browsers send no Origin with an ordinary page load, so requiring one here would keep
         // the page from opening.
         f.method = "GET";
         f.path = "/";
         f.origin.reset();
       },
       Refusal::None},
      {"missing host", [](RequestFacts& f) { f.host.reset(); }, Refusal::BadHost},
      {"other name for loopback", [](RequestFacts& f) { f.host = "localhost:4000"; }, Refusal::BadHost},
      {"rebinding name", [](RequestFacts& f) { f.host = "evil.invalid:4000"; }, Refusal::BadHost},
      {"other port", [](RequestFacts& f) { f.host = "127.0.0.1:4001"; }, Refusal::BadHost},
      {"host without port", [](RequestFacts& f) { f.host = "127.0.0.1"; }, Refusal::BadHost},
      {"a second host header", [](RequestFacts& f) { f.host_headers = 2; }, Refusal::BadHost},
      {"no cookie", [](RequestFacts& f) { f.cookie.reset(); }, Refusal::NoSession},
      {"wrong cookie", [](RequestFacts& f) { f.cookie = "tovali_session_4000=s3creT"; }, Refusal::NoSession},
      {"cookie of another port", [](RequestFacts& f) { f.cookie = "tovali_session_4001=s3cret"; }, Refusal::NoSession},
      {"cookie prefix", [](RequestFacts& f) { f.cookie = "tovali_session_4000=s3cre"; }, Refusal::NoSession},
      {"other cookie name", [](RequestFacts& f) { f.cookie = "xtovali_session_4000=s3cret"; }, Refusal::NoSession},
      {"no cookie on GET",
       [](RequestFacts& f) {
         // A GET is excused from the origin check but not from the cookie.
         f.method = "GET";
         f.path = "/";
         f.cookie.reset();
       },
       Refusal::NoSession},
      {"no origin", [](RequestFacts& f) { f.origin.reset(); }, Refusal::BadOrigin},
      {"foreign origin", [](RequestFacts& f) { f.origin = "https://evil.invalid"; }, Refusal::BadOrigin},
      {"null origin", [](RequestFacts& f) { f.origin = "null"; }, Refusal::BadOrigin},
      {"origin of localhost", [](RequestFacts& f) { f.origin = "http://localhost:4000"; }, Refusal::BadOrigin},
      {"form post", [](RequestFacts& f) { f.content_type = "application/x-www-form-urlencoded"; },
       Refusal::BadContentType},
      {"text plain", [](RequestFacts& f) { f.content_type = "text/plain"; }, Refusal::BadContentType},
      {"json lookalike", [](RequestFacts& f) { f.content_type = "application/jsonx"; }, Refusal::BadContentType},
      {"no content type", [](RequestFacts& f) { f.content_type.reset(); }, Refusal::BadContentType},
      {"oversize", [](RequestFacts& f) { f.body_size = 101; }, Refusal::TooLarge},
      {"post elsewhere", [](RequestFacts& f) { f.path = "/index.html"; }, Refusal::BadMethod},
      {"put", [](RequestFacts& f) { f.method = "PUT"; }, Refusal::BadMethod},
      {"options", [](RequestFacts& f) { f.method = "OPTIONS"; }, Refusal::BadMethod},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RequestFacts f = good();
    row.change(f);
    EXPECT_EQ(check_request(p, f), row.want);
  }
  // The value runs from the first equals sign to the semicolon, less the blank before it, so a
  // value may itself contain an equals sign.
  EXPECT_EQ(cookie_value("a=1; tovali_session=x=y ;b=2", "tovali_session"), "x=y");
  EXPECT_FALSE(cookie_value("", "a").has_value());
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_FALSE(same_secret("abc", "abd"));
  // 64 hex digits stand for 32 bytes, so two equal draws by chance are practically ruled out.
  EXPECT_NE(random_hex_secret(), random_hex_secret());
  EXPECT_EQ(random_hex_secret().size(), 64u);
}

// Runs a real LoopbackHost around an App whose platform parts are fakes. SetUp starts it with the
// bridge; a test that wants the preview calls start(false), which replaces the host.
class LoopbackTest : public ::testing::Test {
 protected:
  // platform() takes the addresses of autostart_ and events_. That works because members are
  // initialised in the order they are declared, and both stand above app_owner_.
  LoopbackTest() : app_owner_(make_app(Config{}, platform())), app_(*app_owner_) {}
  void SetUp() override { start(true); }
  void TearDown() override {
    // Stopping here ends the serving before the members the host was given are destroyed. The
    // pointer is null if start() did not get as far as making a host.
    if (host_) host_->stop();
  }

  // The old host is stopped before ctx_ is overwritten, since it was built from that same object.
  // The cookie is fetched again because it belongs to one host only.
  void start(bool with_bridge) {
    if (host_) host_->stop();
    ctx_ = build_app_context(Config{}, with_bridge);
    // A null dispatcher goes with the preview: there is nothing to run commands, and /__ipc
    // answers 404.
    host_ = std::make_unique<LoopbackHost>(ctx_, with_bridge ? &app_.dispatcher() : nullptr, &events_, &dialogs_);
    // Must come before session_cookie(), which connects to the host's port. A failed ASSERT leaves
    // only start(), not the test that called it.
    ASSERT_TRUE(host_->start().ok());
    cookie_ = session_cookie();
  }

  Platform platform() {
    Platform p;
    p.autostart = &autostart_;
    p.events = &events_;
    return p;
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", host_->port());
    c.set_connection_timeout(5);
    c.set_read_timeout(10);
    return c;
  }

  // Spends the host's token, so it works once per host. From "tovali_session_4000=ab; HttpOnly;
  // SameSite=Strict" it returns the part before the first semicolon, ready for a Cookie header.
  std::string session_cookie() {
    auto c = client();
    auto r = c.Get("/__auth?token=" + host_->token());
    EXPECT_TRUE(r);
    // EXPECT_TRUE records a failure but goes on, so an empty result has to be left here before it
    // is dereferenced.
    if (!r) return {};
    // The client does not follow redirects by default, so the 303 itself can be seen. In a browser
    // it leads to "/" with a GET, which takes the token out of the address shown.
    EXPECT_EQ(r->status, 303);
    std::string set = r->get_header_value("Set-Cookie");
    EXPECT_NE(set.find("; HttpOnly"), std::string::npos);
    EXPECT_NE(set.find("; SameSite=Strict"), std::string::npos);
    EXPECT_EQ(r->get_header_value("Location"), "/");
    return set.substr(0, set.find(';'));
  }

  // Both are needed for a command call: RefusesOverHttp leaves out one at a time and gets 403. The
  // client adds the Host header itself.
  httplib::Headers ipc_headers() { return {{"Cookie", cookie_}, {"Origin", host_->origin()}}; }

  httplib::Result ipc(const std::string& body, httplib::Headers headers, const std::string& type = "application/json") {
    auto c = client();
    return c.Post("/__ipc", headers, body, type.c_str());
  }

  // The order of these members is part of the design: destruction runs backwards, so host_ goes
  // before the context, the App and the fakes they were given.
  FakeAutostart autostart_;
  EventHub events_;
  FakeDialogProvider dialogs_;
  std::unique_ptr<App> app_owner_;
  App& app_;
  Context ctx_;
  std::unique_ptr<LoopbackHost> host_;
  std::string cookie_;
};

TEST_F(LoopbackTest, TokenExchangeAndCommandCall) {
  // The token can still be read after SetUp has spent it; only its use for a cookie is over.
  EXPECT_EQ(host_->ui_url(), host_->origin() + "/__auth?token=" + host_->token());
  auto r = ipc(R"({"cmd":"get_settings","args":{}})", ipc_headers());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto reply = Json::parse(r->body);
  EXPECT_TRUE(reply.at("ok").get<bool>());
  EXPECT_TRUE(reply.at("value").at("watcherEnabled").get<bool>());

  // A command outside the allowed set is answered in the same JSON form as a successful one, with
  // ok false and the reason, so the page can tell it from a broken connection.
  auto refused = ipc(R"({"cmd":"plugin:opener|open_url","args":{"url":"https://x.invalid"}})", ipc_headers());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->body, R"({"ok":false,"error":"Command plugin:opener|open_url not allowed by ACL"})");

  auto c = client();
  auto bad_token = c.Get("/__auth?token=" + std::string(64, '0'));
  ASSERT_TRUE(bad_token);
  EXPECT_EQ(bad_token->status, 403);
  EXPECT_FALSE(bad_token->has_header("Set-Cookie"));
  auto no_token = c.Get("/__auth");
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 403);
}

TEST_F(LoopbackTest, RefusesOverHttp) {
  // This command would switch a setting that starts out on. The check of watcher_enabled further
  // down therefore shows that none of the refused requests was carried out.
  std::string body = R"({"cmd":"set_watcher_enabled","args":{"enabled":false}})";
  struct Row {
    const char* name;
    httplib::Headers headers;
    std::string type;
    int status;
  };
  // The status tells which check refused: 421 for the host, 403 for the cookie or the origin, 415
  // for the content type. A Host given here takes the place of the one the client would add.
  std::vector<Row> rows = {
      {"wrong host",
       {{"Cookie", cookie_}, {"Origin", host_->origin()}, {"Host", "evil.invalid:" + std::to_string(host_->port())}},
       "application/json",
       421},
      {"localhost host",
       {{"Cookie", cookie_}, {"Origin", host_->origin()}, {"Host", "localhost:" + std::to_string(host_->port())}},
       "application/json",
       421},
      {"missing cookie", {{"Origin", host_->origin()}}, "application/json", 403},
      {"wrong cookie",
       {{"Cookie", "tovali_session_" + std::to_string(host_->port()) + "=" + std::string(64, 'a')},
        {"Origin", host_->origin()}},
       "application/json",
       403},
      {"missing origin", {{"Cookie", cookie_}}, "application/json", 403},
      {"foreign origin", {{"Cookie", cookie_}, {"Origin", "https://evil.invalid"}}, "application/json", 403},
      {"wrong content type", ipc_headers(), "text/plain", 415},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = ipc(body, row.headers, row.type);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, row.status);
    // Searching backwards from position 0 tests for a prefix, so 0 would mean the name begins with
    // access-control-. Without such headers a browser does not let a page of another origin read
    // the reply.
    for (const auto& [k, v] : r->headers) EXPECT_NE(ascii_lower(k).rfind("access-control-", 0), 0u) << k;
  }
  // Oversize: refused before the body is read into a page call.
  std::string huge = R"({"cmd":"get_settings","args":{"pad":")" + std::string(kMaxMessageBytes, 'x') + "\"}}";
  auto big = ipc(huge, ipc_headers());
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_TRUE(app_.state.settings.copy().watcher_enabled);

  auto c = client();
  auto page_without_cookie = c.Get("/");
  ASSERT_TRUE(page_without_cookie);
  EXPECT_EQ(page_without_cookie->status, 403);
  // Browsers send an OPTIONS request ahead of a JSON post to another origin and hold the post back
  // unless the answer allows it.
  auto options = c.Options("/__ipc", httplib::Headers{{"Cookie", cookie_}, {"Origin", "https://evil.invalid"}});
  ASSERT_TRUE(options);
  EXPECT_NE(options->status, 200);
  EXPECT_FALSE(options->has_header("Access-Control-Allow-Origin"));
}

TEST_F(LoopbackTest, ServesThePageWithItsPolicy) {
  auto c = client();
  httplib::Headers h{{"Cookie", cookie_}};
  auto index = c.Get("/", h);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  // A second server built from the same context supplies the expected policy, script hash
  // included.
  AssetServer assets(ctx_);
  EXPECT_EQ(index->get_header_value("Content-Security-Policy"), assets.html_policy());
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(index->body.find("__TOVALI_HOST__"), std::string::npos);
  auto css = c.Get("/styles.css?v=1", h);
  ASSERT_TRUE(css);
  EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=utf-8");
  EXPECT_FALSE(css->has_header("Content-Security-Policy"));
  // An unknown path is no error: it gets the index page, as in the asset lookup.
  auto unknown = c.Get("/favicon.ico", h);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->body, index->body);
}

TEST_F(LoopbackTest, PreviewHasNoBridge) {
  // Replaces the host that SetUp started and fetches a cookie for the new one, so the requests
  // below carry a valid session.
  start(false);
  auto c = client();
  auto index = c.Get("/", httplib::Headers{{"Cookie", cookie_}});
  ASSERT_TRUE(index);
  EXPECT_EQ(index->body.find("__TOVALI_HOST__"), std::string::npos);
  EXPECT_EQ(index->get_header_value("Content-Security-Policy"), ctx_.csp);
  // The headers are the ones a command call needs, so the 404 comes from the absent bridge and not
  // from the guard.
  auto r = ipc(R"({"cmd":"get_settings"})", ipc_headers());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

TEST_F(LoopbackTest, EventsReachTheListeningPage) {
  // Set exactly once, guarded by done: either with the first whole event or, if the stream ends
  // without one, with an empty text. A second set_value would throw, and none at all would leave
  // the test waiting until its time limit.
  std::promise<std::string> frame;
  auto got = frame.get_future();
  std::atomic<bool> done{false};
  // Get returns only when the stream ends, so it needs a thread of its own while the test
  // registers the listener and emits.
  std::thread reader([&] {
    auto c = client();
    std::string buf;
    c.Get("/__events?page=p1", httplib::Headers{{"Cookie", cookie_}}, [&](const char* data, std::size_t len) {
      buf.append(data, len);
      // A piece of data may cut an event anywhere, so text is collected until both "data: " and
      // the empty line that closes the event are there. The 6 is the length of "data: ", which
      // leaves just the JSON.
      if (auto pos = buf.find("data: "); pos != std::string::npos && buf.find("\n\n", pos) != std::string::npos) {
        if (!done.exchange(true)) frame.set_value(buf.substr(pos + 6, buf.find("\n\n", pos) - pos - 6));
        // Returning false makes the client give up the request, which lets the thread finish and
        // join() return.
        return false;
      }
      return true;
    });
    if (!done.exchange(true)) frame.set_value("");
  });
  // The page id ties this listener to the stream opened above. Nothing waits for that stream to be
  // connected, so the test relies on an event emitted early being kept for the page.
  auto r =
      ipc(R"({"cmd":"plugin:event|listen","args":{"event":"tovali-alert","handler":3},"page":"p1"})", ipc_headers());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"ok":true,"value":3})");
  events_.emit("tovali-alert");
  ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(got.get(), R"({"event":"tovali-alert","id":3,"payload":null})");
  reader.join();
}

// A dialog nobody answers: it keeps what it was given until told.
class UnansweredDialogs final : public DialogProvider {
 public:
  // Stores the callback without calling it, so the command that asked for the dialog stays
  // unfinished. It is called from a different thread than wait_open(), hence the lock.
  void open(const OpenDialogOptions&, std::function<void(DialogChoice)> done) override {
    std::lock_guard lock(mu_);
    pending_.push_back(std::move(done));
    cv_.notify_all();
  }
  void wait_open() {
    std::unique_lock lock(mu_);
    // The condition is tested before the first wait, so a dialog opened earlier is not missed.
    // There is no time limit.
    cv_.wait(lock, [&] { return !pending_.empty(); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::function<void(DialogChoice)>> pending_;
};

// A raw TCP connection, for peers no HTTP client would imitate.
class RawPeer {
 public:
  // A failed socket() needs no check of its own: connect() then fails on the invalid descriptor
  // and connected() stays false.
  explicit RawPeer(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawPeer() { ::close(fd_); }
  bool connected() const { return connected_; }
  bool send(const std::string& s) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise the signal would
    // end the whole test program. The result is true only if all of the text was taken.
    return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }
  // Everything the server sends until it closes the connection or `limit` passes.
  std::string read_until_closed(std::chrono::milliseconds limit, bool* closed = nullptr) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Worked out afresh each round, so a server that keeps sending small pieces cannot stretch
      // the limit.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero is an orderly close and a negative value an error such as a reset. Both count as
      // closed, and what arrived before is still returned.
      if (n <= 0) {
        if (closed) *closed = true;
        return out;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
    // Reached when the time is up or poll fails: no close was seen, and the caller gets the text
    // so far.
    if (closed) *closed = false;
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Differs from LoopbackTest in two ways: each test starts the host itself with its own limits, and
// dialogs stay unanswered.
class BoundedLoopbackTest : public ::testing::Test {
 protected:
  BoundedLoopbackTest() : app_owner_(make_app(Config{}, platform())), app_(*app_owner_) {}
  Platform platform() {
    Platform p;
    p.autostart = &autostart_;
    p.events = &events_;
    return p;
  }
  void start(LoopbackLimits limits) {
    ctx_ = build_app_context(Config{});
    host_ = std::make_unique<LoopbackHost>(ctx_, &app_.dispatcher(), &events_, &dialogs_, limits);
    ASSERT_TRUE(host_->start().ok());
    httplib::Client c("127.0.0.1", host_->port());
    auto r = c.Get("/__auth?token=" + host_->token());
    ASSERT_TRUE(r);
    std::string set = r->get_header_value("Set-Cookie");
    cookie_ = set.substr(0, set.find(';'));
  }
  std::string host_header() const { return "Host: 127.0.0.1:" + std::to_string(host_->port()) + "\r\n"; }
  // The framing is one header line with its line end, either Content-Length or Transfer-Encoding.
  // The line end added after it closes the head, so the body can follow directly.
  std::string ipc_request_head(const std::string& framing) const {
    return "POST /__ipc HTTP/1.1\r\n" + host_header() + "Cookie: " + cookie_ + "\r\nOrigin: " + host_->origin() +
           "\r\nContent-Type: application/json\r\n" + framing + "\r\n";
  }
  // Shows whether the host still serves an ordinary client after a test has strained it; -1 means
  // no HTTP answer came at all.
  int get_status_code() {
    httplib::Client c("127.0.0.1", host_->port());
    c.set_connection_timeout(2);
    c.set_read_timeout(5);
    auto r = c.Get("/", httplib::Headers{{"Cookie", cookie_}});
    return r ? r->status : -1;
  }

  FakeAutostart autostart_;
  EventHub events_;
  UnansweredDialogs dialogs_;
  std::unique_ptr<App> app_owner_;
  App& app_;
  Context ctx_;
  std::unique_ptr<LoopbackHost> host_;
  std::string cookie_;
};

TEST_F(BoundedLoopbackTest, PeersThatTrickleHeadersAreCutOffAndOthersGetIn) {
  start({.max_connections = 6, .request_deadline = std::chrono::milliseconds(800)});
  std::vector<std::unique_ptr<RawPeer>> slow;
  for (int i = 0; i < 6; ++i) {
    slow.push_back(std::make_unique<RawPeer>(host_->port()));
    ASSERT_TRUE(slow.back()->connected());
    // One byte begins a request that cannot be complete, so the connection holds its slot.
    ASSERT_TRUE(slow.back()->send("G"));
  }
  // Every slot is taken: one more connection is closed at once.
  RawPeer extra(host_->port());
  bool closed = false;
  extra.read_until_closed(std::chrono::seconds(2), &closed);
  EXPECT_TRUE(closed);
  // One byte at a time, each well within any per-read time-out.
  for (int round = 0; round < 6; ++round) {
    // Six waits of 250 ms make 1.5 s, almost twice the deadline of 800 ms. No single wait reaches
    // it, so only a limit on the whole request can end these connections.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // The result is ignored because sending fails once the host has cut the peer off, which is
    // expected in the later rounds.
    for (auto& p : slow) (void)p->send("E");
  }
  for (auto& p : slow) {
    bool gone = false;
    p->read_until_closed(std::chrono::seconds(3), &gone);
    EXPECT_TRUE(gone);
  }
  // Succeeds only if the slots of the slow peers have been given back.
  EXPECT_EQ(get_status_code(), 200);
}

TEST_F(BoundedLoopbackTest, ChunkedBodiesAreCappedToo) {
  start({.max_body = 64 * 1024});
  RawPeer peer(host_->port());
  ASSERT_TRUE(peer.send(ipc_request_head("Transfer-Encoding: chunked\r\n")));
  std::string chunk(16 * 1024, 'x');
  char size_line[32];
  // A chunk is announced by its size in hex: 16384 bytes are written as 4000.
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
  bool refused = false;
  // Four chunks fill the limit of 64 KiB and the fifth goes over it. No length was announced, so
  // the host has to count while reading. It may close during the upload, and the loop then stops
  // at the first failed send.
  for (int i = 0; i < 64 && !refused; ++i) refused = !peer.send(size_line + chunk + "\r\n");  // 1 MiB offered
  std::string answer = peer.read_until_closed(std::chrono::seconds(5));
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 200);
  EXPECT_EQ(get_status_code(), 200);
}

TEST_F(BoundedLoopbackTest, TheTokenIsSpentByItsFirstUseAndASecondHostHeaderIsRefused) {
  start({});
  httplib::Client c("127.0.0.1", host_->port());
  // start() has already used this token, so the value is right and only the repetition is refused.
  auto again = c.Get("/__auth?token=" + host_->token());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);
  EXPECT_FALSE(again->has_header("Set-Cookie"));

  RawPeer peer(host_->port());
  // The first Host line is the correct one and would pass alone; the request is refused because
  // there are two.
  ASSERT_TRUE(
      peer.send("GET / HTTP/1.1\r\n" + host_header() + "Host: evil.invalid\r\nCookie: " + cookie_ + "\r\n\r\n"));
  std::string answer = peer.read_until_closed(std::chrono::seconds(5));
  EXPECT_EQ(answer.rfind("HTTP/1.1 421", 0), 0u) << answer.substr(0, 200);
}

TEST_F(BoundedLoopbackTest, StopAnswersACallWaitingForADialogAndAnOpenEventStream) {
  start({});
  RawPeer stream(host_->port());
  // This connection sends nothing further and holds the event stream open until the host ends it.
  ASSERT_TRUE(stream.send("GET /__events?page=p1 HTTP/1.1\r\n" + host_header() + "Cookie: " + cookie_ + "\r\n\r\n"));
  RawPeer call(host_->port());
  std::string body = R"({"cmd":"plugin:dialog|open","args":{"options":{}},"page":"p1"})";
  ASSERT_TRUE(call.send(ipc_request_head("Content-Length: " + std::to_string(body.size()) + "\r\n") + body));
  // Without this wait stop() could run before the command reaches the dialog, and the test would
  // not cover a call that is really waiting.
  dialogs_.wait_open();

  auto before = std::chrono::steady_clock::now();
  host_->stop();
  // The dialog is never answered, so a stop() that waited for it would hang; it has to finish the
  // call itself.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  bool closed = false;
  std::string answer = call.read_until_closed(std::chrono::seconds(3), &closed);
  EXPECT_TRUE(closed);
  // The waiting caller gets a reply with a reason before the connection closes, not just a dropped
  // line.
  EXPECT_NE(answer.find("The development host is stopping."), std::string::npos) << answer;
  stream.read_until_closed(std::chrono::seconds(3), &closed);
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace tovali::bridge
