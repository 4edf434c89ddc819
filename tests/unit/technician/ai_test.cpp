// The AI technician question and the screen question against a loopback
// stub of the AI backend, through the real HTTP client: exact path,
// headers and body; each kind of reply; signed out sends nothing.
#include <gtest/gtest.h>

#include <future>

#include "core/technician/ai_requests.h"
#include "core/wiring/make_app.h"
#include "fixture.h"
#include "platform/linux/curl_http_client.h"
#include "stub/stub_account_service.h"

namespace tovali::tech_test {
namespace {

using stub::StubReply;

// app is given a pointer to http and the address of backend, so both are declared first and
// outlive it. The bench starts signed in; tests that need the other case clear the session.
struct AiBench {
  stub::StubAccountService backend;
  CurlHttpClient http;
  test::TempDir tmp;
  std::unique_ptr<App> app;
  explicit AiBench(std::uint64_t timeout_secs = 40) {
    Config c;
    c.ai_backend_base_url = backend.base_url();
    c.ai_timeout_secs = timeout_secs;
    app = make_app(c, Platform{.http = &http});
    Session s;
    s.access_token = "token-abc";
    s.user_id = "user-1";
    app->state.session.set(s);
  }
  test::CallResult ask(const std::string& q, const std::string& history = "[]",
                       const std::string& device = "Linux PC") {
    return test::call(*app, "technician_ask",
                      Json{{"question", q}, {"historyJson", history}, {"deviceSummary", device}});
  }
  test::CallResult screen(const std::string& q, const std::string& image, bool consent = true) {
    return test::call(*app, "screen_ask", Json{{"question", q}, {"imageDataUrl", image}, {"consent", consent}});
  }
};

// For strings of more than one byte, such as a single UTF-8 character outside ASCII, which
// std::string(n, c) cannot repeat.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(TechnicianAsk, ExactRequest) {
  AiBench b;
  b.backend.script("POST", "/technician-ask",
                   {StubReply{200, R"({"answer":"Try this","toolCalls":[{"actionId":"volume_query","param":null}]})"}});
  // Shows three changes on the way out: the question loses its outer blanks, the history text is
  // parsed and embedded as JSON rather than sent as a string, and the device summary is cut from
  // 2000 to 1800 characters.
  auto r = b.ask("  Why is my sound quiet?\n", R"([{"role":"user","text":"hi"}])", repeat("d", 2000));
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["answer"], "Try this");
  EXPECT_EQ(r.value["toolCalls"][0]["actionId"], "volume_query");
  auto reqs = b.backend.requests_to("POST /technician-ask");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer token-abc");
  // The body is indented by two spaces and has its keys in alphabetical order; the comparison is
  // byte for byte, so a change of layout fails too.
  EXPECT_EQ(reqs[0].body,
            "{\n  \"deviceSummary\": \"" + repeat("d", 1800) +
                "\",\n  \"history\": [\n    {\n      \"role\": \"user\",\n      \"text\": \"hi\"\n    }\n  ],\n"
                "  \"question\": \"Why is my sound quiet?\"\n}");
}

TEST(TechnicianAsk, ArgumentChecksInOrder) {
  struct Row {
    std::string q, history, device, error;
  };
  const std::string q_err = "Question must be 1-1000 characters.";
  const std::string size_err = "Conversation context is too large.";
  // The length is counted before trimming and emptiness after it: one space plus 1000 letters is
  // 1001 and fails, while three spaces are short enough but trim to nothing. Characters count, not
  // bytes, so 1000 three-byte characters pass. The history may reach 20000 and the device summary
  // 4000; one more is refused.
  const std::vector<Row> rows = {
      {"   ", "[]", "", q_err},
      {" " + repeat("a", 1000), "[]", "", q_err},
      {repeat("a", 1000), "[]", "", ""},
      {repeat("\xe2\x82\xac", 1000), "[]", "", ""},  // 3000 bytes, 1000 characters
      {"", repeat(" ", 20001), "", q_err},           // the question check comes first
      {"q", repeat(" ", 20000), "", ""},
      {"q", repeat(" ", 20001), "", size_err},
      {"q", "[]", repeat("d", 4000), ""},
      {"q", "[]", repeat("d", 4001), size_err},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.q.substr(0, 10) + " / " + std::to_string(r.history.size()) + " / " +
                 std::to_string(r.device.size()));
    auto got = check_technician_question(r.q, r.history, r.device);
    if (r.error.empty()) EXPECT_TRUE(got.ok()) << got.error();
    else EXPECT_EQ(got.error().message, r.error);
  }
  // History that is not JSON is sent as []; an object or a string as it is.
  EXPECT_EQ(check_technician_question("q", "not json", "")->history, Json::array());
  EXPECT_EQ(check_technician_question("q", "", "")->history, Json::array());
  EXPECT_EQ(check_technician_question("q", "[1] x", "")->history, Json::array());
  // 129 nested arrays are well-formed JSON, yet they come out as [], so the depth limit lies below
  // that.
  EXPECT_EQ(check_technician_question("q", repeat("[", 129) + repeat("]", 129), "")->history, Json::array());
  EXPECT_EQ(check_technician_question("q", R"({"a":1})", "")->history, Json::parse(R"({"a":1})"));
  EXPECT_EQ(check_technician_question("q", R"("text")", "")->history, "text");
}

