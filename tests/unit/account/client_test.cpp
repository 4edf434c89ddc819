// The account service client over libcurl against the stub service: the
// reply table, what goes on the wire, and the user sentences.

#include <gtest/gtest.h>

#include <thread>

#include "core/account/client.h"
#include "fixture.h"
#include "platform/linux/loopback_listener.h"
#include "util/text.h"

namespace tovali::account_test {
namespace {

using stub::StubReply;

// One scripted reply with the result expected from it. Status and body are separate fields because
// a body that cannot be used becomes null while the status is still reported.
struct ReplyRow {
  const char* name;
  StubReply reply;
  std::uint16_t status;
  const char* body;  // expected JSON, compact
};

TEST(AccountRequest, EveryAnswerIsAStatusAndJsonOrNull) {
  stub::StubAccountService stub;
  CurlHttpClient http;
  AccountService service{http, stub.base_url(), kKey, std::chrono::milliseconds(1500)};
  // The status line and headers arrive but the body does not, so the 1500 ms limit ends the wait.
  // The result is 200 with null, even though the scripted body is valid JSON.
  StubReply stall{200, R"({"access_token":"x"})"};
  stall.stall_after_headers = true;
  // The quotes make this a JSON string in shape; only the bytes 0xff 0xfe, which no UTF-8 text
  // contains, make it unreadable.
  StubReply not_utf8{200, "\"\xff\xfe\""};
  StubReply huge{200, "\"" + std::string(kAccountMaxBodyBytes, 'a') + "\""};
  // Two brackets plus the cap minus two spaces come to the cap exactly, so the body is still read,
  // and compacts to [].
  StubReply exactly_cap{200, "[" + std::string(kAccountMaxBodyBytes - 2, ' ') + "]"};
  std::vector<ReplyRow> rows = {
      {"204 empty", StubReply{204, ""}, 204, "null"},
      {"500 with JSON", StubReply{500, R"({"message":"boom"})"}, 500, R"({"message":"boom"})"},
      {"plain text", StubReply{200, "<html>not json</html>", "text/html"}, 200, "null"},
      {"not UTF-8", not_utf8, 200, "null"},
      {"one byte over 10 MiB", huge, 200, "null"},
      {"exactly 10 MiB", exactly_cap, 200, "[]"},
      {"stalls after the status line", stall, 200, "null"},
      {"401", StubReply{401, R"({"msg":"JWT expired"})"}, 401, R"({"msg":"JWT expired"})"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    // Each row has a path of its own, so a reply scripted for one row cannot answer another.
    std::string path = "/rest/v1/row" + std::to_string(i);
    stub.script("POST", path, {rows[i].reply});
    auto r = account_request(service, "POST", service.url(path), std::nullopt, std::nullopt, Json::object());
    // An HTTP error status is still a successful call: the 500 and 401 rows pass here, and callers
    // must look at the status themselves.
    ASSERT_TRUE(r.ok()) << r;
    EXPECT_EQ(r->status, rows[i].status);
    EXPECT_EQ(to_compact_json(r->body), rows[i].body);
  }
}

TEST(AccountRequest, NoAnswerIsATransportFailure) {
  CurlHttpClient http;
  // Nothing listens on this port, so the connection fails before there is any status to report.
  const std::uint16_t port = closed_loopback_port();
  ASSERT_NE(port, 0);
  AccountService service{http, "http://127.0.0.1:" + std::to_string(port), kKey};
  auto r = account_request(service, "GET", service.url("/rest/v1/x"), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message.starts_with("Could not reach Tovali account service: ")) << r.error().message;
  // Longer than the prefix means that a reason follows it.
  EXPECT_GT(r.error().message.size(), std::string("Could not reach Tovali account service: ").size());

  // Plain http to anything but loopback never leaves the machine.
  AccountService remote{http, "http://example.invalid", kKey};
  // The .invalid domain is reserved and does not resolve, so no real host is involved. The exact
  // text below shows that the address rule refused the request, not a failed name lookup.
  auto refused = account_request(remote, "GET", remote.url("/x"), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(
      refused.error().message,
      "Could not reach Tovali account service: refused to send to an address that is neither https:// nor loopback");
}

TEST(AccountRequest, SilentServerHitsTheTimeLimitBeforeTheStatus) {
  stub::StubAccountService stub;
  CurlHttpClient http;
  // The limit of 300 ms runs out long before the 5 second delay. Unlike the stalled row above, no
  // status has arrived by then, so the call is an error and not a status with null.
  AccountService service{http, stub.base_url(), kKey, std::chrono::milliseconds(300)};
  StubReply slow{200, "{}"};
  slow.delay = std::chrono::seconds(5);
  stub.script("GET", "/slow", {slow});
  auto r = account_request(service, "GET", service.url("/slow"), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message.starts_with("Could not reach Tovali account service: ")) << r.error().message;
}

TEST(AccountRequest, BuildsHeadersMethodAndBody) {
  struct Row {
    const char* method;
    std::optional<std::string> bearer, prefer;
    std::optional<Json> body;
    const char* expected;
  };
  // The keys go in as b, then a, and the PATCH row expects them in that order, so sorting the keys
  // would fail it.
  Json body = Json::object();
  body["b"] = 1;
  body["a"] = "x";
  // The GET row passes a body that must be left out, and the DELETE row expects the request to go
  // out as POST. Authorization and Prefer appear only when their argument is given.
  std::vector<Row> rows = {
      {"GET", "tok", std::nullopt, body,
       "GET /p | apikey=K; Content-Type=application/json; Authorization=Bearer tok; | <none>"},
      {"POST", std::nullopt, std::nullopt, std::nullopt, "POST /p | apikey=K; Content-Type=application/json; | "},
      {"PATCH", "t", "return=minimal", body,
       R"(PATCH /p | apikey=K; Content-Type=application/json; Authorization=Bearer t; Prefer=return=minimal; | {"b":1,"a":"x"})"},
      {"DELETE", std::nullopt, "return=representation", std::nullopt,
       "POST /p | apikey=K; Content-Type=application/json; Prefer=return=representation; | "},
  };
  stub::StubAccountService stub;
  // Keeps each request for inspection and also passes it on, which is why the stub has requests to
  // show after the loop.
  RecordingHttp http;
  AccountService service{http, stub.base_url(), "K"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method);
    // Without this, sent()[0] would stay the first row's request.
    http.clear();
    (void)account_request(service, row.method, service.url("/p"), row.bearer, row.prefer, row.body);
    ASSERT_EQ(http.sent().size(), 1u);
    EXPECT_EQ(describe(http.sent()[0], stub.base_url()), row.expected);
  }
  // What reached the server matches: a GET has no body, a bare POST an empty one.
  auto got = stub.requests();
  // One request for each row, so the indexes below follow the order of the table.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].body, "");
  EXPECT_EQ(got[1].method, "POST");
  EXPECT_EQ(got[1].header("content-type"), "application/json");
  EXPECT_EQ(got[1].header("content-length"), "0");
  EXPECT_EQ(got[2].method, "PATCH");
  EXPECT_EQ(got[2].body, R"({"b":1,"a":"x"})");
  EXPECT_EQ(got[2].header("authorization"), "Bearer t");
  EXPECT_EQ(got[2].header("apikey"), "K");
}

// The header order on the wire, read from the raw request bytes.
TEST(CurlHttpClient, SendsHeadersInTheGivenOrder) {
  // Port 0 lets the system pick a free port, which is read back when the URL is built.
  LoopbackListenerFactory f;
  auto listener = f.listen(0);
  ASSERT_TRUE(listener.ok());
  std::string head;
  // Serves a single connection and stores the raw head in a variable the test shares, so the test
  // may read it only after the join.
  std::thread server([&] {
    auto conn = (*listener)->accept(std::chrono::seconds(10));
    if (!conn.ok() || !*conn) return;
    head = (*conn)->read_head(8192, std::chrono::seconds(5));
    (*conn)->write_all("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  });
  CurlHttpClient http;
  HttpRequest rq;
  rq.method = "GET";
  rq.url = "http://127.0.0.1:" + std::to_string((*listener)->port()) + "/rest/v1/profiles?id=eq.u1&select=plan";
  rq.headers = {{"apikey", "K"}, {"Content-Type", "application/json"}, {"Authorization", "Bearer t"}, {"Prefer", "p"}};
  auto r = http.send(rq);
  // Joined before the first assertion: a failed ASSERT returns at once, and destroying a thread
  // that is still joinable ends the process.
  server.join();
  ASSERT_TRUE(r.ok()) << r;
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(head.starts_with("GET /rest/v1/profiles?id=eq.u1&select=plan HTTP/1.1\r\n")) << head;
  auto a = head.find("apikey: K"), c = head.find("Content-Type: application/json"),
       b = head.find("Authorization: Bearer t"), p = head.find("Prefer: p");
  // Checking p alone is enough. npos is the largest value, so once p is found, the chain a < c < b
  // < p can hold only if the others were found too.
  ASSERT_NE(p, std::string::npos) << head;
  EXPECT_LT(a, c);
  EXPECT_LT(c, b);
  EXPECT_LT(b, p);
  // libcurl can add an Expect header of its own to some requests; none may appear here.
  EXPECT_EQ(head.find("Expect:"), std::string::npos);
}

// libcurl is opened at the first request: a library that is missing, or is
// not libcurl, fails each request with the reason and sends nothing.
TEST(CurlHttpClient, ALibraryThatCannotBeOpenedOrIsNotCurlFailsEachRequestWithTheReason) {
  struct Row {
    const char* library;
    const char* says;
  };
  // The first name cannot be opened. The second is a real library, zlib, which opens but has none
  // of libcurl's functions, so it reaches the later check.
  const Row rows[] = {
      {"libtovali-no-such-curl.so.4", "the network library could not be loaded: libtovali-no-such-curl.so.4"},
      {"libz.so.1", "the network library libz.so.1 lacks a function this program calls"},
  };
  LoopbackListenerFactory f;
  auto listener = f.listen(0);
  ASSERT_TRUE(listener.ok());
  const std::string url = "http://127.0.0.1:" + std::to_string((*listener)->port()) + "/x";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.library);
    CurlHttpClient http(row.library);
    // The second attempt shows that the failed load is reported again and not just on first use.
    for (int attempt = 0; attempt < 2; attempt++) {
      auto r = http.send(HttpRequest{.url = url});
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().message.starts_with(row.says)) << r.error().message;
      EXPECT_EQ(r.error().code, kHttpOtherFailure);
    }
  }
  // An ok result holding no connection means that the 200 ms passed without a caller.
  auto nobody = (*listener)->accept(std::chrono::milliseconds(200));
  ASSERT_TRUE(nobody.ok());
  EXPECT_FALSE(*nobody) << "a request went out";
}

TEST(SignInErrorMessage, FollowsTheStatusAndMessageTable) {
  struct Row {
    std::uint16_t status;
    std::string reply;
    std::string expected;
  };
  std::string long_msg(300, 'm');
  // "confirm" is matched without regard to case, but only for 400, 401 and 403; 429 and the other
  // statuses ignore the message. error_description wins over error. A msg that is not text gives
  // the general sentence, even with a usable message beside it.
  std::vector<Row> rows = {
      {401, R"({"error_description":"Email not confirmed"})",
       "Please confirm your email first (check your inbox), then sign in."},
      {400, R"({"msg":"EMAIL NOT CONFIRMED"})", "Please confirm your email first (check your inbox), then sign in."},
      {403, R"({"msg":"ÉTAPE: CONFIRMÉ"})", "Please confirm your email first (check your inbox), then sign in."},
      {400, R"({"msg":5,"message":"Invalid login"})", "Sign-in was rejected. Check your email and password."},
      {403, R"({"error":""})", "Sign-in was rejected. Check your email and password."},
      {400, "null", "Sign-in was rejected. Check your email and password."},
      {400, R"(["msg"])", "Sign-in was rejected. Check your email and password."},
      {400, R"({"error":"invalid_grant","error_description":"Invalid login credentials"})",
       "Sign-in was rejected: Invalid login credentials"},
      {401, R"({"message":"Bad creds"})", "Sign-in was rejected: Bad creds"},
      {400, R"({"msg":")" + long_msg + R"("})", "Sign-in was rejected: " + std::string(200, 'm')},
      {400,
       R"({"msg":")"
       "\xc3\xa9\xc3\xa9"
       R"("})",
       "Sign-in was rejected: éé"},
      {429, R"({"msg":"confirm"})", "Too many sign-in attempts. Wait a minute and try again."},
      {502, "{}", "Account service error (502). Try again shortly."},
      {402, R"({"msg":"x"})", "Account service error (402). Try again shortly."},
      {500, "null", "Account service error (500). Try again shortly."},
  };
  for (const auto& row : rows) {
    // Cut to 80 bytes to keep the row with the 300-letter message readable in a failure.
    SCOPED_TRACE(std::to_string(row.status) + " " + row.reply.substr(0, 80));
    auto j = parse_json(row.reply);
    ASSERT_TRUE(j.ok());
    EXPECT_EQ(sign_in_error_message(row.status, *j), row.expected);
  }
  // 200 characters, not bytes: a message of 300 "é" keeps 200 of them.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "é";
  Json j = Json::object();
  j["msg"] = accents;
  // "é" takes two bytes in UTF-8, so 200 characters are the first 400 bytes.
  EXPECT_EQ(sign_in_error_message(400, j), "Sign-in was rejected: " + accents.substr(0, 400));
}

