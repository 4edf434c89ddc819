#include "host/bridge/loopback_host.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/app/app.h"
#include "util/text.h"
#include "platform/fake/fake_autostart.h"
#include "platform/fake/fake_dialog_provider.h"

namespace tovali::bridge {
namespace {

TEST(LoopbackGuard, RefusalTable) {
  GuardPolicy p{"127.0.0.1:4000", "http://127.0.0.1:4000", "tovali_session_4000", "s3cret", 100};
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
      {"asset GET needs no origin", [](RequestFacts& f) { f.method = "GET"; f.path = "/"; f.origin.reset(); }, Refusal::None},
      {"missing host", [](RequestFacts& f) { f.host.reset(); }, Refusal::BadHost},
      {"other name for loopback", [](RequestFacts& f) { f.host = "localhost:4000"; }, Refusal::BadHost},
      {"rebinding name", [](RequestFacts& f) { f.host = "evil.invalid:4000"; }, Refusal::BadHost},
      {"other port", [](RequestFacts& f) { f.host = "127.0.0.1:4001"; }, Refusal::BadHost},
      {"host without port", [](RequestFacts& f) { f.host = "127.0.0.1"; }, Refusal::BadHost},
      {"no cookie", [](RequestFacts& f) { f.cookie.reset(); }, Refusal::NoSession},
      {"wrong cookie", [](RequestFacts& f) { f.cookie = "tovali_session_4000=s3creT"; }, Refusal::NoSession},
      {"cookie of another port", [](RequestFacts& f) { f.cookie = "tovali_session_4001=s3cret"; }, Refusal::NoSession},
      {"cookie prefix", [](RequestFacts& f) { f.cookie = "tovali_session_4000=s3cre"; }, Refusal::NoSession},
      {"other cookie name", [](RequestFacts& f) { f.cookie = "xtovali_session_4000=s3cret"; }, Refusal::NoSession},
      {"no cookie on GET", [](RequestFacts& f) { f.method = "GET"; f.path = "/"; f.cookie.reset(); }, Refusal::NoSession},
      {"no origin", [](RequestFacts& f) { f.origin.reset(); }, Refusal::BadOrigin},
      {"foreign origin", [](RequestFacts& f) { f.origin = "https://evil.invalid"; }, Refusal::BadOrigin},
      {"null origin", [](RequestFacts& f) { f.origin = "null"; }, Refusal::BadOrigin},
      {"origin of localhost", [](RequestFacts& f) { f.origin = "http://localhost:4000"; }, Refusal::BadOrigin},
      {"form post", [](RequestFacts& f) { f.content_type = "application/x-www-form-urlencoded"; }, Refusal::BadContentType},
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
  EXPECT_EQ(cookie_value("a=1; tovali_session=x=y ;b=2", "tovali_session"), "x=y");
  EXPECT_FALSE(cookie_value("", "a").has_value());
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_FALSE(same_secret("abc", "abd"));
  EXPECT_NE(random_hex_secret(), random_hex_secret());
  EXPECT_EQ(random_hex_secret().size(), 64u);
}

class LoopbackTest : public ::testing::Test {
 protected:
  LoopbackTest() : app_(Config{}, platform()) {}
  void SetUp() override { start(true); }
  void TearDown() override {
    if (host_) host_->stop();
  }