TEST(TechnicianAsk, RepliesAndCodes) {
  struct Row {
    StubReply reply;
    bool ok;
    Json want;  // value, or the code as a string
  };
  // In this table 200 with a readable JSON body is an answer, be it an object, a string or an
  // array. Another status, 201 and 204 included, adds its number to the code; an unreadable, empty
  // or oversized body with 200 gives the code without one. The last body is valid JSON of 10485762
  // bytes, two quotes over 10 MiB.
  const std::vector<Row> rows = {
      {{200, R"({"answer":"a"})"}, true, Json::parse(R"({"answer":"a"})")},
      {{200, R"("just text")"}, true, "just text"},
      {{200, "[]"}, true, Json::array()},
      {{200, "<html>oops</html>", "text/html"}, false, "AI_UNAVAILABLE"},
      {{200, ""}, false, "AI_UNAVAILABLE"},
      {{401, R"({"error":"expired"})"}, false, "AI_UNAVAILABLE_401"},
      {{204, ""}, false, "AI_UNAVAILABLE_204"},
      {{201, "{}"}, false, "AI_UNAVAILABLE_201"},
      {{500, "down"}, false, "AI_UNAVAILABLE_500"},
      // a redirect is not followed: the token never goes to another origin
      {{302, "", "text/plain", {{"Location", "http://127.0.0.1:9/steal"}}}, false, "AI_UNAVAILABLE_302"},
      {{200, "\"" + repeat("x", 10'485'760) + "\""}, false, "AI_UNAVAILABLE"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.reply.status) + " " + r.reply.body.substr(0, 20));
    // A new bench for each row starts the request count at zero, so a count of one also shows that
    // a failure is not tried again.
    AiBench b;
    b.backend.script("POST", "/technician-ask", {r.reply});
    auto got = b.ask("hello");
    EXPECT_EQ(got.ok, r.ok);
    EXPECT_EQ(got.value, r.want);
    EXPECT_EQ(b.backend.requests().size(), 1u);
  }
}

TEST(TechnicianAsk, SignedOutSendsNothingAndAHangTimesOut) {
  AiBench b;
  b.app->state.session.set(std::nullopt);
  EXPECT_EQ(b.ask("hello").error(), "AI_NOT_SIGNED_IN");
  // The question is checked before the session, so a signed-out user still hears about a bad
  // question first.
  EXPECT_EQ(b.ask("").error(), "Question must be 1-1000 characters.");
  EXPECT_TRUE(b.backend.requests().empty());

  // The reply would be accepted if it came in time, so the code stems from the limit: 1 second is
  // allowed and the delay is 3.
  AiBench slow(/*timeout_secs=*/1);
  StubReply hang{200, "{}"};
  hang.delay = std::chrono::milliseconds(3000);
  slow.backend.script("POST", "/technician-ask", {hang});
  EXPECT_EQ(slow.ask("hello").error(), "AI_UNAVAILABLE");

  // Nothing listening at all.
  Config c;
  c.ai_backend_base_url = "http://127.0.0.1:9";
  CurlHttpClient http;
  auto owner = make_app(c, Platform{.http = &http});
  App& app = *owner;
  app.state.session.set(Session{.access_token = "t"});
  EXPECT_EQ(
      test::call(app, "technician_ask", Json{{"question", "q"}, {"historyJson", ""}, {"deviceSummary", ""}}).error(),
      "AI_UNAVAILABLE");
}

