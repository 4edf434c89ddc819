// The password and e-mail code commands and sign-out, through the
// dispatcher, against the stub account service.

#include <gtest/gtest.h>

#include "core/account/sign_in.h"
#include "core/wiring/make_app.h"
#include "fixture.h"

namespace tovali::account_test {
namespace {

using stub::StubReply;

// The whole status reply as compact text, compared as one string, so key order counts and a single
// field left over from the old account fails the test.
const std::string kSignedOut =
    R"({"signedIn":false,"email":null,"displayName":null,"avatarUrl":null,"plan":null,"deviceRegistered":false,"queuedEvents":0,"lastSyncError":null,"nextRetrySecs":null,"syncing":false})";

// The middle of a recorded request line, between the path and the body. It has no Authorization
// field because these requests are sent before there is a session; the sign-out test spells out
// its own line with the Bearer token.
std::string auth_headers() { return std::string(" | apikey=") + kKey + "; Content-Type=application/json; | "; }

// Holding the device step makes the reply predictable: the sync pass that the sign-in starts
// cannot finish while the gate is shut, so the status must show syncing true, no plan and no
// registered device. Without the gate the worker could win the race and change those fields.
TEST(PasswordSignIn, SendsTheNormalisedAddressAndStoresTheSession) {
  AccountBench b;
  Gate gate;
  b.hold_device_step(gate);
  auto r = b.call("account_sign_in", R"({"email":"  Ann@Example.COM ","password":"right-password"})");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(
      to_compact_json(r.value),
      R"({"signedIn":true,"email":"ann@example.com","displayName":"Ann Example","avatarUrl":null,"plan":null,"deviceRegistered":false,"queuedEvents":0,"lastSyncError":null,"nextRetrySecs":null,"syncing":true})");
  gate.open();
  // The record of auth requests must hold exactly this one, although the pass has been talking to
  // the service too.
  EXPECT_EQ(b.auth_sent(), std::vector<std::string>{"POST /auth/v1/token?grant_type=password" + auth_headers() +
                                                    R"({"email":"ann@example.com","password":"right-password"})"});
  auto session = b.app.state.session.copy();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user_id, "user-1");
  // The expiry is kept as an absolute time in seconds, so with the bench's clock at kNow a session
  // of one hour ends at kNow + 3600.
  EXPECT_EQ(session->expires_at_secs, static_cast<std::uint64_t>(kNow) + 3600);
  // On disk only in sealed form.
  std::string file = b.file("account-session.json");
  EXPECT_TRUE(file.starts_with(FakeSecretStore::kMarker));
  // The marker alone would not show that the contents are hidden, so the token is also searched
  // for in plain text.
  EXPECT_EQ(file.find(session->access_token), std::string::npos);
  // Reading the file back through the same secret store must give an equal session, field for
  // field, or a restart would lose part of the sign-in.
  EXPECT_EQ(load_session(b.app, b.data(), b.secrets), session);
}

TEST(PasswordSignIn, RefusesBadInputBeforeAnyRequest) {
  struct Row {
    const char* args;
    const char* error;
  };
  // The first row has an @ but no dot in its domain, and is refused by the address check. The last
  // one fails earlier, when the arguments are decoded, so its text names the missing key and the
  // command.
  std::vector<Row> rows = {
      {R"({"email":"ann@example","password":"x"})", "Enter a valid email address."},
      {R"({"email":"ann@example.com","password":""})", "Enter your password, or use the email-code option."},
      {R"({"email":"ann@example.com"})",
       "invalid args `password` for command `account_sign_in`: command account_sign_in missing required key password"},
  };
  AccountBench b;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args);
    auto r = b.call("account_sign_in", std::string(row.args));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), row.error);
  }
  // All rows share one bench, so this single check after the loop covers every one of them.
  EXPECT_TRUE(b.auth_sent().empty());
  EXPECT_FALSE(b.exists("account-session.json"));
}

