// Google sign-in: the account service's authorization-code flow with PKCE.
// The browser opens the service's authorization page and comes back to a
// one-shot listener on 127.0.0.1; the code it brings is only good together
// with the verifier, which never leaves this process except in the final
// exchange. The state value ties the redirect to this attempt, so a page
// that calls the loopback port on its own cannot complete a sign-in.

#include <chrono>
#include <cstdio>

#include "core/account/account.h"
#include "core/account/sign_in.h"
#include "core/app/app.h"
#include "core/app/time.h"
#include "util/text.h"

namespace tovali {
namespace {

// Bounds how much of one request is read, whoever connects to the port.
constexpr std::size_t kMaxCallbackRequest = 8192;
constexpr std::size_t kMinCodeBytes = 8, kMaxCodeBytes = 512;

// Only fixed sentences go into the page and nothing from the request, so no text in the callback
// URL can become markup. Content-Length is taken from the finished body, so the two stay equal
// when the wording changes.
std::string browser_page(bool success) {
  const char* heading = success ? "Signed in to Tovali" : "Sign-in not completed";
  const char* text =
      success ? "You can close this tab and return to the Tovali app." : "Return to the Tovali app and try again.";
  std::string body = std::string("<!doctype html><title>") + heading +
                     "</title><body style=\"font-family:system-ui;text-align:center;padding:64px\"><h1>" + heading +
                     "</h1><p>" + text + "</p></body>";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The checks of one callback request; the code on success.
Result<std::string> check_callback(const std::string& request, const std::string& state) {
  std::string_view first = std::string_view(request).substr(0, request.find_first_of("\r\n"));
  // The second word of the request line is the target.
  std::size_t w1 = first.find_first_not_of(" \t");
  // Each step hands npos on to the next, so the single test of w2 covers an empty line, a blank
  // one and a line of one word. In "GET /callback?code=x HTTP/1.1", w1 is 0, w1_end is 3 and w2 is
  // 4.
  std::size_t w1_end = w1 == std::string_view::npos ? w1 : first.find_first_of(" \t", w1);
  std::size_t w2 = w1_end == std::string_view::npos ? w1_end : first.find_first_not_of(" \t", w1_end);
  if (w2 == std::string_view::npos) return fail("Bad sign-in callback.");
  // When nothing follows the target the search gives npos; npos minus w2 still reaches past the
  // end, and substr clips it.
  std::string_view target = first.substr(w2, first.find_first_of(" \t", w2) - w2);
  if (!target.starts_with("/callback")) return fail("Unexpected sign-in callback path.");
  std::size_t q = target.find('?');
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  auto error = query_param(query, "error_description");
  // The bare error word is used only when the service sent no description.
  if (!error) error = query_param(query, "error");
  if (error) return fail("Google sign-in was not completed: " + utf8_prefix(*error, 160));
  auto got_state = query_param(query, "state");
  // query_param leaves percent escapes alone, which suits the state: base64url text has only
  // letters, digits, "-" and "_", which need no escaping. The check precedes the reading of the
  // code, so a callback with a missing or different state never yields one.
  if (!got_state || *got_state != state) return fail("Sign-in callback did not match this attempt. Try again.");
  auto code = query_param(query, "code");
  if (!code || code->size() < kMinCodeBytes || code->size() > kMaxCodeBytes)
    return fail("Google sign-in did not return a code. Try again.");
  return *code;
}

// The desktop's own words go to the log; the user reads ours.
std::string opener_words(const Error& e) {
  // Only a refusal by the desktop is reworded; other errors reach the user as they are.
  if (e.code != kOpenerRefused) return e.message;
  std::fprintf(stderr, "tovali: the desktop could not open the Google sign-in page: %s\n", e.message.c_str());
  std::fflush(stderr);
  return "this desktop has no web browser set to open links. Choose a default web browser in your system "
         "settings, then try again.";
}

}  // namespace

// The authorization request and the advice about redirect settings both take the address from
// here, so they agree as long as they are given the same port.
std::string google_redirect_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/callback"; }

std::string google_authorize_url(std::string_view base_url, std::uint16_t port, std::string_view challenge,
                                 std::string_view state) {
  // The values are escaped because a ":", "/" or "&" inside one must not be read as part of the
  // outer URL. The s256 method tells the service that the challenge is a SHA-256 digest of the
  // verifier, as google_sign_in makes it.
  return std::string(base_url) +
         "/auth/v1/authorize?provider=google&redirect_to=" + percent_encode(google_redirect_url(port)) +
         "&code_challenge=" + percent_encode(challenge) + "&code_challenge_method=s256&state=" + percent_encode(state);
}

Result<Session> await_google_callback(CallbackListener& listener, const std::string& state, const std::string& verifier,
                                      const AccountService& service, const GoogleSignInOptions& options,
                                      const Clock& clock) {
  using std::chrono::steady_clock;
  // The wait runs on the steady clock, so setting the computer's time neither shortens nor extends
  // it. The clock passed in serves only for the session's time below.
  const auto deadline = steady_clock::now() + options.wait;
  std::unique_ptr<CallbackConnection> conn;
  std::string request;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return fail("Google sign-in timed out after 3 minutes. Nothing was changed; try again.");
    // Waits for the shorter of the time left and one poll; with 150 ms left and a poll of 200 ms
    // it waits 150. An empty result means nobody connected, and the loop goes back to the
    // deadline, which stray requests do not move.
    auto got = listener.accept(std::min(left, options.poll));
    if (!got.ok()) return fail("Google sign-in listener failed: " + got.error().message);
    if (!*got) continue;
    conn = std::move(got).value();
    // Parts of the request can end up in an error sentence or in the JSON of the exchange, and
    // both need valid UTF-8.
    request = utf8_lossy(conn->read_head(kMaxCallbackRequest, options.read_limit));
    if (request.find("/callback") != std::string::npos) break;
    // A site icon or any other stray request: turn it away, keep waiting.
    conn->write_all("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    conn.reset();
  }

  auto code = check_callback(request, state);
  // The tab is answered and let go before the token request, so the browser does not wait on the
  // account service. The outcome of the exchange reaches the user through the app.
  conn->write_all(browser_page(code.ok()));
  conn.reset();
  if (!code.ok()) return code.error();

  // Read before the request goes out, so the network's delay cannot make a time reckoned from it
  // too late.
  std::uint64_t now = now_secs(clock);
  Json body = Json::object();
  body["auth_code"] = *code;
  body["code_verifier"] = verifier;
  auto reply =
      account_request(service, "POST", service.url("/auth/v1/token?grant_type=pkce"), std::nullopt, std::nullopt, body);
  if (!reply.ok()) return fail("Could not reach the account service to finish Google sign-in.");
  // An answer with a refusing status is still an ok Result, so the status needs its own test
  // before the body is read as a session.
  if (!reply->success())
    return fail("Google sign-in could not be finished. " + sign_in_error_message(reply->status, reply->body) +
                " If this keeps happening, the redirect URL " + google_redirect_url(options.port) +
                " may need adding in Supabase Auth settings.");
  return parse_session_response(reply->body, now);
}

Result<AccountStatus> google_sign_in(App& app) {
  // Before the listener and the browser: nothing to open, nothing to wait for.
  if (!app.config.has_account_service()) return fail(kAccountNotSetUpText);
  // A copy, so the port set below belongs to this attempt and leaves the account's options as they
  // were.
  GoogleSignInOptions options = app.account().google;
  // 48 bytes become 64 base64url characters, within the 43 to 128 that PKCE allows for a verifier,
  // and 24 become 32. Both counts divide by three, so neither needs padding.
  TOVALI_TRY_ASSIGN(const auto verifier_bytes, random_bytes(48));
  TOVALI_TRY_ASSIGN(const auto state_bytes, random_bytes(24));
  std::string verifier = base64url_encode(verifier_bytes);
  // The digest is of the encoded verifier, not of its raw bytes, because the encoded text is what
  // the service later receives and hashes to compare.
  std::string challenge = base64url_encode(sha256_bytes(verifier));
  std::string state = base64url_encode(state_bytes);

  const std::string busy = "Port " + std::to_string(options.port) +
                           " is busy, so Google sign-in cannot listen for the callback. Close the app using it and "
                           "try again.";
  if (!app.platform.callback_listener) return fail(busy);
  // Listening starts before the browser opens, so even an immediate redirect finds the port open.
  auto listener = app.platform.callback_listener->listen(options.port);
  if (!listener.ok()) return fail(busy);
  // The port really bound replaces the one asked for. They differ when port 0 lets the system
  // choose, and the redirect URL must name the real one.
  options.port = (*listener)->port();

  if (!app.platform.opener) return fail("Could not open your browser for Google sign-in: no browser is available");
  auto opened =
      app.platform.opener->open_url(google_authorize_url(app.config.account_base_url, options.port, challenge, state));
  if (!opened.ok()) return fail("Could not open your browser for Google sign-in: " + opener_words(opened.error()));

  auto called_back =
      await_google_callback(**listener, state, verifier, account_service(app), options, *app.platform.clock);
  // Closes the listener before the result is looked at, so the port is free again after a failure
  // as well as a success, and before the sign-in is finished.
  listener->reset();
  TOVALI_TRY_ASSIGN(Session session, std::move(called_back));
  TOVALI_TRY_ASSIGN(AccountStatus status, finish_sign_in(app, std::move(session)));
  // Sent only once finish_sign_in has succeeded; a failure in either step above returns first.
  app.platform.events->emit("tovali-alert");
  return status;
}

}  // namespace tovali