const std::string kJpeg = "data:image/jpeg;base64,";

TEST(ScreenAsk, ArgumentChecksInOrder) {
  struct Row {
    std::string q, image;
    bool consent;
    std::string error;  // empty: passes
  };
  // Consent comes before any look at the image. The prefix is matched with case, so JPEG in
  // capitals is refused. The data must be present and free of blanks, but "====" passes. The size
  // limit fits length * 3 / 4 rounded down: 2000001 gives 1500000 and passes, 2000002 gives
  // 1500001 and is refused. An empty question is allowed here, unlike in technician_ask.
  const std::vector<Row> rows = {
      {"q", "garbage", false, "Screen sharing needs your explicit consent. Nothing was sent."},
      {"q", "data:image/gif;base64,R0lG", true, "Screenshot must be a JPEG or PNG image."},
      {"q", "data:image/JPEG;base64,/9j/", true, "Screenshot must be a JPEG or PNG image."},
      {"q", "short", true, "Screenshot must be a JPEG or PNG image."},
      {"q", "data:image/png;base64,", true, "Screenshot data is invalid."},
      {"q", kJpeg + "/9j/ 4AA", true, "Screenshot data is invalid."},
      {"q", kJpeg + "/9j/\n4AA", true, "Screenshot data is invalid."},
      {"q", kJpeg + "====", true, ""},
      {"q", kJpeg + repeat("A", 2'000'001), true, ""},
      {"q", kJpeg + repeat("A", 2'000'002), true, "Screenshot is too large to send (over 1.5 MB)."},
      {repeat("\xf0\x9f\x98\x80", 500), kJpeg + "AAAA", true, ""},
      {repeat("a", 501), kJpeg + "AAAA", true, "Question is too long (500 characters max)."},
      {"", "data:image/png;base64,iVBOR", true, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.image.substr(0, 30));
    auto got = check_screen_question(r.q, r.image, r.consent);
    if (r.error.empty()) EXPECT_TRUE(got.ok()) << got.error();
    else EXPECT_EQ(got.error().message, r.error);
  }
}

TEST(ScreenAsk, ExactRequestAndReplies) {
  const std::string unavailable = "Screen AI is unavailable right now. Nothing was stored.";
  const std::string cap = "Screen AI limit reached for now (cost cap). Try again later.";
  struct Row {
    StubReply reply;
    bool ok;
    std::string want;
  };
  // The three 429 codes share one sentence, and so do the two 503 codes. A 403 with a code in
  // other capitals, a number or no code gets the general text. An empty string is still an answer,
  // but a number or an array is not. A body that is not JSON is reported as unreadable, even with
  // status 500.
  const std::vector<Row> rows = {
      {{200, R"({"answer":"Your Wi-Fi is off."})"}, true, "Your Wi-Fi is off."},
      {{200, R"({"answer":""})"}, true, ""},
      {{200, R"({"answer":5})"}, false, "Tovali AI returned no answer."},
      {{200, R"([])"}, false, "Tovali AI returned no answer."},
      {{429, R"({"error":"screen_daily_cap"})"}, false, cap},
      {{429, R"({"error":"rate_limited"})"}, false, cap},
      {{429, R"({"error":"screen_rate_limited"})"}, false, cap},
      {{503, R"({"error":"screen_not_configured"})"}, false, "Screen AI is not configured on the Tovali server yet."},
      {{503, R"({"error":"screen_auth_not_configured"})"},
       false,
       "Screen AI is not configured on the Tovali server yet."},
      {{401, R"({"error":"sign_in_required"})"},
       false,
       "Your Tovali sign-in expired. Sign in again, then retry. Nothing was stored."},
      {{403, R"({"error":"Screen_Daily_Cap"})"}, false, unavailable},
      {{403, R"({"error":7})"}, false, unavailable},
      {{403, R"({})"}, false, unavailable},
      {{500, "<html>Internal</html>", "text/html"}, false, "Tovali AI returned an unreadable answer."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.reply.status) + " " + r.reply.body);
    AiBench b;
    b.backend.script("POST", "/screen-ask", {r.reply});
    auto got = b.screen("What is wrong?", kJpeg + "/9j/4AAQ");
    EXPECT_EQ(got.ok, r.ok);
    // want holds the answer or the error sentence, depending on ok, so both kinds of row are
    // compared in one place.
    EXPECT_EQ(got.ok ? got.value.get<std::string>() : got.error(), r.want);
    auto reqs = b.backend.requests_to("POST /screen-ask");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer token-abc");
    EXPECT_EQ(reqs[0].header("content-type"), "application/json");
    EXPECT_EQ(reqs[0].body,
              "{\n  \"consent\": true,\n  \"imageDataUrl\": \"data:image/jpeg;base64,/9j/4AAQ\",\n"
              "  \"question\": \"What is wrong?\"\n}");
  }
}