TEST(IsValidEmail, ChecksOnlyTheShape) {
  struct Row {
    std::string text;
    bool valid;
  };
  // White space around the address is ignored, Unicode spaces included, but inside it is refused.
  // The domain needs a dot that is neither first nor last. In the length rows, 2 + 248 + 4 = 254
  // bytes is the longest accepted.
  std::vector<Row> rows = {
      {"a@b.co", true},
      {"  a@b.co \t", true},
      {"\u00a0a@b.co\u3000", true},
      {"a@bco", false},
      {"a@.b.co", false},
      {"a@b.co.", false},
      {"@b.co", false},
      {"a b@c.co", false},
      {"a\u00a0b@c.co", false},
      {"a\u2028b@c.co", false},
      {"ab", false},
      {"a@@b.co", true},
      {"a@b@c.d", true},
      {"x@" + std::string(249, 'a') + ".com", false},  // 255 bytes
      {"x@" + std::string(248, 'a') + ".com", true},   // 254 bytes
      {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(is_valid_email(row.text), row.valid);
  }
  // Trims as well, and lowercases beyond ASCII: Ö becomes ö.
  EXPECT_EQ(normalize_email("  Ann.Ö@Example.COM "), "ann.ö@example.com");
}

TEST(UrlHelpers, EncodeAndReadQueries) {
  EXPECT_EQ(percent_encode("http://127.0.0.1:47821/callback"), "http%3A%2F%2F127.0.0.1%3A47821%2Fcallback");
  EXPECT_EQ(percent_encode(""), "");
  // Letters, digits and - . _ ~ stay as they are. A space becomes %20, not +, and "é" is encoded
  // byte by byte.
  EXPECT_EQ(percent_encode("a-._~Z9 é"), "a-._~Z9%20%C3%A9");
  // Three bytes make four characters, so 48 give 64 and 24 give 32. The 32 bytes of a SHA-256 give
  // 43, as the padding "=" is left out.
  EXPECT_EQ(base64url_encode(std::string(48, '\xff')).size(), 64u);
  EXPECT_EQ(base64url_encode(std::string(24, '\xfb')).size(), 32u);
  EXPECT_EQ(base64url_encode(sha256_bytes("x")).size(), 43u);
  // Ordinary base64 would give "+/8=": the URL form swaps + for - and / for _, and drops the
  // padding.
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  EXPECT_EQ(base64url_decode("-_8"), std::optional<std::string>("\xfb\xff"));
  // Decoding ends at the first "=", so the junk after it is not looked at, not even the "*" that
  // is refused in the next case.
  EXPECT_EQ(base64url_decode("eyJ9=junk*"), std::optional<std::string>("{\"}"));
  EXPECT_EQ(base64url_decode("a*b"), std::nullopt);
  // Five characters leave one over after a group of four, and its 6 bits cannot fill a byte.
  EXPECT_EQ(base64url_decode("abcde"), std::nullopt);

  // "+" is read as a space, but %41 is returned as it stands, not as "A".
  EXPECT_EQ(query_param("a=1&code=x+y%41&b", "code"), std::optional<std::string>("x y%41"));
  // Names are case-sensitive, and the first match wins.
  EXPECT_EQ(query_param("Code=1&code=2&code=3", "code"), std::optional<std::string>("2"));
  // A name without "=" counts as absent, while "code=" below is present with an empty value.
  EXPECT_EQ(query_param("code&x=1", "code"), std::nullopt);
  EXPECT_EQ(query_param("", "code"), std::nullopt);
  EXPECT_EQ(query_param("code=", "code"), std::optional<std::string>(""));
  EXPECT_EQ(query_param("code=a=b", "code"), std::optional<std::string>("a=b"));

  auto r1 = random_bytes(48), r2 = random_bytes(48);
  ASSERT_TRUE(r1.ok() && r2.ok());
  EXPECT_EQ(r1->size(), 48u);
  EXPECT_NE(*r1, *r2);
}

}  // namespace
}  // namespace tovali::account_test
