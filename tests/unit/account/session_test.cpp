// Building a session from an authentication reply, the session and device
// files, and the token refresh.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/account/session.h"
#include "core/account/status.h"
#include "core/app/audit_log.h"
#include "core/wiring/load_state.h"
#include "fixture.h"

namespace tovali::account_test {
namespace {

using stub::StubAccountService;
using stub::StubReply;

// Only the middle part is read for the user id, so single letters stand in for the header and
// signature.
std::string token_with_payload(const std::string& payload_json) { return "h." + base64url_encode(payload_json) + ".s"; }

// Each reply is read at time 1000. An expected expiry of 4600 is that plus 3600 seconds, which is
// also what a reply without any expiry gets.
TEST(ParseSessionResponse, TakesEachFieldWithItsFallbacks) {
  struct Row {
    const char* name;
    std::string reply;
    std::string expected;  // the session's JSON, or the failure text
  };
  std::string sub_u1 = token_with_payload(R"({"sub":"u1"})");
  std::string name100(100, 'n');
  // The scheme takes 8 bytes and the rest 492, making exactly 500, the longest avatar address that
  // is kept. The last row adds one byte and gets null.
  std::string avatar500 = "https://" + std::string(492, 'a');
  // A first choice of the wrong type is passed over, so a full_name of 7 gives way to name. A text
  // that proves unusable is not: a blank full_name or an "http:" avatar_url ends in null although
  // a good second choice is there. An access token or user id that is present but empty is
  // accepted; only a missing or non-text one is refused or looked for elsewhere.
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
       R"({"accessToken":")" + sub_u1 +
           R"(","refreshToken":"","expiresAtSecs":4600,"userId":"u1","email":"","displayName":null,"avatarUrl":null})"},
      {"padded token payload", R"({"access_token":"h.eyJzdWIiOiJ1MiJ9==.s","user":{"email":"a@b.c"}})",
       R"({"accessToken":"h.eyJzdWIiOiJ1MiJ9==.s","refreshToken":"","expiresAtSecs":4600,"userId":"u2","email":"a@b.c","displayName":null,"avatarUrl":null})"},
      {"token without dot", R"({"access_token":"opaque"})", "Sign-in response did not identify the account."},
      {"token payload with *", R"({"access_token":"h.ey*J9.s"})", "Sign-in response did not identify the account."},
      {"no token", R"({"user":{"id":"u"}})", "Sign-in response did not include a session. Try again."},
      {"token as number", R"({"access_token":5,"user":{"id":"u"}})",
       "Sign-in response did not include a session. Try again."},
      {"not an object", "null", "Sign-in response did not include a session. Try again."},
      {"names and avatar",
       R"({"access_token":"","user":{"id":"","user_metadata":{"full_name":"   ","name":"Ann","avatar_url":"http://x/a.png","picture":"https://y/p.png"}}})",
       R"({"accessToken":"","refreshToken":"","expiresAtSecs":4600,"userId":"","email":"","displayName":null,"avatarUrl":null})"},
      {"non-text first choices",
       R"({"access_token":"t","user":{"id":"u","user_metadata":{"full_name":7,"name":"  Bo  ","avatar_url":1,"picture":"https://y/p.png"}}})",
       R"({"accessToken":"t","refreshToken":"","expiresAtSecs":4600,"userId":"u","email":"","displayName":"Bo","avatarUrl":"https://y/p.png"})"},
      {"long name, upper-case scheme",
       R"({"access_token":"t","user":{"id":"u","user_metadata":{"name":")" + name100 +
           R"(","avatar_url":"HTTPS://y/p.png"}}})",
       R"({"accessToken":"t","refreshToken":"","expiresAtSecs":4600,"userId":"u","email":"","displayName":")" +
           std::string(80, 'n') + R"(","avatarUrl":null})"},
      {"avatar of 500 bytes",
       R"({"access_token":"t","user":{"id":"u","user_metadata":{"avatar_url":")" + avatar500 + R"("}}})",
       R"({"accessToken":"t","refreshToken":"","expiresAtSecs":4600,"userId":"u","email":"","displayName":null,"avatarUrl":")" +
           avatar500 + R"("})"},
      {"avatar of 501 bytes",
       R"({"access_token":"t","user":{"id":"u","user_metadata":{"avatar_url":")" + avatar500 + R"(b"}}})",
       R"({"accessToken":"t","refreshToken":"","expiresAtSecs":4600,"userId":"u","email":"","displayName":null,"avatarUrl":null})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto j = parse_json(row.reply);
    // The row holding "null" is valid JSON and passes here, so its refusal comes from
    // parse_session_response.
    ASSERT_TRUE(j.ok()) << row.reply;
    auto s = parse_session_response(*j, 1000);
    // Success and failure share one text column: a session is compared as its compact JSON, null
    // fields included, and a failure by its message.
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
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "account-session.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(load_session(app, tmp.path(), secrets), std::optional<Session>(s));

  // A refused seal writes nothing over the old file.
  secrets.fail_protect = true;
  // The new session differs from the saved one, so even a partial write would show up in the
  // comparison below.
  auto r = save_session(app, tmp.path(), Session{"other", "", 1, "u2", "", {}, {}});
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(tmp.read("account-session.json"), raw);
}