TEST(ScreenAsk, SignedOutCancelAndNoServer) {
  AiBench b;
  b.app->state.session.set(std::nullopt);
  EXPECT_EQ(b.screen("q", kJpeg + "AAAA").error(),
            "Sign in to Tovali first — screen AI needs your account so usage stays capped. Nothing was sent.");
  // Signing in lifts the first barrier, so the next call gets as far as the cancel flag.
  b.app->state.session.set(Session{.access_token = "t"});
  b.app->state.cancel_requested.store(true);
  EXPECT_EQ(b.screen("q", kJpeg + "AAAA").error(), "Stopped. Screenshot was not sent.");
  EXPECT_TRUE(b.app->state.cancel_requested.load());  // read, never cleared here
  // Covers both calls above: neither the missing session nor the early cancel let the image out.
  EXPECT_TRUE(b.backend.requests().empty());

  // A cancel while the request is in flight: it completes, the answer is dropped.
  b.app->state.cancel_requested.store(false);
  // The handler runs while the client waits for its reply, so the flag turns true after the check
  // made before sending and before the answer is used. No sleep is needed to hit that moment.
  b.backend.handle("POST", "/screen-ask", [&](const stub::RecordedRequest&) {
    b.app->state.cancel_requested.store(true);
    return StubReply{200, R"({"answer":"late"})"};
  });
  EXPECT_EQ(b.screen("q", kJpeg + "AAAA").error(), "Stopped. Answer discarded.");

  Config c;
  c.ai_backend_base_url = "http://127.0.0.1:9";
  CurlHttpClient http;
  auto owner = make_app(c, Platform{.http = &http});
  App& app = *owner;
  app.state.session.set(Session{.access_token = "t"});
  // With nothing listening the send itself fails, which has its own sentence, apart from those for
  // a server that answered with an error.
  EXPECT_EQ(test::call(app, "screen_ask", Json{{"question", "q"}, {"imageDataUrl", kJpeg + "AAAA"}, {"consent", true}})
                .error(),
            "Could not reach Tovali AI. Screenshot was not stored; try again.");
}

// No AI backend in this build: the technician question gives the page its
// code for the on-device answer, the screen question its sentence, and
// nothing is sent, signed in or not.
class CountingHttp final : public HttpClient {
 public:
  // Counts the call and fails it, so nothing leaves the machine even if a command does try to
  // send.
  Result<HttpResponse> send(const HttpRequest&) override {
    ++sent;
    return fail("not expected");
  }
  std::atomic<int> sent{0};
};

TEST(NoAiService, QuestionsSayItIsNotSetUpAndSendNothing) {
  // Both runs expect the same texts, so the missing service is noticed before the missing session;
  // otherwise the signed-out run would get the sign-in messages.
  for (bool signed_in : {false, true}) {
    SCOPED_TRACE(signed_in ? "signed in" : "signed out");
    CountingHttp http;
    auto owner = make_app(Config{.ai_backend_base_url = ""}, Platform{.http = &http});
    App& app = *owner;
    if (signed_in) app.state.session.set(Session{.access_token = "t"});
    EXPECT_EQ(test::call(app, "technician_ask",
                         Json{{"question", "Why is my sound quiet?"}, {"historyJson", "[]"}, {"deviceSummary", ""}})
                  .error(),
              "AI_NOT_SET_UP");
    EXPECT_EQ(
        test::call(app, "screen_ask", Json{{"question", "q"}, {"imageDataUrl", kJpeg + "/9j/"}, {"consent", true}})
            .error(),
        "Screen questions need an AI service that this build of Tovali does not have. Nothing was sent.");
    EXPECT_EQ(http.sent.load(), 0);
  }
}

}  // namespace
}  // namespace tovali::tech_test
