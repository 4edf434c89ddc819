// Google sign-in end to end: a fake browser follows the authorize address to
// the stub service (which remembers the PKCE challenge and redirects), calls
// the loopback listener with a stray request first and then the callback,
// and the stub checks the verifier against the challenge in the exchange.

#include <gtest/gtest.h>

#include <httplib.h>

#include <functional>
#include <thread>

#include "core/account/sign_in.h"
#include "core/wiring/make_app.h"
#include "fixture.h"

namespace tovali::account_test {
namespace {

// Plays the user's browser when the app asks to open an address.
class FakeBrowser final : public Opener {
 public:
  // Rewrites the callback target the service redirected to; empty: do nothing.
  std::function<std::string(const std::string&)> tamper = [](const std::string& t) { return t; };
  // When true, browse() asks for /favicon.ico before the callback, so the listener has to turn
  // away an unrelated request and go on waiting for the real one.
  bool send_stray = true;

  // A std::thread destroyed while still joinable ends the process, so the browser thread is joined
  // before the members go.
  ~FakeBrowser() override { join(); }
  Result<void> open(const std::filesystem::path&) override { return fail("not a file opener"); }
  // Returns as soon as the thread is started, so the app can go on to wait for its callback while
  // the browser side runs beside it. The address is copied into the thread because the reference
  // may not outlive the call.
  Result<void> open_url(const std::string& url) override {
    {
      std::lock_guard lock(mu_);
      urls_.push_back(url);
    }
    // A second sign-in reuses thread_. Assigning over a joinable thread ends the process, so the
    // earlier visit has to finish first.
    join();
    thread_ = std::thread([this, url] { browse(url); });
    return ok();
  }
  // May be called repeatedly or before anything was opened: joining a thread that is not joinable
  // would throw, hence the check.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> urls() {
    std::lock_guard lock(mu_);
    return urls_;
  }
  // browse() writes these on its own thread without taking mu_, so they may be read only after
  // join(). They stay empty when the visit stops early.
  std::string stray_status, callback_page;

 private:
  void browse(const std::string& url) {
    // http://127.0.0.1:PORT/auth/v1/authorize?...
    std::string rest = url.substr(std::string("http://").size());
    std::string host = rest.substr(0, rest.find('/'));
    httplib::Client service("http://" + host);
    // httplib does not follow redirects unless told to, which lets the test see the 302 itself and
    // alter its target before visiting it.
    auto auth = service.Get(rest.substr(rest.find('/')));
    if (!auth || auth->status != 302) return;
    std::string location = auth->get_header_value("Location");
    std::string target = tamper(location.substr(location.find("/callback")));
    // Leaving before the stray request as well means the listener hears nothing at all, which is
    // what the timeout test needs.
    if (target.empty()) return;
    std::string listener = location.substr(0, location.find("/callback"));
    httplib::Client app(listener);
    // The target is already percent-encoded. Encoding it again would change the code and state the
    // app receives.
    app.set_url_encode(false);
    app.set_read_timeout(10, 0);
    if (send_stray) {
      auto icon = app.Get("/favicon.ico");
      stray_status = icon ? std::to_string(icon->status) : "no answer";
    }
    auto page = app.Get(target);
    callback_page = page ? page->body : "no answer";
  }
  std::mutex mu_;
  std::vector<std::string> urls_;
  std::thread thread_;
};

// The order of members matters. The stub comes first because the App's configuration needs its
// address, and the owner comes after everything the Platform points to, so the App is destroyed
// before them. The browser, whose destructor joins its thread, goes before the stub that thread
// talks to.
struct GoogleBench {
  stub::StubAccountService stub;
  test::TempDir tmp;
  FakeClock clock = FakeClock::at_secs(kNow);
  RecordingHttp http;
  FakeSecretStore secrets;
  FakeBrowser browser;
  RecordingEvents events;
  LoopbackListenerFactory listener;
  std::unique_ptr<App> owner;
  App& app;

  GoogleBench()
      : owner(make_app(stub_config(stub), Platform{.clock = &clock,
                                                   .events = &events,
                                                   .opener = &browser,
                                                   .http = &http,
                                                   .secrets = &secrets,
                                                   .callback_listener = &listener})),
        app(*owner) {
    app.state.data_dir.set(tmp / "data");
    app.account().google.port = 0;  // any free port
    // Bounds how long a lost callback can hold up a test. The settings belong to the built App, so
    // tests change them after construction and before sign_in().
    app.account().google.wait = std::chrono::seconds(20);
  }
  test::CallResult sign_in() {
    auto r = test::call(app, "account_google_sign_in");
    // The sign-in call can return while the browser thread is still storing the page it received,
    // so the page and stray status are settled only after this join.
    browser.join();
    return r;
  }
};

// Compared byte for byte with what the browser received, so a change to the app's failure page has
// to be repeated here.
const std::string kFailurePage =
    "<!doctype html><title>Sign-in not completed</title><body "
    "style=\"font-family:system-ui;text-align:center;padding:64px\"><h1>Sign-in not completed</h1><p>Return to the "
    "Tovali app and try again.</p></body>";

TEST(GoogleSignIn, SignsInWithThePkcePair) {
  GoogleBench b;
  auto r = b.sign_in();
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["signedIn"], true);
  EXPECT_EQ(r.value["email"], "ann@gmail.example");
  b.app.account().worker.wait_idle();
  auto events = b.events.events();
  // Other events may be sent too; only this one is counted, and it must come exactly once.
  EXPECT_EQ(std::count(events.begin(), events.end(), "tovali-alert"), 1);
  EXPECT_EQ(b.browser.stray_status, "404");
  EXPECT_EQ(b.browser.callback_page,
            "<!doctype html><title>Signed in to Tovali</title><body "
            "style=\"font-family:system-ui;text-align:center;padding:64px\"><h1>Signed in to Tovali</h1><p>You can "
            "close this tab and return to the Tovali app.</p></body>");