TEST(PasswordSignIn, ReportsRefusalsAndOutages) {
  AccountBench b;
  // A password of spaces is sent as it is, and refused by the service.
  auto r = b.call("account_sign_in", R"({"email":"ann@example.com","password":"   "})");
  // The service's own reason is appended to a fixed prefix, so the user sees why it refused.
  EXPECT_EQ(r.error(), "Sign-in was rejected: Invalid login credentials");
  EXPECT_EQ(b.auth_sent().at(0), "POST /auth/v1/token?grant_type=password" + auth_headers() +
                                     R"({"email":"ann@example.com","password":"   "})");
  // A success status is not enough: this reply has a token but does not say whose it is, and a
  // session without a user id could not be matched with a device or a plan.
  b.stub.script("POST", "/auth/v1/token?grant_type=password", {StubReply{200, R"({"access_token":"opaque"})"}});
  EXPECT_EQ(b.call("account_sign_in", R"({"email":"ann@example.com","password":"p"})").error(),
            "Sign-in response did not identify the account.");
  // Neither the refusal nor the unusable reply may leave half a sign-in behind, in memory or on
  // disk.
  EXPECT_FALSE(b.app.state.session.copy());
  EXPECT_FALSE(b.exists("account-session.json"));

  Config down = stub_config(b.stub);
  // Nothing is expected to listen on this local port, so the connection fails at once and no
  // outside network is needed.
  down.account_base_url = "http://127.0.0.1:1";
  // A second app with its own state, which borrows the bench's HTTP client, secret store and data
  // folder.
  auto offline_owner = make_app(down, Platform{.http = &b.http, .secrets = &b.secrets});
  App& offline = *offline_owner;
  offline.state.data_dir.set(b.data());
  auto off = test::call(offline, "account_sign_in", R"({"email":"ann@example.com","password":"p"})");
  EXPECT_TRUE(off.error().starts_with("Could not reach Tovali account service: ")) << off.error();
  // The cause from the HTTP client must follow the prefix. Its wording depends on the platform, so
  // only its presence is checked.
  EXPECT_GT(off.error().size(), std::string("Could not reach Tovali account service: ").size());
}

// Both cases fail after the service has issued a session but before it is stored. The command must
// then report the storage error, keep no session in memory and log the new session out at the
// service.
TEST(PasswordSignIn, NeedsTheDataFolderAndAWritableSessionFile) {
  AccountBench no_dir(false);
  EXPECT_EQ(no_dir.call("account_sign_in", R"({"email":"a@b.co","password":"right-password"})").error(),
            "App data folder unavailable");
  // The service had accepted already: the session it issued is logged out.
  auto sent = no_dir.auth_sent();
  // Two requests, in this order: the token request that succeeded, then the logout that takes it
  // back. The size is asserted first because the next line indexes the second one.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].find("POST /auth/v1/logout"), std::string::npos) << sent[1];
  EXPECT_FALSE(no_dir.app.state.session.copy());

  AccountBench b;
  // Sealing fails here, so the error arrives before any session file exists, and its text reaches
  // the caller unchanged.
  b.secrets.fail_protect = true;
  EXPECT_EQ(b.call("account_sign_in", R"({"email":"a@b.co","password":"right-password"})").error(),
            "the keyring refused the secret");
  EXPECT_FALSE(b.app.state.session.copy());
  EXPECT_FALSE(b.exists("account-session.json"));
  EXPECT_EQ(b.stub.requests_to("POST /auth/v1/logout").size(), 1u);
}

// The stub signs in user-1. A device file with that owner is taken over with its id d9; one owned
// by someone-else is ignored, and the pass registers device-1 in its place.
TEST(PasswordSignIn, KeepsTheDeviceOnlyForTheSameUser) {
  for (const char* owner : {"user-1", "someone-else"}) {
    SCOPED_TRACE(owner);
    AccountBench b;
    ASSERT_TRUE(
        write_text_file(b.data() / "account-device.json", std::string(R"({"deviceId":"d9","userId":")") + owner + "\"}")
            .ok());
    // Leftovers of an earlier account. Sign-in must clear both before it builds the reply, or the
    // new user would briefly see another account's plan and error.
    b.app.state.account_plan.set("old plan");
    b.app.state.last_sync_error.set("old error");
    Gate gate;
    b.hold_device_step(gate);
    auto r = b.call("account_sign_in", R"({"email":"a@b.co","password":"right-password"})");
    ASSERT_TRUE(r.ok) << r.value;
    // The owner in the file alone decides the outcome; everything else is the same in both rounds.
    bool same = std::string(owner) == "user-1";
    // The reply is built before the sign-in's sync pass has run.
    EXPECT_EQ(r.value["deviceRegistered"], same);
    EXPECT_EQ(r.value["plan"], nullptr);
    EXPECT_EQ(r.value["lastSyncError"], nullptr);
    // That pass keeps this user's device and registers anew for another user.
    gate.open();
    b.app.account().worker.wait_idle();
    // The id is read after the worker has gone idle, and the gate had to be opened before that
    // wait, since the pass cannot end while its device step is held.
    EXPECT_EQ(b.app.state.device_id.copy(), same ? "d9" : "device-1");
  }
}