namespace fs = std::filesystem;

const char* const kSignIn = R"({"email":"ann@example.com","password":"right-password"})";

// Seals with a throwaway store. This works because what one FakeSecretStore seals another can
// open, so a row can be built before its bench exists.
std::string sealed(std::string_view plain) { return *FakeSecretStore().protect(plain); }

// Looks at the entry itself without following links. A link to itself counts as present here,
// whereas following it would end in an error.
bool present(const fs::path& p) { return fs::symlink_status(p).type() != fs::file_type::not_found; }

// Matches the mark anywhere in the name, so a device file put aside would be listed along with a
// session file. The folder must exist, or the iterator throws.
std::vector<std::string> kept_aside_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".corrupt-") != std::string::npos) out.push_back(e.path().filename());
  return out;
}

TEST(SessionFile, LoadsTheSealedAndTheOlderPlainForm) {
  struct Row {
    const char* name;
    std::string text;
  };
  const std::string all_keys =
      R"({"accessToken":"a","refreshToken":"","expiresAtSecs":1,"userId":"u","email":"","displayName":null,"avatarUrl":null})";
  // The last row leaves out displayName and avatarUrl and adds an unknown "note": the first two
  // are optional and the third is ignored.
  std::vector<Row> rows = {
      {"sealed", sealed(all_keys)},
      {"plain, written by an older build", all_keys},
      {"plain without the optional keys",
       R"({"accessToken":"a","refreshToken":"r","expiresAtSecs":1,"userId":"u","email":"e","note":1})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AccountBench b;
    b.tmp.write("data/account-session.json", row.text);
    load_saved_state(b.app, b.data(), b.secrets);
    auto session = b.app.state.session.copy();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->access_token, "a");
    EXPECT_EQ(session->user_id, "u");
    // Loading never rewrites the file. A plain one stays plain on disk until a later save seals
    // it.
    EXPECT_EQ(b.file("account-session.json"), row.text);
    EXPECT_TRUE(kept_aside_names(b.data()).empty());
  }
}

