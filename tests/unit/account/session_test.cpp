// Building a session from an authentication reply, the session file, and
// the token refresh.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/account/session.h"
#include "fixture.h"

namespace tovali::account_test {
namespace {

using stub::StubAccountService;
using stub::StubReply;

std::string token_with_payload(const std::string& payload_json) {
  return "h." + base64url_encode(payload_json) + ".s";
}

TEST(ParseSessionResponse, TakesEachFieldWithItsFallbacks) {
  struct Row {
    const char* name;
    std::string reply;
    std::string expected;  // the session's JSON, or the failure text
  };
  std::string sub_u1 = token_with_payload(R"({"sub":"u1"})");
  std::string name100(100, 'n');
  std::string avatar500 = "https://" + std::string(492, 'a');
  std::vector<Row> rows = {
      {"expires_in", R"({"access_token":"t","refresh_token":"r","expires_in":3600,"user":{"id":"u","email":"e@x.y"}})",
       R"({"accessToken":"t","refreshToken":"r","expiresAtSecs":4600,"userId":"u","email":"e@x.y","displayName":null,"avatarUrl":null})"},
      {"expires_at wins", R"({"access_token":"t","expires_at":5000,"expires_in":10,"user":{"id":"u"}})",
       R"({"accessToken":"t","refreshToken":"","expiresAtSecs":5000,"userId":"u","email":"","displayName":null,"avatarUrl":null})"},
      {"expires_in as text", R"({"access_token":"t","expires_in":"3600","user":{"id":"u"}})",
       R"({"accessToken":"t","refreshToken":"","expiresAtSecs":4600,"userId":"u","email":"","displayName":null,"avatarUrl":null})"},
      {"expires_in fraction", R"({"access_token":"t","expires_in":3600.5,"expires_at":-1,"user":{"id":"u"}})",
       R"({"accessToken":"t","refreshToken":"","expiresAtSecs":4600,"userId":"u","email":"","displayName":null,"avatarUrl":null})"},
      {"user id from the token", R"({"access_token":")" + sub_u1 + R"("})",
       R"({"accessToken":")" + sub_u1 + R"(","refreshToken":"","expiresAtSecs":4600,"userId":"u1","email":"","displayName":null,"avatarUrl":null})"},
      {"padded token payload", R"({"access_token":"h.eyJzdWIiOiJ1MiJ9==.s","user":{"email":"a@b.c"}})",
       R"({"accessToken":"h.eyJzdWIiOiJ1MiJ9==.s","refreshToken":"","expiresAtSecs":4600,"userId":"u2","email":"a@b.c","displayName":null,"avatarUrl":null})"},
      {"token without dot", R"({"access_token":"opaque"})", "Sign-in response did not identify the account."},
      {"token payload with *", R"({"access_token":"h.ey*J9.s"})", "Sign-in response did not identify the account."},
      {"no token", R"({"user":{"id":"u"}})", "Sign-in response did not include a session. Try again."},
      {"token as number", R"({"access_token":5,"user":{"id":"u"}})", "Sign-in response did not include a session. Try again."},
      {"not an object", "null", "Sign-in response did not include a session. Try again."},
      {"names and avatar",
       R"({"access_token":"","user":{"id":"","user_metadata":{"full_name":"   ","name":"Ann","avatar_url":"http://x/a.png","picture":"https://y/p.png"}}})",
       R"({"accessToken":"","refreshToken":"","expiresAtSecs":4600,"userId":"","email":"","displayName":null,"avatarUrl":null})"},
      {"non-text first choices",
       R"({"access_token":"t","user":{"id":"u","user_metadata":{"full_name":7,"name":"  Bo  ","avatar_url":1,"picture":"https://y/p.png"}}})",
       R"({"accessToken":"t","refreshToken":"","expiresAtSecs":4600,"userId":"u","email":"","displayName":"Bo","avatarUrl":"https://y/p.png"})"},
      {"long name, upper-case scheme",
       R"({"access_token":"t","user":{"id":"u","user_metadata":{"name":")" + name100 + R"(","avatar_url":"HTTPS://y/p.png"}}})",
       R"({"accessToken":"t","refreshToken":"","expiresAtSecs":4600,"userId":"u","email":"","displayName":")" + std::string(80, 'n') + R"(","avatarUrl":null})"},
      {"avatar of 500 bytes", R"({"access_token":"t","user":{"id":"u","user_metadata":{"avatar_url":")" + avatar500 + R"("}}})",
       R"({"accessToken":"t","refreshToken":"","expiresAtSecs":4600,"userId":"u","email":"","displayName":null,"avatarUrl":")" + avatar500 + R"("})"},
      {"avatar of 501 bytes", R"({"access_token":"t","user":{"id":"u","user_metadata":{"avatar_url":")" + avatar500 + R"(b"}}})",
       R"({"accessToken":"t","refreshToken":"","expiresAtSecs":4600,"userId":"u","email":"","displayName":null,"avatarUrl":null})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto j = parse_json(row.reply);
    ASSERT_TRUE(j.ok()) << row.reply;
    auto s = parse_session_response(*j, 1000);
    EXPECT_EQ(s.ok() ? to_compact_json(to_json(*s)) : s.error().message, row.expected);
  }
}

TEST(SessionFile, IsSealedPrivateAndReadBack) {
  test::TempDir tmp;
  FakeSecretStore secrets;
  App app(Config{}, Platform{.secrets = &secrets});
  Session s{"access-secret", "refresh-secret", 99, "u1", "ann@example.com", "Ann", std::nullopt};
  ASSERT_TRUE(save_session(app, tmp.path(), s).ok());
  std::string raw = tmp.read("account-session.json");
  EXPECT_TRUE(raw.starts_with(FakeSecretStore::kMarker));
  EXPECT_EQ(raw.find("access-secret"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat((tmp / "account-session.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(load_session(tmp.path(), secrets), std::optional<Session>(s));

  // A keyring that cannot open it leaves the user signed out; the file stays.
  secrets.fail_unprotect = true;
  EXPECT_EQ(load_session(tmp.path(), secrets), std::nullopt);
  EXPECT_EQ(tmp.read("account-session.json"), raw);

  // A refused seal writes nothing over the old file.
  secrets.fail_protect = true;
  auto r = save_session(app, tmp.path(), Session{"other", "", 1, "u2", "", {}, {}});
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(tmp.read("account-session.json"), raw);
}

TEST(SessionFile, ReadsThePlainFormAndRefusesBadOnes) {
  struct Row {
    const char* name;
    std::string text;
    bool loads;
  };
  std::vector<Row> rows = {
      {"plain, all keys", R"({"accessToken":"a","refreshToken":"","expiresAtSecs":1,"userId":"u","email":"","displayName":null,"avatarUrl":null})", true},
      {"plain without optional keys", R"({"accessToken":"a","refreshToken":"r","expiresAtSecs":1,"userId":"u","email":"e","note":1})", true},
      {"no email", R"({"accessToken":"a","refreshToken":"r","expiresAtSecs":1,"userId":"u"})", false},
      {"key twice", R"({"accessToken":"a","accessToken":"b","refreshToken":"r","expiresAtSecs":1,"userId":"u","email":"e"})", false},
      {"negative expiry", R"({"accessToken":"a","refreshToken":"r","expiresAtSecs":-1,"userId":"u","email":"e"})", false},
      {"trailing junk", R"({"accessToken":"a","refreshToken":"r","expiresAtSecs":1,"userId":"u","email":"e"}x)", false},
      {"not sealed by us", "\x01garbage", false},
      {"empty", "", false},
  };
  FakeSecretStore secrets;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir tmp;
    tmp.write("account-session.json", row.text);
    EXPECT_EQ(load_session(tmp.path(), secrets).has_value(), row.loads);
  }
}

TEST(RefreshSession, SendsTheRefreshTokenAndKeepsTheOldEmail) {
  StubAccountService stub;
  RecordingHttp http;
  AccountService service{http, stub.base_url(), kKey};
  const std::string target = "/auth/v1/token?grant_type=refresh_token";
  Session old{"old-access", "old-refresh", 5, "u1", "ann@example.com", "Ann", std::nullopt};

  stub.script("POST", target, {StubReply{200, R"({"access_token":"new-access","expires_in":60,"user":{"id":"u1"}})"}});
  auto fresh = refresh_session(service, old, 1000);
  ASSERT_TRUE(fresh.ok()) << fresh;
  EXPECT_EQ(*fresh, (Session{"new-access", "", 1060, "u1", "ann@example.com", std::nullopt, std::nullopt}));
  ASSERT_EQ(http.sent().size(), 1u);
  EXPECT_EQ(describe(http.sent()[0], stub.base_url()),
            std::string("POST ") + target + " | apikey=" + kKey +
                "; Content-Type=application/json; | {\"refresh_token\":\"old-refresh\"}");

  // Without a refresh token nothing is sent.
  http.clear();
  auto none = refresh_session(service, *fresh, 1000);
  EXPECT_EQ(none.error().message, "Session expired; sign in again.");
  EXPECT_TRUE(http.sent().empty());

  for (int status : {401, 429, 503}) {
    SCOPED_TRACE(status);
    stub.script("POST", target, {StubReply{status, R"({"msg":"no"})"}});
    EXPECT_EQ(refresh_session(service, old, 1000).error().message, "Session expired; sign in again.");
  }
  stub.script("POST", target, {StubReply{200, R"({"access_token":"x"})"}});
  EXPECT_EQ(refresh_session(service, old, 1000).error().message, "Sign-in response did not identify the account.");

  AccountService down{http, "http://127.0.0.1:1", kKey};
  EXPECT_EQ(refresh_session(down, old, 1000).error().message,
            "Could not reach the account service to refresh your session.");
}

}  // namespace
}  // namespace tovali::account_test