// With create_user false, asking for a code for an unknown address does not open a new account. A
// sent code is not a sign-in either, so no session may appear yet.
TEST(EmailCode, RequestSendsCreateUserFalse) {
  AccountBench b;
  auto r = b.call("account_request_magic_link", R"({"email":" Ann@Example.com"})");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, Json(kEmailCodeSentText));
  EXPECT_EQ(b.auth_sent(), std::vector<std::string>{"POST /auth/v1/otp" + auth_headers() +
                                                    R"({"create_user":false,"email":"ann@example.com"})"});
  EXPECT_FALSE(b.app.state.session.copy());

  EXPECT_EQ(b.call("account_request_magic_link", R"({"email":"ann@example"})").error(), "Enter a valid email address.");
  b.stub.script("POST", "/auth/v1/otp", {StubReply{429, "{}"}});
  EXPECT_EQ(b.call("account_request_magic_link", R"({"email":"a@b.co"})").error(),
            "Too many sign-in attempts. Wait a minute and try again.");
  // The accepted request and the one answered with 429. The malformed address between them was
  // stopped locally and adds nothing.
  EXPECT_EQ(b.auth_sent().size(), 2u);
}

// The service may know a code as type "email" or as type "magiclink", and the user cannot tell
// which. The command tries the first and, when that is refused, sends the same code again as the
// second.
TEST(EmailCode, VerifyTriesEmailThenMagiclink) {
  AccountBench b;
  const std::string verify = "POST /auth/v1/verify" + auth_headers();
  // Too short, or a bad address: no request.
  for (const char* args : {R"({"email":"a@b.co","code":" 12345 "})", R"({"email":"a@b","code":"123456"})"}) {
    SCOPED_TRACE(args);
    // The code is trimmed before its length is checked: " 12345 " has seven characters but counts
    // as five, which is too few, while six digits pass further down.
    EXPECT_EQ(b.call("account_verify_code", std::string(args)).error(),
              "Enter your email and the code from the email Tovali sent.");
  }
  EXPECT_TRUE(b.auth_sent().empty());

  // Refused as "email", accepted as "magiclink".
  b.stub.script("POST", "/auth/v1/verify",
                {StubReply{400, R"({"msg":"wrong type"})"},
                 StubReply{200, stub::StubAccountService::session_json("u7", "", "tok", "ref")}});
  // The address and the code are both padded here; the two recorded bodies below show them cleaned
  // in the same way.
  auto r = b.call("account_verify_code", R"({"email":" A@B.co ","code":"  123456 "})");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["email"], "a@b.co");
  EXPECT_EQ(b.auth_sent(),
            (std::vector<std::string>{verify + R"({"email":"a@b.co","token":"123456","type":"email"})",
                                      verify + R"({"email":"a@b.co","token":"123456","type":"magiclink"})"}));
  EXPECT_EQ(b.app.state.session.copy()->user_id, "u7");

  // Both refused: the second refusal is quoted.
  b.app.account().worker.wait_idle();
  // Starts the record afresh so that the count below covers this call alone. The worker is idle by
  // now, so the earlier sign-in's pass cannot add to it.
  b.http.clear();
  b.stub.script("POST", "/auth/v1/verify",
                {StubReply{400, R"({"msg":"first"})"}, StubReply{403, R"({"msg":"second"})"}});
  EXPECT_EQ(b.call("account_verify_code", R"({"email":"a@b.co","code":"654321"})").error(),
            "That code did not work (it may have expired). Request a new one. Sign-in was rejected: second");
  EXPECT_EQ(b.auth_sent().size(), 2u);

  // An outage on the first type stops at once.
  Config down = stub_config(b.stub);
  down.account_base_url = "http://127.0.0.1:1";
  // A recorder of its own, so its count starts at zero and belongs to the offline app alone.
  RecordingHttp http;
  auto offline_owner = make_app(down, Platform{.http = &http, .secrets = &b.secrets});
  App& offline = *offline_owner;
  offline.state.data_dir.set(b.data());
  EXPECT_EQ(test::call(offline, "account_verify_code", R"({"email":"a@b.co","code":"123456"})").error(),
            "Could not reach the account service. Check your connection.");
  // One request, not two: a refusal may depend on the type, but when the service cannot be reached
  // the second type would fail in the same way and only make the user wait longer.
  EXPECT_EQ(http.sent().size(), 1u);
  EXPECT_EQ(test::call(offline, "account_request_magic_link", R"({"email":"a@b.co"})").error(),
            "Could not reach the account service. Check your connection.");
}