// Whatever stands at "account-session.json" and cannot give a session:
// the user is signed out, the thing itself is kept under the kept-aside
// name, and the next sign-in writes a fresh file beside it. The rows carry
// "tok-SECRET" wherever the parser could quote it: it never reaches the log.
TEST(SessionFile, AnUnusableFileIsKeptAsideAndTheNextSignInWritesAFreshOne) {
  struct Row {
    const char* name;
    std::function<void(AccountBench&)> arrange;
    // Runs twice for each row, once after loading and once after the next sign-in, so it must
    // leave the kept entry as it found it.
    std::function<void(AccountBench&, const fs::path& kept)> expect_kept;
  };
  // The bytes are captured by value because both functions are called long after this parameter is
  // gone.
  auto bytes_row = [](const char* name, std::string bytes) {
    return Row{name, [bytes](AccountBench& b) { b.tmp.write("data/account-session.json", bytes); },
               [bytes](AccountBench&, const fs::path& kept) { EXPECT_EQ(read_file(kept), bytes); }};
  };
  // A complete, valid session. Rows built on it fail only for the reason they name: the keyring,
  // the file mode or the junk at the end.
  const std::string session_text =
      R"({"accessToken":"tok-SECRET-a","refreshToken":"tok-SECRET-r","expiresAtSecs":1,"userId":"u","email":"e"})";
  std::vector<Row> rows = {
      {"a folder in its place", [](AccountBench& b) { b.tmp.write("data/account-session.json/inner", "keep"); },
       [](AccountBench&, const fs::path& kept) { EXPECT_EQ(read_file(kept / "inner"), "keep"); }},
      {"a link to itself",
       [](AccountBench& b) {
         // Creating a link does not create its parent folder, so that has to be there first.
         fs::create_directories(b.data());
         // The relative target is looked up in the link's own folder and leads back to the link,
         // so opening it fails without the entry being missing.
         fs::create_symlink("account-session.json", b.data() / "account-session.json");
       },
       [](AccountBench&, const fs::path& kept) {
         // The link must be examined, not what it points to. Once put aside it still names
         // "account-session.json", which is a real file after the next sign-in, and following it
         // would then find that file instead.
         EXPECT_TRUE(fs::is_symlink(fs::symlink_status(kept)));
         EXPECT_EQ(fs::read_symlink(kept), "account-session.json");
       }},
      {"the keyring refuses to open it",
       [s = sealed(session_text)](AccountBench& b) {
         b.tmp.write("data/account-session.json", s);
         // The sealed bytes are good and only the store refuses, so what is kept aside is a
         // session that could still be opened later.
         b.secrets.fail_unprotect = true;
       },
       [s = sealed(session_text)](AccountBench& b, const fs::path& kept) {
         EXPECT_EQ(read_file(kept), s);
         // Once the keyring is back, the kept copy still opens.
         if (!b.secrets.fail_unprotect) {
           EXPECT_TRUE(read_session_file(*read_file(kept), b.secrets).ok());
         }
       }},
      bytes_row("not sealed by this store", "\x01garbage tok-SECRET"),
      bytes_row("empty", ""),
      bytes_row("plain, bad JSON", R"({"accessToken":"tok-SECRET-a","refreshToken":tok-SECRET-r})"),
      bytes_row("plain, trailing junk", session_text + "tok-SECRET"),
      bytes_row(
          "plain, key twice",
          R"({"accessToken":"tok-SECRET-a","accessToken":"tok-SECRET-b","refreshToken":"r","expiresAtSecs":1,"userId":"u","email":"e"})"),
      bytes_row("plain, no email",
                R"({"accessToken":"tok-SECRET-a","refreshToken":"r","expiresAtSecs":1,"userId":"u"})"),
      bytes_row("plain, expiry as text",
                R"({"accessToken":"a","refreshToken":"r","expiresAtSecs":"tok-SECRET","userId":"u","email":"e"})"),
      bytes_row("plain, negative expiry",
                R"({"accessToken":"a","refreshToken":"r","expiresAtSecs":-1,"userId":"u","email":"e"})"),
      bytes_row("sealed, bad JSON", sealed(R"({"accessToken":"tok-SECRET-a" tok-SECRET-b})")),
      bytes_row("sealed, not UTF-8", sealed("{\"accessToken\":\"tok-SECRET\xff\"}")),
      bytes_row("sealed, a list", sealed(R"(["tok-SECRET-a","tok-SECRET-r",1,"u","e"])")),
      bytes_row(
          "sealed, token as a number",
          sealed(R"({"accessToken":7,"refreshToken":"tok-SECRET-r","expiresAtSecs":1,"userId":"u","email":"e"})")),
  };
  // Root reads through permissions, so an unreadable mode only fails for others.
  if (::geteuid() != 0) {
    // Added at run time because the row depends on who runs the test.
    rows.push_back({"mode 000",
                    [s = sealed(session_text)](AccountBench& b) {
                      fs::path p = b.tmp.write("data/account-session.json", s);
                      fs::permissions(p, fs::perms::none);
                    },
                    [s = sealed(session_text)](AccountBench&, const fs::path& kept) {
                      // Reading the mode needs no read permission on the file itself, so this
                      // works while the contents are still closed.
                      EXPECT_EQ(fs::status(kept).permissions(), fs::perms::none);
                      fs::permissions(kept, fs::perms::owner_read);
                      EXPECT_EQ(read_file(kept), s);
                      // Taken away again because this check runs a second time after the sign-in
                      // and expects to find no permissions then too.
                      fs::permissions(kept, fs::perms::none);
                    }});
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AccountBench b;
    row.arrange(b);
    // Only the loading is captured. The sign-in further down writes outside this capture, so the
    // search for the secret covers just what loading logged.
    testing::internal::CaptureStderr();
    load_saved_state(b.app, b.data(), b.secrets);
    std::string log = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(account_status(b.app).signed_in);
    // The suffix is the bench clock in seconds, which stands at kNow, so the name is known
    // beforehand: "account-session.json.corrupt-1700000000".
    fs::path kept = b.data() / ("account-session.json.corrupt-" + std::to_string(kNow));
    ASSERT_TRUE(present(kept)) << log;
    // The entry was moved and not copied, which leaves the name free for the next save.
    EXPECT_FALSE(present(b.data() / "account-session.json"));
    row.expect_kept(b, kept);
    EXPECT_NE(log.find("kept aside as " + kept.string()), std::string::npos) << log;
    EXPECT_EQ(log.find("tok-SECRET"), std::string::npos) << log;
    // The move is recorded in the audit log as well, with the same time and the full path of the
    // kept entry.
    EXPECT_NE(b.file("audit-log.jsonl").find(audit_line(kNow, kAuditKeptAside, kept.string())), std::string::npos);

    auto r = b.call("account_sign_in", kSignIn);
    ASSERT_TRUE(r.ok) << r.value;
    // The sync pass started by the sign-in has to end before the file on disk is compared with the
    // session in memory.
    b.app.account().worker.wait_idle();
    // Saving needed only sealing, so the sign-in worked while opening was still refused. Clearing
    // the flag lets the fresh file be read, and lets the keyring row's second check prove that its
    // kept copy opens.
    b.secrets.fail_unprotect = false;
    auto fresh = load_session(b.app, b.data(), b.secrets);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh, b.app.state.session.copy());
    row.expect_kept(b, kept);
    // Still exactly one kept entry: the sign-in neither put anything else aside nor replaced the
    // first.
    EXPECT_EQ(kept_aside_names(b.data()), std::vector<std::string>{kept.filename()});
  }
}