  // The authorize address: redirect, 43-character challenge, 32-character state.
  ASSERT_EQ(b.browser.urls().size(), 1u);
  const std::string url = b.browser.urls()[0];
  // The prefix stops just before the port, which differs from run to run because the bench listens
  // on any free one.
  const std::string prefix =
      b.stub.base_url() + "/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2F127.0.0.1%3A";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  auto challenge = query_param(url.substr(url.find('?') + 1), "code_challenge");
  auto state = query_param(url.substr(url.find('?') + 1), "state");
  ASSERT_TRUE(challenge && state);
  // A SHA-256 digest has 32 bytes, or 256 bits. At 6 bits a character that takes 43 base64url
  // characters without padding.
  EXPECT_EQ(challenge->size(), 43u);
  EXPECT_EQ(state->size(), 32u);
  EXPECT_NE(url.find("&code_challenge_method=s256&state="), std::string::npos);

  // The exchange: one POST with the code and the 64-character verifier.
  b.app.account().worker.wait_idle();  // the sign-in's sync pass
  // The sync pass sends requests of its own through the same client, so only the authentication
  // ones are kept before counting.
  std::vector<HttpRequest> sent;
  for (const auto& rq : b.http.sent())
    if (rq.url.find("/auth/v1/") != std::string::npos) sent.push_back(rq);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(describe(sent[0], b.stub.base_url())
                  .starts_with(std::string("POST /auth/v1/token?grant_type=pkce | apikey=") + kKey +
                               "; Content-Type=application/json; | {\"auth_code\":\"code-"))
      << describe(sent[0], b.stub.base_url());
  auto body = parse_json(*sent[0].body);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ((*body)["code_verifier"].get<std::string>().size(), 64u);
  // The challenge is the hash of the verifier's 64 characters as text, not of any bytes they might
  // decode to.
  EXPECT_EQ(base64url_encode(sha256_bytes((*body)["code_verifier"].get<std::string>())), *challenge);
  EXPECT_TRUE(b.app.state.session.copy());
}