  void start(bool with_bridge) {
    if (host_) host_->stop();
    ctx_ = build_app_context(Config{}, with_bridge);
    host_ = std::make_unique<LoopbackHost>(ctx_, with_bridge ? &app_.dispatcher() : nullptr, &events_, &dialogs_);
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

  std::string session_cookie() {
    auto c = client();
    auto r = c.Get("/__auth?token=" + host_->token());
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(r->status, 303);
    std::string set = r->get_header_value("Set-Cookie");
    EXPECT_NE(set.find("; HttpOnly"), std::string::npos);
    EXPECT_NE(set.find("; SameSite=Strict"), std::string::npos);
    EXPECT_EQ(r->get_header_value("Location"), "/");
    return set.substr(0, set.find(';'));
  }

  httplib::Headers ipc_headers() {
    return {{"Cookie", cookie_}, {"Origin", host_->origin()}};
  }

  httplib::Result ipc(const std::string& body, httplib::Headers headers, const std::string& type = "application/json") {
    auto c = client();
    return c.Post("/__ipc", headers, body, type.c_str());
  }

  FakeAutostart autostart_;
  EventHub events_;
  FakeDialogProvider dialogs_;
  App app_;
  Context ctx_;
  std::unique_ptr<LoopbackHost> host_;
  std::string cookie_;
};

TEST_F(LoopbackTest, TokenExchangeAndCommandCall) {
  EXPECT_EQ(host_->ui_url(), host_->origin() + "/__auth?token=" + host_->token());
  auto r = ipc(R"({"cmd":"get_settings","args":{}})", ipc_headers());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto reply = Json::parse(r->body);
  EXPECT_TRUE(reply.at("ok").get<bool>());
  EXPECT_TRUE(reply.at("value").at("watcherEnabled").get<bool>());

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
  std::string body = R"({"cmd":"set_watcher_enabled","args":{"enabled":false}})";
  struct Row {
    const char* name;
    httplib::Headers headers;
    std::string type;
    int status;
  };
  std::vector<Row> rows = {
      {"wrong host", {{"Cookie", cookie_}, {"Origin", host_->origin()}, {"Host", "evil.invalid:" + std::to_string(host_->port())}}, "application/json", 421},
      {"localhost host", {{"Cookie", cookie_}, {"Origin", host_->origin()}, {"Host", "localhost:" + std::to_string(host_->port())}}, "application/json", 421},
      {"missing cookie", {{"Origin", host_->origin()}}, "application/json", 403},
      {"wrong cookie", {{"Cookie", "tovali_session_" + std::to_string(host_->port()) + "=" + std::string(64, 'a')}, {"Origin", host_->origin()}}, "application/json", 403},
      {"missing origin", {{"Cookie", cookie_}}, "application/json", 403},
      {"foreign origin", {{"Cookie", cookie_}, {"Origin", "https://evil.invalid"}}, "application/json", 403},
      {"wrong content type", ipc_headers(), "text/plain", 415},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = ipc(body, row.headers, row.type);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, row.status);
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
  AssetServer assets(ctx_);
  EXPECT_EQ(index->get_header_value("Content-Security-Policy"), assets.html_policy());
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(index->body.find("__TOVALI_HOST__"), std::string::npos);
  auto css = c.Get("/styles.css?v=1", h);
  ASSERT_TRUE(css);
  EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=utf-8");
  EXPECT_FALSE(css->has_header("Content-Security-Policy"));
  auto unknown = c.Get("/favicon.ico", h);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->body, index->body);
}

TEST_F(LoopbackTest, PreviewHasNoBridge) {
  start(false);
  auto c = client();
  auto index = c.Get("/", httplib::Headers{{"Cookie", cookie_}});
  ASSERT_TRUE(index);
  EXPECT_EQ(index->body.find("__TOVALI_HOST__"), std::string::npos);
  EXPECT_EQ(index->get_header_value("Content-Security-Policy"), ctx_.csp);
  auto r = ipc(R"({"cmd":"get_settings"})", ipc_headers());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

TEST_F(LoopbackTest, EventsReachTheListeningPage) {
  std::promise<std::string> frame;
  auto got = frame.get_future();
  std::atomic<bool> done{false};
  std::thread reader([&] {
    auto c = client();
    std::string buf;
    c.Get("/__events?page=p1", httplib::Headers{{"Cookie", cookie_}}, [&](const char* data, std::size_t len) {
      buf.append(data, len);
      if (auto pos = buf.find("data: "); pos != std::string::npos && buf.find("\n\n", pos) != std::string::npos) {
        if (!done.exchange(true)) frame.set_value(buf.substr(pos + 6, buf.find("\n\n", pos) - pos - 6));
        return false;
      }
      return true;
    });
    if (!done.exchange(true)) frame.set_value("");
  });
  auto r = ipc(R"({"cmd":"plugin:event|listen","args":{"event":"tovali-alert","handler":3},"page":"p1"})", ipc_headers());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"ok":true,"value":3})");
  events_.emit("tovali-alert");
  ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(got.get(), R"({"event":"tovali-alert","id":3,"payload":null})");
  reader.join();
}

}  // namespace
}  // namespace tovali::bridge