TEST(DeviceFile, OnlyTheSignedInUsersRegistrationIsUsedAndABadFileIsKeptAside) {
  struct Row {
    const char* name;
    std::string text;  // written to "account-device.json"; "<folder>" puts a folder there
    // Empty both for another user's registration and for a file that cannot be used; kept_aside
    // tells the two apart.
    std::optional<std::string> device;
    bool kept_aside;
  };
  // Another user's file is well formed, so it is ignored but left in place. Only a file that does
  // not yield both ids as text is put aside.
  std::vector<Row> rows = {
      {"this user's", R"({"deviceId":"d1","userId":"u"})", "d1", false},
      {"unknown keys skipped", R"({"name":"x","deviceId":"d1","userId":"u"})", "d1", false},
      {"another user's", R"({"deviceId":"d1","userId":"someone-else"})", std::nullopt, false},
      {"bad JSON", R"({"deviceId":"d1",)", std::nullopt, true},
      {"not UTF-8", "{\"deviceId\":\"d\xff\",\"userId\":\"u\"}", std::nullopt, true},
      {"a list", R"(["d1","u"])", std::nullopt, true},
      {"id as a number", R"({"deviceId":1,"userId":"u"})", std::nullopt, true},
      {"no user id", R"({"deviceId":"d1"})", std::nullopt, true},
      {"a folder in its place", "<folder>", std::nullopt, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AccountBench b;
    // The session's user id "u" is what the device file's userId is compared with. Without a
    // session there would be no user to match.
    b.tmp.write("data/account-session.json",
                sealed(R"({"accessToken":"a","refreshToken":"r","expiresAtSecs":1,"userId":"u","email":"e"})"));
    if (row.text == "<folder>") b.tmp.write("data/account-device.json/inner", "keep");
    else b.tmp.write("data/account-device.json", row.text);
    testing::internal::CaptureStderr();
    load_saved_state(b.app, b.data(), b.secrets);
    (void)testing::internal::GetCapturedStderr();

    // A bad device file costs only the registration; the user stays signed in.
    EXPECT_TRUE(b.app.state.session.copy());
    EXPECT_EQ(b.app.state.device_id.copy(), row.device);
    fs::path kept = b.data() / ("account-device.json.corrupt-" + std::to_string(kNow));
    EXPECT_EQ(present(kept), row.kept_aside);
    // Together with the check above, exactly one of the two names exists: the original or the kept
    // one.
    EXPECT_EQ(present(b.data() / "account-device.json"), !row.kept_aside);
    // Wherever the entry ended up, its contents must be unchanged, so the same comparison serves
    // both outcomes.
    fs::path holder = row.kept_aside ? kept : b.data() / "account-device.json";
    if (row.text == "<folder>") EXPECT_EQ(read_file(holder / "inner"), "keep");
    else EXPECT_EQ(read_file(holder), row.text);
  }
}

TEST(RefreshSession, SendsTheRefreshTokenAndKeepsTheOldEmail) {
  StubAccountService stub;
  RecordingHttp http;
  // The refresh needs only a client, an address and a key, so no App is built here.
  AccountService service{http, stub.base_url(), kKey};
  const std::string target = "/auth/v1/token?grant_type=refresh_token";
  // The expiry of 5 lies long before the time of 1000 passed below, so this session has already
  // run out.
  Session old{"old-access", "old-refresh", 5, "u1", "ann@example.com", "Ann", std::nullopt};

  // The reply leaves out the email, the names and a new refresh token, to show which of them are
  // carried over from the old session.
  stub.script("POST", target, {StubReply{200, R"({"access_token":"new-access","expires_in":60,"user":{"id":"u1"}})"}});
  auto fresh = refresh_session(service, old, 1000);
  ASSERT_TRUE(fresh.ok()) << fresh;
  // The expiry is 1000 + 60 = 1060. Only the email is carried over: the display name "Ann" becomes
  // empty, and so does the refresh token.
  EXPECT_EQ(*fresh, (Session{"new-access", "", 1060, "u1", "ann@example.com", std::nullopt, std::nullopt}));
  ASSERT_EQ(http.sent().size(), 1u);
  EXPECT_EQ(describe(http.sent()[0], stub.base_url()),
            std::string("POST ") + target + " | apikey=" + kKey +
                "; Content-Type=application/json; | {\"refresh_token\":\"old-refresh\"}");

  // Without a refresh token nothing is sent.
  http.clear();
  // The session just received has an empty refresh token, as compared above, which makes it the
  // input for this case. The recorder was cleared first, so an empty list proves that this call
  // sent nothing.
  auto none = refresh_session(service, *fresh, 1000);
  EXPECT_EQ(none.error().message, "Session expired; sign in again.");
  EXPECT_TRUE(http.sent().empty());

  // A refused token, a rate limit and an unavailable service all give the same sentence, and the
  // service's own "no" is not shown.
  for (int status : {401, 429, 503}) {
    SCOPED_TRACE(status);
    stub.script("POST", target, {StubReply{status, R"({"msg":"no"})"}});
    EXPECT_EQ(refresh_session(service, old, 1000).error().message, "Session expired; sign in again.");
  }
  // A success status is not enough: the token has no payload to read and there is no user object,
  // so the reply fails with the same sentence as at sign-in.
  stub.script("POST", target, {StubReply{200, R"({"access_token":"x"})"}});
  EXPECT_EQ(refresh_session(service, old, 1000).error().message, "Sign-in response did not identify the account.");

  // Nothing is expected to listen on port 1, so the connection itself fails. That has its own
  // message, since it says nothing about whether the session is still good.
  AccountService down{http, "http://127.0.0.1:1", kKey};
  EXPECT_EQ(refresh_session(down, old, 1000).error().message,
            "Could not reach the account service to refresh your session.");
}

}  // namespace
}  // namespace tovali::account_test