TEST(SignOut, ForgetsEverythingLocallyAndTellsTheService) {
  AccountBench b;
  ASSERT_TRUE(b.call("account_sign_in", R"({"email":"a@b.co","password":"right-password"})").ok);
  // Taken before the sign-out, because the session is gone afterwards and the expected logout line
  // needs its token.
  std::string token = b.app.state.session.copy()->access_token;
  ASSERT_TRUE(write_text_file(b.data() / "account-device.json", R"({"deviceId":"d1","userId":"user-1"})").ok());
  ASSERT_TRUE(write_text_file(b.data() / "event-queue.json", "[]").ok());
  b.app.state.device_id.set("d1");
  b.app.state.account_plan.set("pro");
  b.app.state.last_sync_error.set("x");
  b.app.account().worker.wait_idle();
  // Drops the sign-in's requests, so the logout must be the only one left in the record.
  b.http.clear();

  auto r = b.call("account_sign_out");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(to_compact_json(r.value), kSignedOut);
  EXPECT_EQ(b.auth_sent(),
            std::vector<std::string>{std::string("POST /auth/v1/logout | apikey=") + kKey +
                                     "; Content-Type=application/json; Authorization=Bearer " + token + "; | "});
  // The device and the queued events belong to the account as much as the session does; if they
  // stayed, the next user could inherit them.
  for (const char* f : {"account-session.json", "account-device.json", "event-queue.json"})
    EXPECT_FALSE(b.exists(f)) << f;

  // Signed out already: no request, still the status.
  b.http.clear();
  // With no session there is no token to revoke, so a second sign-out is harmless and gives the
  // same reply.
  EXPECT_EQ(to_compact_json(b.call("account_sign_out").value), kSignedOut);
  EXPECT_TRUE(b.auth_sent().empty());
}

TEST(SignOut, SignsOutLocallyWhenTheServiceIsDown) {
  AccountBench b;
  // Scripted before the sign-in, but not used until the logout. Its failure must not reach the
  // user or keep the session here.
  b.stub.script("POST", "/auth/v1/logout", {StubReply{500, "{}"}});
  ASSERT_TRUE(b.call("account_sign_in", R"({"email":"a@b.co","password":"right-password"})").ok);
  // The sync the sign-in started has ended: the reply's status is then
  // only sign-out's.
  b.app.account().worker.wait_idle();
  EXPECT_EQ(to_compact_json(b.call("account_sign_out").value), kSignedOut);
  EXPECT_FALSE(b.exists("account-session.json"));
  EXPECT_FALSE(b.app.state.session.copy());
}

// A build (or user file) with no account service: every way to sign in says
// so in the same words and nothing is sent, listened for or opened.
class CountingListeners final : public CallbackListenerFactory {
 public:
  // Counts the attempt before failing, so a Google sign-in that opened a port would be noticed
  // even if it went on to hide the error.
  Result<std::unique_ptr<CallbackListener>> listen(std::uint16_t) override {
    ++calls;
    return fail("not expected");
  }
  int calls = 0;
};

TEST(NoAccountService, EveryWayToSignInSaysSoAndSendsNothing) {
  test::TempDir tmp;
  RecordingHttp http;
  FakeSecretStore secrets;
  FakeOpener opener;
  CountingListeners listener;
  RecordingEvents events;
  // Every outlet the app could use is a fake that keeps a record, so the checks after the loop can
  // show that none of them was touched.
  auto owner = make_app(
      Config{.account_base_url = "", .account_publishable_key = ""},
      Platform{
          .events = &events, .opener = &opener, .http = &http, .secrets = &secrets, .callback_listener = &listener});
  App& app = *owner;
  app.state.data_dir.set(tmp / "data");
  struct Row {
    std::string command, args;
  };
  const std::vector<Row> rows = {
      {"account_sign_in", R"({"email":"ann@example.com","password":"right-password"})"},
      // Not set up comes before any check of what was typed.
      {"account_sign_in", R"({"email":"not an address","password":""})"},
      {"account_request_magic_link", R"({"email":"ann@example.com"})"},
      {"account_verify_code", R"({"email":"ann@example.com","code":"123456"})"},
      {"account_google_sign_in", "{}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command + " " + row.args);
    // One text for all rows, including the one with the malformed address, which would otherwise
    // get the address error.
    EXPECT_EQ(test::call(app, row.command, row.args).error(),
              "Sign-in isn't available in this build of Tovali: no account service is set up.");
  }
  EXPECT_TRUE(http.sent().empty());
  EXPECT_TRUE(opener.calls().empty());
  EXPECT_EQ(listener.calls, 0);

  // A session kept from a build that had a service: sync and sign-out send
  // nothing either, and sign-out still forgets it here.
  app.state.session.set(Session{"a", "r", static_cast<std::uint64_t>(kNow) + 3600, "user-1", "e", {}, {}});
  // The command still answers ok; the pass it starts runs on the worker, which has to be idle
  // before the record is looked at.
  ASSERT_TRUE(test::call(app, "account_sync_now").ok);
  app.account().worker.wait_idle();
  EXPECT_EQ(to_compact_json(test::call(app, "account_sign_out").value), kSignedOut);
  EXPECT_TRUE(http.sent().empty());
}

}  // namespace
}  // namespace tovali::account_test