TEST(GoogleSignIn, RejectsBadCallbacksWithTheFailurePage) {
  // Replaces the whole query, state included. The provider error rows therefore carry no state and
  // still expect the provider's words, which means an error is reported ahead of a state mismatch.
  auto set_query = [](std::string q) { return [q](const std::string&) { return "/callback?" + q; }; };
  // Keeps the genuine state, so that a row using it can fail only because of its code.
  auto keep_state_with_code = [](std::string code) {
    return [code](const std::string& t) {
      auto state = query_param(t.substr(t.find('?') + 1), "state");
      return "/callback?code=" + code + "&state=" + *state;
    };
  };
  struct Row {
    const char* name;
    std::function<std::string(const std::string&)> tamper;
    std::string error;
  };
  // With no error_description the error value itself is shown, cut to 160 bytes: 300 go in and 160
  // are expected back.
  std::string long_error(300, 'e');
  std::vector<Row> rows = {
      {"wrong state", [](const std::string& t) { return t.substr(0, t.find("&state=")) + "&state=forged"; },
       "Sign-in callback did not match this attempt. Try again."},
      {"no state", [](const std::string& t) { return t.substr(0, t.find("&state=")); },
       "Sign-in callback did not match this attempt. Try again."},
      {"provider error", set_query("error=access_denied&error_description=User+said+no"),
       "Google sign-in was not completed: User said no"},
      {"long error", set_query("error=" + long_error), "Google sign-in was not completed: " + std::string(160, 'e')},
      {"code of 7 bytes", keep_state_with_code("1234567"), "Google sign-in did not return a code. Try again."},
      {"code of 513 bytes", keep_state_with_code(std::string(513, 'c')),
       "Google sign-in did not return a code. Try again."},
      {"callback only in the query", [](const std::string&) { return std::string("/other?next=/callback"); },
       "Unexpected sign-in callback path."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    GoogleBench b;
    b.browser.tamper = row.tamper;
    auto r = b.sign_in();
    EXPECT_EQ(r.error(), row.error);
    EXPECT_EQ(b.browser.callback_page, kFailurePage);
    EXPECT_TRUE(b.http.sent().empty());  // nothing was exchanged
    EXPECT_FALSE(b.app.state.session.copy());
    EXPECT_TRUE(b.events.events().empty());
  }
}

TEST(GoogleSignIn, AnExchangeRefusedByTheServiceNamesTheRedirect) {
  GoogleBench b;
  // A code of exactly 8 bytes passes the checks; the stub never issued it.
  b.browser.tamper = [](const std::string& t) {
    // The state is the real one, so the attempt gets as far as the exchange and it is the service
    // that refuses it.
    return "/callback?code=abcdefgh&state=" + *query_param(t.substr(t.find('?') + 1), "state");
  };
  auto r = b.sign_in();
  std::string url = b.browser.urls().at(0);
  std::string port = url.substr(url.find("127.0.0.1%3A") + 12);
  port = port.substr(0, port.find('%'));
  EXPECT_EQ(r.error(),
            "Google sign-in could not be finished. Sign-in was rejected: code challenge does not match previously "
            "saved code verifier If this keeps happening, the redirect URL http://127.0.0.1:" +
                port + "/callback may need adding in Supabase Auth settings.");
  // One request means the refused exchange was not repeated and no sync pass was started.
  EXPECT_EQ(b.http.sent().size(), 1u);
  EXPECT_FALSE(b.app.state.session.copy());
}

TEST(GoogleSignIn, TimesOutWhenTheBrowserNeverComesBack) {
  GoogleBench b;
  // The wait is shortened for the test, while the expected sentence still says 3 minutes: its
  // wording does not follow this setting.
  b.app.account().google.wait = std::chrono::milliseconds(300);
  b.browser.tamper = [](const std::string&) { return std::string(); };
  EXPECT_EQ(b.sign_in().error(), "Google sign-in timed out after 3 minutes. Nothing was changed; try again.");
  EXPECT_FALSE(b.app.state.session.copy());
}

TEST(GoogleSignIn, ABusyPortFailsAtOnce) {
  GoogleBench b;
  LoopbackListenerFactory f;
  // Held until the end of the test. Letting it go earlier would free the port and the sign-in
  // would succeed in listening.
  auto taken = f.listen(0);
  ASSERT_TRUE(taken.ok());
  b.app.account().google.port = (*taken)->port();
  EXPECT_EQ(b.sign_in().error(), "Port " + std::to_string((*taken)->port()) +
                                     " is busy, so Google sign-in cannot listen for the callback. Close the app using "
                                     "it and try again.");
  // The port is bound before the browser is asked to open anything, so a busy port leaves no page
  // behind that could never return.
  EXPECT_TRUE(b.browser.urls().empty());
}

TEST(GoogleSignIn, TwoSignInsInARowOnTheSamePort) {
  GoogleBench b;
  const std::uint16_t port = closed_loopback_port();
  // Port 0 would mean any free port, and the two sign-ins could then succeed without ever sharing
  // one.
  ASSERT_NE(port, 0);
  b.app.account().google.port = port;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto r = b.sign_in();
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_NE(b.browser.urls().back().find("127.0.0.1%3A" + std::to_string(port) + "%2Fcallback"), std::string::npos);
  }
}

// An error without a code is shown as it stands, while kOpenerRefused replaces the desktop's words
// with advice.
TEST(GoogleSignIn, BrowserThatCannotOpenEndsTheAttempt) {
  struct Row {
    const char* error;
    const char* code;
    const char* shown;  // after "Could not open your browser for Google sign-in: "
  };
  // The desktop's own words ("Operation not supported") stay in the log.
  const std::vector<Row> rows = {
      {"xdg-open is not installed", "", "xdg-open is not installed"},
      {"Operation not supported", kOpenerRefused,
       "this desktop has no web browser set to open links. Choose a default web browser in your system settings, "
       "then try again."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error);
    AccountBench b;
    b.app.account().google.port = 0;
    b.opener.error = row.error;
    b.opener.error_code = row.code;
    EXPECT_EQ(b.call("account_google_sign_in").error(),
              std::string("Could not open your browser for Google sign-in: ") + row.shown);
  }
}

TEST(GoogleAuthorizeUrl, UsesTheFixedCallbackPort) {
  EXPECT_EQ(google_redirect_url(kGoogleCallbackPort), "http://127.0.0.1:47821/callback");
  // The colons and slashes of the redirect address are escaped, while the "-" and "_" that
  // base64url text can contain pass through unchanged.
  EXPECT_EQ(google_authorize_url("https://acct.example", kGoogleCallbackPort, "ch_-1", "st-_2"),
            "https://acct.example/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2F127.0.0.1%3A47821%"
            "2Fcallback&code_challenge=ch_-1&code_challenge_method=s256&state=st-_2");
}

}  // namespace
}  // namespace tovali::account_test
